// Writes the imported building as a project of the simulator: the JSON file and, beside it, the
// binary geometry file (".vfgeo", little-endian) that its bodies name:
//   header (32 bytes): "VFGEO001", u32 header size 32, u32 body count, u64 file size,
//                      u64 table offset;
//   per body, each array 8-byte aligned: f64 positions[3v], f32 normals[3n], f32 uvs[2t],
//     u32 corners[3c] (vertex, normal, uv), u32 convexStart[p+1], u32 polygons[3(q+1)]
//     (first convex part, model material, texture; then the sentinel);
//   table: 32 bytes per body: u64 offset, u32 vertex, normal, uv, corner, convex and polygon
//     counts.
// Both files are written under temporary names and renamed only when both are complete, so a
// failed import leaves nothing behind.
import fs from 'node:fs';
import path from 'node:path';

import { modelTypeOf, shownIn3D } from './type-map.mjs';
import { defaultView } from './view.mjs';

const pad8 = (n) => (n + 7) & ~7;

function bodyBytes(body) {
  const v = body.positions.length / 3;
  const tris = body.triangles.length / 3;
  const c = 3 * tris,
    p = tris,
    q = body.polygons.length;
  return pad8(24 * v) + pad8(12 * v) + pad8(12 * c) + pad8(4 * (p + 1)) + pad8(12 * (q + 1));
}

// The side file's bytes for the bodies with triangles, in element order.
export function geometryFileBytes(bodies) {
  let size = 32;
  for (const b of bodies) size += bodyBytes(b);
  const tableOffset = size;
  size += 32 * bodies.length;
  const buf = Buffer.alloc(size);
  buf.write('VFGEO001', 0, 'latin1');
  buf.writeUInt32LE(32, 8);
  buf.writeUInt32LE(bodies.length, 12);
  buf.writeBigUInt64LE(BigInt(size), 16);
  buf.writeBigUInt64LE(BigInt(tableOffset), 24);
  let at = 32;
  bodies.forEach((b, i) => {
    const v = b.positions.length / 3,
      tris = b.triangles.length / 3;
    const entry = tableOffset + 32 * i;
    buf.writeBigUInt64LE(BigInt(at), entry);
    [v, v, 0, 3 * tris, tris, b.polygons.length].forEach((n, k) =>
      buf.writeUInt32LE(n, entry + 8 + 4 * k),
    );
    new Float64Array(buf.buffer, buf.byteOffset + at, 3 * v).set(b.positions);
    at += pad8(24 * v);
    new Float32Array(buf.buffer, buf.byteOffset + at, 3 * v).set(b.normals);
    at += pad8(12 * v);
    const corners = new Uint32Array(buf.buffer, buf.byteOffset + at, 9 * tris);
    for (let k = 0; k < 3 * tris; ++k) {
      corners[3 * k] = b.triangles[k];
      corners[3 * k + 1] = b.triangles[k]; // one normal per vertex; uv 0 is unused
    }
    at += pad8(36 * tris);
    const convex = new Uint32Array(buf.buffer, buf.byteOffset + at, tris + 1);
    for (let k = 0; k <= tris; ++k) convex[k] = 3 * k;
    at += pad8(4 * (tris + 1));
    const polys = new Uint32Array(buf.buffer, buf.byteOffset + at, 3 * (b.polygons.length + 1));
    b.polygons.forEach((poly, k) => {
      polys[3 * k] = poly.firstTriangle;
      polys[3 * k + 1] = poly.material;
    });
    polys[3 * b.polygons.length] = tris;
    at += pad8(12 * (b.polygons.length + 1));
  });
  return buf;
}

// The project document.
export function projectDocument(building, projectName, geometryFile) {
  const layerName = (i) => building.layers[i - 1];
  const materials = building.materials.map((m) => ({
    name: m.name,
    surface: m.rgb,
    transparency: Math.round(100 * m.transparency),
  }));
  const modelMaterials = building.materials.map((m) => ({
    name: m.name,
    surface: m.rgb,
    transparency: m.transparency,
  }));
  let body = 0;
  const elements = building.elements.map((e) => {
    const j = {
      guid: e.guid,
      type: e.hostType,
      layer: layerName(e.layer),
      shownIn3D: shownIn3D(e.hostType),
    };
    if (e.name) j.name = e.name;
    const components = [];
    if (e.body.triangles.length > 0) components.push({ type: modelTypeOf(e.hostType) });
    // A part of a host part type is one with its own identifier; any other is a piece of the
    // element's own model.
    for (const p of e.parts)
      if (p.body.triangles.length > 0)
        components.push(
          p.partType
            ? { type: p.modelType, guid: p.guid, partType: p.partType }
            : { type: p.modelType },
        );
    for (const c of components) c.bodies = [{ kind: 'tessellated', geometry: body++ }];
    if (components.length > 0) j.components = components;
    return j;
  });
  const doc = {
    format: 'vfsim-project',
    version: 1,
    project: { name: projectName, untitled: false },
    windows: { '3d': '3D / All', plan: building.planWindow },
    view: defaultView(building.elements),
  };
  if (body > 0) doc.geometryFile = geometryFile;
  Object.assign(doc, {
    layers: building.layers.map((name) => ({ name, visible: true, locked: false })),
    materials,
    textures: [],
    modelMaterials,
    elements,
  });
  return doc;
}

// Writes PROJECT.json and PROJECT.vfgeo; on any failure removes what it wrote and throws.
export function writeProject(building, jsonPath, projectName) {
  const dir = path.dirname(path.resolve(jsonPath));
  const stem = path.basename(jsonPath).replace(/\.[^.]*$/, '');
  const geoName = `${stem}.vfgeo`;
  const bodies = building.elements
    .flatMap((e) => [e.body, ...e.parts.map((p) => p.body)])
    .filter((b) => b.triangles.length > 0);
  const doc = projectDocument(building, projectName, geoName);
  const tag = `.ifcimport-${process.pid}.tmp`;
  const targets = [[path.resolve(jsonPath), `${JSON.stringify(doc)}\n`]];
  if (bodies.length > 0) targets.push([path.join(dir, geoName), geometryFileBytes(bodies)]);
  const written = [];
  try {
    for (const [file, data] of targets) {
      fs.writeFileSync(file + tag, data);
      written.push(file + tag);
    }
    // The side file first: a project file never names a side file that is not there.
    for (const [file] of targets.slice().reverse()) fs.renameSync(file + tag, file);
  } catch (e) {
    for (const f of written) fs.rmSync(f, { force: true });
    throw e;
  }
}
