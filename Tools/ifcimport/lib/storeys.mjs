// Storeys become layers: an element's layer is the storey that contains it, found through its
// containment, the element it is part of (a flight of a stair, a space of a storey) or the element
// its opening cuts. Elements outside every storey go to the layer of the site or building they
// belong to, or to "No storey".
import * as WebIFC from 'web-ifc';

import { textOf } from './entity.mjs';

function refs(v) {
  if (!v) return [];
  return (Array.isArray(v) ? v : [v]).map((r) => r?.value).filter((x) => typeof x === 'number');
}

function eachLine(ifc, model, code, f) {
  const ids = ifc.GetLineIDsWithType(model, code, false);
  for (let i = 0; i < ids.size(); ++i) f(ids.get(i));
}

export function layerResolver(ifc, model, line, className) {
  const up = new Map(); // entity -> the entity it belongs to
  const link = (child, parent) => {
    if (!up.has(child)) up.set(child, parent);
  };
  eachLine(ifc, model, WebIFC.IFCRELCONTAINEDINSPATIALSTRUCTURE, (id) => {
    const r = line(id);
    for (const e of refs(r.RelatedElements)) link(e, r.RelatingStructure?.value);
  });
  eachLine(ifc, model, WebIFC.IFCRELAGGREGATES, (id) => {
    const r = line(id);
    for (const e of refs(r.RelatedObjects)) link(e, r.RelatingObject?.value);
  });
  eachLine(ifc, model, WebIFC.IFCRELVOIDSELEMENT, (id) => {
    const r = line(id);
    link(r.RelatedOpeningElement?.value, r.RelatingBuildingElement?.value);
  });

  const storeys = [];
  eachLine(ifc, model, WebIFC.IFCBUILDINGSTOREY, (id) => {
    const s = line(id);
    const elevation = Number(s.Elevation?.value);
    storeys.push({ id, name: textOf(s.Name).trim(), elevation });
  });
  storeys.sort(
    (a, b) =>
      (Number.isFinite(a.elevation) && Number.isFinite(b.elevation)
        ? a.elevation - b.elevation
        : 0) || a.id - b.id,
  );
  const names = [];
  const taken = new Set();
  const unique = (base) => {
    let name = base;
    for (let k = 2; taken.has(name); ++k) name = `${base} (${k})`;
    taken.add(name);
    names.push(name);
    return names.length; // 1-based layer number
  };
  const layerOfStorey = new Map();
  for (const s of storeys) layerOfStorey.set(s.id, unique(s.name || `Storey #${s.id}`));
  const extra = new Map(); // "Site", "Building", "No storey" -> layer
  const extraLayer = (name) => {
    if (!extra.has(name)) extra.set(name, unique(name));
    return extra.get(name);
  };

  const layerOf = (id) => {
    const seen = new Set();
    for (let e = id; e !== undefined && !seen.has(e); e = up.get(e)) {
      seen.add(e);
      if (layerOfStorey.has(e)) return layerOfStorey.get(e);
      const c = className(e).toUpperCase();
      if (c === 'IFCSITE') return extraLayer('Site');
      if (c === 'IFCBUILDING') return extraLayer('Building');
    }
    return extraLayer('No storey');
  };
  return {
    layerOf,
    layers: () => names.slice(),
    // The plan window shows the lowest storey, numbered from 0 as the host numbers storeys.
    planWindow: () => (storeys.length ? `0. ${names[0]}` : '0. Ground Floor'),
  };
}
