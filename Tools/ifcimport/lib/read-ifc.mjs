// Reads an IFC file with web-ifc into the building the project writer needs: storeys, surface
// styles, one element per mapped product (and per other product with body geometry) that is not
// a part of another, each with its parts and its triangles in world metres, Z up.
import * as WebIFC from 'web-ifc';

import { entityError, textOf } from './entity.mjs';
import { derivedGuid, guidFromGlobalId } from './guid.mjs';
import { addPlacedGeometry, newBody } from './geometry.mjs';
import { wholesOfParts } from './parts.mjs';
import { brokenPlacements } from './placements.mjs';
import { readStepText } from './step-text.mjs';
import { layerResolver } from './storeys.mjs';
import { materialTable } from './styles.mjs';
import { hostTypeOf, kClassMap, partOf } from './type-map.mjs';

const kVoidClasses = ['IFCSPACE', 'IFCOPENINGELEMENT', 'IFCOPENINGSTANDARDCASE'];

function typeCode(name) {
  const code = WebIFC[name];
  return typeof code === 'number' ? code : null;
}

let gApi = null;
async function api() {
  if (!gApi) {
    gApi = new WebIFC.IfcAPI();
    await gApi.Init(undefined, true);
    gApi.SetLogLevel(WebIFC.LogLevel.LOG_LEVEL_OFF);
  }
  return gApi;
}

// Throws an Error naming the entity where it can; the caller adds the file name.
export async function readIfc(bytes) {
  const ifc = await api();
  const pretty = (upper) => {
    const name = ifc.GetNameFromTypeCode(ifc.GetTypeCodeFromName(upper));
    return /^Ifc/.test(name ?? '') ? name : upper;
  };
  const text = readStepText(bytes, pretty);
  let model;
  try {
    model = ifc.OpenModel(
      new Uint8Array(text.bytes.buffer, text.bytes.byteOffset, text.bytes.length),
      { COORDINATE_TO_ORIGIN: false },
    );
  } catch {
    model = -1;
  }
  if (!(model >= 0)) throw new Error('web-ifc cannot read the file');
  try {
    const building = readModel(ifc, model, text.schema, text.warnings);
    building.fileClasses = Object.fromEntries([...text.classes].map(([c, n]) => [pretty(c), n]));
    return building;
  } finally {
    ifc.CloseModel(model);
  }
}

// What web-ifc's reader says when an entity's attribute is not what the schema has there, in
// words: it throws a TypeError such as "v[2]?.map is not a function" for a single value where a
// list belongs.
function unreadable(e) {
  const m = /v\[(\d+)\]\??\.(map)?/.exec(e instanceof Error ? e.message : '');
  if (m && m[2])
    return `attribute ${Number(m[1]) + 1} is a single value where the schema has a list`;
  if (m) return `attribute ${Number(m[1]) + 1} is not what the schema has there`;
  return 'its attributes are not what the schema has for its class';
}

