// Wholes and their parts: an element that IFC decomposes into other elements (IfcRelAggregates,
// or IfcRelNests between elements) is one element of the host, whose parts are its own, as a
// curtain wall has its panels and frames or a window its glass and its frame. A part of a part
// belongs to the topmost whole; a railing, stair or curtain wall under a whole of another type
// stays an element. Spaces, storeys and the like are not elements: what they hold
// stays on its own; so does an opening, which cuts its element rather than being part of it.
import * as WebIFC from 'web-ifc';

import { kClassMap } from './type-map.mjs';

// Compound elements that the host keeps as elements of their own when IFC puts them under
// another whole: a stair's railing is a railing of the host, drawn beside its stair.
const kStandalone = new Set(['Railing', 'Stair', 'CurtainWall']);
const hostClass = (name) => kClassMap[name.toUpperCase()];

const kOpenings = ['IFCOPENINGELEMENT', 'IFCOPENINGSTANDARDCASE', 'IFCVOIDINGFEATURE'];

function ids(vector) {
  const out = [];
  for (let i = 0; i < vector.size(); ++i) out.push(vector.get(i));
  return out;
}

// part id -> the id of its topmost whole. A decomposition that loops back on itself is broken at
// the element where it closes, with a warning.
export function wholesOfParts(ifc, model, line, className, warnings) {
  const elements = new Set(ids(ifc.GetLineIDsWithType(model, WebIFC.IFCELEMENT, true)));
  for (const name of kOpenings)
    if (typeof WebIFC[name] === 'number')
      for (const id of ids(ifc.GetLineIDsWithType(model, WebIFC[name], true))) elements.delete(id);
  const up = new Map(); // part -> its direct whole
  for (const rel of [WebIFC.IFCRELAGGREGATES, WebIFC.IFCRELNESTS]) {
    for (const relId of ids(ifc.GetLineIDsWithType(model, rel, false))) {
      const r = line(relId);
      const whole = r.RelatingObject?.value;
      if (!elements.has(whole)) continue;
      const parts = Array.isArray(r.RelatedObjects) ? r.RelatedObjects : [r.RelatedObjects];
      for (const p of parts) {
        const part = p?.value;
        if (!elements.has(part) || part === whole) continue;
        const partType = hostClass(className(part));
        if (kStandalone.has(partType) && partType !== hostClass(className(whole))) continue;
        if (up.has(part) && up.get(part) !== whole) {
          warnings.push(
            `#${part} ${className(part)}: a part of both #${up.get(part)} ` +
              `${className(up.get(part))} and #${whole} ${className(whole)}; ` +
              `kept with the first`,
          );
          continue;
        }
        up.set(part, whole);
      }
    }
  }
  breakLoops(up, className, warnings);
  const top = new Map();
  const topOf = (part) => {
    if (!top.has(part)) top.set(part, up.has(up.get(part)) ? topOf(up.get(part)) : up.get(part));
    return top.get(part);
  };
  for (const part of up.keys()) topOf(part);
  return top;
}

// A decomposition that comes back to where it began has no top: the element of the smallest id
// in the loop stays a whole of its own.
function breakLoops(up, className, warnings) {
  const done = new Set();
  for (const start of [...up.keys()]) {
    const path = [];
    let x = start;
    while (up.has(x) && !done.has(x) && !path.includes(x)) {
      path.push(x);
      x = up.get(x);
    }
    if (path.includes(x)) {
      const loop = path.slice(path.indexOf(x));
      const head = Math.min(...loop);
      const from = loop.indexOf(head);
      const shown = [...loop.slice(from), ...loop.slice(0, from), head];
      warnings.push(
        `#${head} ${className(head)}: its decomposition loops back to it ` +
          `(${shown.map((e) => `#${e}`).join(' is a part of ')}); it stays a whole`,
      );
      up.delete(head);
    }
    for (const p of path) done.add(p);
  }
}
