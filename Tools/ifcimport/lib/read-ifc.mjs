// Reads an IFC file with web-ifc into the building the project writer needs: storeys, surface
// styles, one element per mapped product (and per other product with body geometry) with its
// triangles in world metres, Z up.
import * as WebIFC from 'web-ifc';

import { derivedGuid, guidFromGlobalId } from './guid.mjs';
import { addPlacedGeometry, newBody } from './geometry.mjs';
import { layerResolver } from './storeys.mjs';
import { materialTable } from './styles.mjs';
import { checkStepEnvelope } from './step-envelope.mjs';
import { hostTypeOf, kClassMap } from './type-map.mjs';

const kVoidClasses = ['IFCSPACE', 'IFCOPENINGELEMENT', 'IFCOPENINGSTANDARDCASE'];

// An error that names the entity it is about.
function entityError(id, ifcClass, what) {
  return new Error(`#${id} ${ifcClass}: ${what}`);
}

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
  const schema = checkStepEnvelope(bytes);
  const ifc = await api();
  let model;
  try {
    model = ifc.OpenModel(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length), {
      COORDINATE_TO_ORIGIN: false,
    });
  } catch (e) {
    throw new Error(`web-ifc cannot read the file (${describe(e)})`);
  }
  if (model < 0) throw new Error('web-ifc cannot read the file');
  try {
    return readModel(ifc, model, schema);
  } finally {
    ifc.CloseModel(model);
  }
}

function describe(e) {
  if (e instanceof Error) return e.message;
  return e && e.constructor ? `${e.constructor.name} from the web-ifc module` : String(e);
}

function readModel(ifc, model, schema) {
  const className = (id) => ifc.GetNameFromTypeCode(ifc.GetLineType(model, id));
  // An entity's attributes; `from` is the entity that refers to it, named when it is missing.
  const line = (id, from) => {
    let l;
    try {
      l = ifc.GetLine(model, id);
    } catch (e) {
      throw entityError(id, className(id), `cannot be read (${describe(e)})`);
    }
    if (l) return l;
    if (from !== undefined)
      throw entityError(from, className(from), `refers to #${id}, which the file does not have`);
    throw new Error(`#${id} is not in the file`);
  };
  const warnings = [];
  const layers = layerResolver(ifc, model, line, className);
  const materials = materialTable(ifc, model, line);
  const elements = new Map();  // express id -> element
  const usedGuids = new Map();

  const addElement = (id, other) => {
    const ifcClass = className(id);
    const l = line(id);
    const upper = ifcClass.toUpperCase();
    const hostType = other ? 'Object' : hostTypeOf(upper, l.PredefinedType?.value);
    const globalId = l.GlobalId?.value;
    let guid = guidFromGlobalId(globalId);
    if (!guid || usedGuids.has(guid)) {
      const why = !guid ? `GlobalId '${globalId ?? ''}' is not an IFC GlobalId`
                        : `GlobalId '${globalId}' is already used by #${usedGuids.get(guid)}`;
      guid = derivedGuid(`${globalId ?? ''}#${id}`);
      warnings.push(`#${id} ${ifcClass}: ${why}; the element gets a derived identifier`);
    }
    usedGuids.set(guid, id);
    const e = {
      id, ifcClass, hostType, other, guid, name: l.Name?.value ?? '',
      layer: layers.layerOf(id), body: newBody(), hasRepresentation: hasBody(l),
    };
    elements.set(id, e);
    return e;
  };

  for (const name of Object.keys(kClassMap)) {
    const code = typeCode(name);
    if (code === null) continue;
    const ids = ifc.GetLineIDsWithType(model, code, false);
    for (let i = 0; i < ids.size(); ++i) addElement(ids.get(i), false);
  }

  const stats = { degenerate: 0, nonFinite: 0, lines: 0 };
  const onMesh = (mesh) => {
    const id = mesh.expressID;
    let e = elements.get(id);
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
      } catch (err) {
        throw entityError(id, e.ifcClass, `geometry #${g.geometryExpressID}: ${describe(err)}`);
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
  } catch (e) {
    if (e instanceof Error && /^#\d+ /.test(e.message)) throw e;
    // web-ifc gave up on some product: start again one product at a time to find which, and
    // import the others.
    warnings.length = warningsBefore;
    for (const [id, el] of elements) {
      if (el.other) {
        elements.delete(id);
        usedGuids.delete(el.guid);
      } else {
        el.body = newBody();
      }
    }
    Object.assign(stats, { degenerate: 0, nonFinite: 0, lines: 0 });
    const products = ifc.GetLineIDsWithType(model, WebIFC.IFCPRODUCT, true);
    for (let i = 0; i < products.size(); ++i) {
      const id = products.get(i);
      try {
        ifc.StreamMeshes(model, [id], onMesh);
      } catch (err) {
        if (err instanceof Error && /^#\d+ /.test(err.message)) throw err;
        if (elements.has(id)) elements.get(id).body = newBody();
        warnings.push(`#${id} ${className(id)}: web-ifc cannot build its geometry ` +
                      `(${describe(err)}); imported without geometry`);
        if (elements.has(id)) elements.get(id).hasRepresentation = false;  // warned already
      }
    }
  }
  for (const e of elements.values())
    if (e.body.triangles.length === 0 && e.hasRepresentation)
      warnings.push(`#${e.id} ${e.ifcClass}: no body geometry could be built from its ` +
                    'representation; imported without geometry');
  if (stats.degenerate)
    warnings.push(`${stats.degenerate} degenerate triangles (no area) left out`);
  if (stats.nonFinite)
    warnings.push(`${stats.nonFinite} triangles with a non-finite corner left out`);

  const list = [...elements.values()].sort((a, b) => a.id - b.id);
  return {
    schema, name: projectName(ifc, model, line), layers: layers.layers(),
    planWindow: layers.planWindow(), materials: materials.materials(), elements: list, warnings,
  };
}

// Whether a product has a body representation, so that no geometry from it is worth a warning.
function hasBody(l) {
  return typeof l.Representation?.value === 'number';
}

function projectName(ifc, model, line) {
  const ids = ifc.GetLineIDsWithType(model, WebIFC.IFCPROJECT, false);
  if (ids.size() === 0) return '';
  const p = line(ids.get(0));
  return p.LongName?.value || p.Name?.value || '';
}