function readModel(ifc, model, schema, warnings) {
  const className = (id) => ifc.GetNameFromTypeCode(ifc.GetLineType(model, id));
  // An entity's attributes; `from` is the entity that refers to it, named when it is missing.
  const line = (id, from) => {
    let l;
    try {
      l = ifc.GetLine(model, id);
    } catch (e) {
      throw entityError(id, className(id), `cannot be read: ${unreadable(e)}`);
    }
    if (l) return l;
    if (from !== undefined)
      throw entityError(from, className(from), `refers to #${id}, which the file does not have`);
    throw new Error(`#${id} is not in the file`);
  };
  const layers = layerResolver(ifc, model, line, className);
  const materials = materialTable(ifc, model, line);
  const wholeOf = wholesOfParts(ifc, model, line, className, warnings);
  const unplaced = brokenPlacements(ifc, model, line, className, warnings);
  const { elements, parts, addElement, dropElement } = catalogue(ifc, model, {
    line,
    className,
    layers,
    wholeOf,
    unplaced,
    warnings,
  });
  const stats = readGeometry(ifc, model, {
    elements,
    parts,
    unplaced,
    addElement,
    dropElement,
    materials,
    className,
    warnings,
  });
  const all = [...elements.values()].flatMap((e) => [e, ...e.parts]);
  for (const e of all)
    if (e.body.triangles.length === 0 && e.hasRepresentation)
      warnings.push(
        `#${e.id} ${e.ifcClass}: no body geometry could be built from its ` +
          'representation; imported without geometry',
      );
  if (stats.degenerate)
    warnings.push(`${stats.degenerate} degenerate triangles (no area) left out`);
  if (stats.nonFinite)
    warnings.push(`${stats.nonFinite} triangles with a non-finite corner left out`);

  const list = [...elements.values()].sort((a, b) => a.id - b.id);
  if (list.every((e) => e.ifcClass.toUpperCase() === 'IFCSITE' && e.body.triangles.length === 0))
    throw new Error('the file holds no product to import (no element, space or terrain)');
  return {
    schema,
    name: projectName(ifc, model, line),
    layers: layers.layers(),
    planWindow: layers.planWindow(),
    materials: materials.materials(),
    elements: list,
    warnings,
    normalsTurned: stats.normalsTurned,
  };
}

// The elements (by express id) of the mapped classes and the wholes, and the parts of each whole,
// with their identifiers; addElement makes one more (another product with geometry), dropElement
// takes one back.
function catalogue(ifc, model, ctx) {
  const { line, className, layers, wholeOf, unplaced, warnings } = ctx;
  const usedGuids = new Map();
  const identify = (id, ifcClass, l) => {
    const globalId = l.GlobalId?.value;
    let guid = guidFromGlobalId(globalId);
    if (!guid || usedGuids.has(guid)) {
      const shown = typeof globalId === 'string' ? globalId : '';
      const why = !guid
        ? `GlobalId '${shown}' is not an IFC GlobalId`
        : `GlobalId '${shown}' is already used by #${usedGuids.get(guid)}`;
      guid = derivedGuid(`${shown}#${id}`);
      warnings.push(`#${id} ${ifcClass}: ${why}; the element gets a derived identifier`);
    }
    usedGuids.set(guid, id);
    return guid;
  };
  // Elements and parts by express id; a part's record points at its whole's.
  const elements = new Map(),
    parts = new Map();
  const addElement = (id, other) => {
    const ifcClass = className(id);
    const l = line(id);
    const hostType = other ? 'Object' : hostTypeOf(ifcClass.toUpperCase(), l.PredefinedType?.value);
    const e = {
      id,
      ifcClass,
      hostType,
      other,
      guid: identify(id, ifcClass, l),
      name: textOf(l.Name),
      layer: layers.layerOf(id),
      body: newBody(),
      hasRepresentation: hasBody(l),
      parts: [],
    };
    elements.set(id, e);
    return e;
  };
  const addPart = (id, whole) => {
    const ifcClass = className(id);
    const l = line(id);
    const p = {
      id,
      ifcClass,
      guid: identify(id, ifcClass, l),
      name: textOf(l.Name),
      body: newBody(),
      hasRepresentation: hasBody(l),
      ...partOf(whole.hostType, ifcClass.toUpperCase()),
    };
    whole.parts.push(p);
    parts.set(id, p);
  };

  const mapped = new Set(
    Object.keys(kClassMap)
      .map(typeCode)
      .filter((c) => c !== null),
  );
  for (const code of mapped) {
    const ids = ifc.GetLineIDsWithType(model, code, false);
    for (let i = 0; i < ids.size(); ++i)
      if (!wholeOf.has(ids.get(i))) addElement(ids.get(i), false);
  }
  // A whole of a class without a host type of its own is an object; its parts are its geometry.
  for (const whole of new Set(wholeOf.values())) if (!elements.has(whole)) addElement(whole, true);
  for (const [part, whole] of [...wholeOf].sort((a, b) => a[0] - b[0]))
    addPart(part, elements.get(whole));
  for (const id of unplaced.keys()) {
    const target = elements.get(id) ?? parts.get(id);
    if (target) target.hasRepresentation = false; // warned already
  }

  const dropElement = (e) => {
    elements.delete(e.id);
    usedGuids.delete(e.guid);
  };
  return { elements, parts, addElement, dropElement };
}

