// Object placements: a local placement is relative to the one its PlacementRelTo names, up to one
// relative to the world. web-ifc follows a loop, a placement relative to itself or one the file
// does not have without a word and puts the product somewhere else (a loop moves it by metres), so
// those products are imported without geometry, and a warning names the placement at fault and
// what is wrong with it.
import * as WebIFC from 'web-ifc';

const kLocal = 'IFCLOCALPLACEMENT';

// product id -> the warning's key for every product whose placement is broken; the warnings (one
// per placement at fault, naming the products it leaves without geometry) go to `warnings`.
export function brokenPlacements(ifc, model, line, className, warnings) {
  const exists = (id) => typeof id === 'number' && ifc.GetLineType(model, id) > 0;
  const upper = (id) => className(id).toUpperCase();
  const placements = new Set();
  const all = ifc.GetLineIDsWithType(model, WebIFC.IFCOBJECTPLACEMENT, true);
  for (let i = 0; i < all.size(); ++i) placements.add(all.get(i));
  // Why `id`, named by `from`'s attribute `what`, is no placement to be relative to; or null.
  const notPlacement = (from, what, id) => {
    if (placements.has(id)) return null;
    if (!exists(id)) return `${from}: ${what} refers to #${id}, which the file does not have`;
    return `${from}: ${what} refers to #${id} ${className(id)}, which is not a placement`;
  };
  const status = new Map(); // placement id -> null (sound) or the text of its fault
  const faultOf = (start) => {
    const path = [];
    let fault = null;
    for (let p = start; ;) {
      if (status.has(p)) {
        fault = status.get(p);
        break;
      }
      path.push(p);
      if (upper(p) !== kLocal) break; // a grid or linear placement: web-ifc's own business
      const l = line(p);
      const relative = l.RelativePlacement?.value;
      if (typeof relative !== 'number') {
        fault = `#${p} IfcLocalPlacement: it has no RelativePlacement`;
        break;
      }
      if (!exists(relative)) {
        fault =
          `#${p} IfcLocalPlacement: its RelativePlacement refers to #${relative}, which ` +
          'the file does not have';
        break;
      }
      const to = l.PlacementRelTo?.value;
      if (to === undefined || to === null) break;
      if (to === p) {
        fault = `#${p} IfcLocalPlacement: placed relative to itself`;
        break;
      }
      if (path.includes(to)) {
        const loop = [...path.slice(path.indexOf(to)), to].map((x) => `#${x}`).join(' -> ');
        fault = `#${to} IfcLocalPlacement: its placements loop (${loop})`;
        break;
      }
      fault = notPlacement(`#${p} IfcLocalPlacement`, 'its PlacementRelTo', to);
      if (fault) break;
      p = to;
    }
    for (const q of path) status.set(q, fault);
    return fault;
  };

  const broken = new Map(); // product -> fault
  const victims = new Map(); // fault -> products
  const products = ifc.GetLineIDsWithType(model, WebIFC.IFCPRODUCT, true);
  for (let i = 0; i < products.size(); ++i) {
    const id = products.get(i);
    const placement = line(id).ObjectPlacement?.value;
    if (placement === undefined || placement === null) continue;
    const fault =
      notPlacement(`#${id} ${className(id)}`, 'its ObjectPlacement', placement) ??
      faultOf(placement);
    if (!fault) continue;
    broken.set(id, fault);
    if (!victims.has(fault)) victims.set(fault, []);
    victims.get(fault).push(id);
  }
  for (const [fault, ids] of victims) {
    // A product whose own reference is at fault is named once.
    if (ids.length === 1 && fault.startsWith(`#${ids[0]} `)) {
      warnings.push(`${fault}; imported without geometry`);
      continue;
    }
    const named = ids
      .slice(0, 5)
      .map((id) => `#${id} ${className(id)}`)
      .join(', ');
    const more = ids.length > 5 ? ` and ${ids.length - 5} more` : '';
    warnings.push(`${fault}; imported without geometry: ${named}${more}`);
  }
  return broken;
}