// Streams every product's meshes into the bodies of its element or part. When web-ifc gives up on
// some product, starts again one product at a time to find which: that one comes in without
// geometry and a warning names it, the others import.
function readGeometry(ifc, model, ctx) {
  const { elements, parts, unplaced, addElement, dropElement, materials, className, warnings } =
    ctx;
  const stats = { degenerate: 0, nonFinite: 0, lines: 0, normalsTurned: 0 };
  const onMesh = (mesh) => {
    const id = mesh.expressID;
    if (unplaced.has(id)) return;
    let e = elements.get(id) ?? parts.get(id);
    const geoms = mesh.geometries;
    for (let i = 0; i < geoms.size(); ++i) {
      const g = geoms.get(i);
      if (g.geomType !== 0) {
        ++stats.lines;
        continue;
      }
      if (!e) e = addElement(id, true);
      const geo = ifc.GetGeometry(model, g.geometryExpressID);
      try {
        const verts = ifc.GetVertexArray(geo.GetVertexData(), geo.GetVertexDataSize());
        const index = ifc.GetIndexArray(geo.GetIndexData(), geo.GetIndexDataSize());
        const material = materials.materialOf(g.color, g.hasColor);
        addPlacedGeometry(e.body, verts, index, g.flatTransformation, material, stats);
      } finally {
        geo.delete();
      }
    }
  };
  const warningsBefore = warnings.length;
  try {
    ifc.StreamAllMeshes(model, onMesh);
    const voids = kVoidClasses.map(typeCode).filter((c) => c !== null);
    ifc.StreamAllMeshesWithTypes(model, voids, onMesh);
    return stats;
  } catch (e) {
    if (isEntityError(e)) throw e;
  }
  // Start again without what the failed pass made.
  warnings.length = warningsBefore;
  for (const el of [...elements.values()]) {
    if (el.other && el.parts.length === 0) {
      dropElement(el);
      continue;
    }
    el.body = newBody();
    for (const p of el.parts) p.body = newBody();
  }
  Object.assign(stats, { degenerate: 0, nonFinite: 0, lines: 0, normalsTurned: 0 });
  const products = ifc.GetLineIDsWithType(model, WebIFC.IFCPRODUCT, true);
  for (let i = 0; i < products.size(); ++i) {
    const id = products.get(i);
    try {
      ifc.StreamMeshes(model, [id], onMesh);
    } catch (e) {
      if (isEntityError(e)) throw e;
      const target = elements.get(id) ?? parts.get(id);
      if (target) {
        target.body = newBody();
        target.hasRepresentation = false; // warned here
      }
      warnings.push(
        `#${id} ${className(id)}: web-ifc cannot build its geometry; imported ` +
          'without geometry',
      );
    }
  }
  return stats;
}

// Our own errors about one entity go to the user as they are; anything else thrown while
// streaming is web-ifc giving up.
function isEntityError(e) {
  return e instanceof Error && /^#\d+ /.test(e.message);
}

// Whether a product has a body representation, so that no geometry from it is worth a warning.
function hasBody(l) {
  return typeof l.Representation?.value === 'number';
}

function projectName(ifc, model, line) {
  const ids = ifc.GetLineIDsWithType(model, WebIFC.IFCPROJECT, false);
  if (ids.size() === 0) return '';
  const p = line(ids.get(0));
  return textOf(p.LongName) || textOf(p.Name);
}
