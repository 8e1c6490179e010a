// What the import tests share: running the importer, an independent reader of the STEP text, a
// reader of the geometry side file written from its format, and the GlobalId encoding.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const kSourceDir = path.resolve(here, '../../..');
export const kTool = path.join(kSourceDir, 'Tools/ifcimport/ifcimport.mjs');
// The shared buildings lie beside the checkout; they are read in place, never copied.
export const kBuildings =
  process.env.VF_BUILDINGS ?? path.resolve(kSourceDir, '../shared/buildings');
export const kFixtures = path.join(here, 'fixtures');

export function tempDir(t, tag) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `vf-ifcimport-${tag}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function runImport(input, output, ...args) {
  const r = spawnSync(process.execPath, [kTool, input, output, ...args], { encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Entities of a STEP file by number: class (upper case) and the raw argument text. Reads the
// DATA section with its own small lexer (strings may hold ';' and quotes are doubled).
export function stepEntities(text) {
  const data = text.slice(text.indexOf('DATA;') + 5);
  const out = new Map();
  let i = 0;
  while (i < data.length) {
    const start = data.indexOf('#', i);
    if (start < 0) break;
    let j = start,
      inString = false;
    for (; j < data.length; ++j) {
      const c = data[j];
      if (c === "'") inString = !inString;
      else if (c === ';' && !inString) break;
    }
    const stmt = data.slice(start, j);
    const m = /^#(\d+)\s*=\s*([A-Z0-9_]+)\s*\(([\s\S]*)\)\s*$/i.exec(stmt);
    if (m) out.set(Number(m[1]), { cls: m[2].toUpperCase(), args: m[3] });
    i = j + 1;
  }
  return out;
}

// The first argument of an entity when it is a string (the GlobalId of every rooted entity).
export function firstString(args) {
  const m = /^\s*'([^']*)'/.exec(args);
  return m ? m[1] : null;
}

// The last enumeration value among the arguments (a predefined type such as .ROOF.).
export function lastEnum(args) {
  const all = [...args.matchAll(/\.([A-Z_]+)\./g)];
  return all.length ? all[all.length - 1][1] : null;
}

const kIfcAlphabet = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$';

// A host identifier text back to the 22 characters of an IFC GlobalId.
export function globalIdOfGuid(guid) {
  let bits = BigInt(`0x${guid.replace(/[-{}]/g, '')}`);
  let s = '';
  for (let k = 0; k < 22; ++k) {
    s = kIfcAlphabet[Number(bits & 63n)] + s;
    bits >>= 6n;
  }
  return s;
}

// Bodies of a geometry side file: positions and the triangles of their convex parts (fans),
// with each polygon's material.
export function readGeometryFile(file) {
  const b = fs.readFileSync(file);
  if (b.toString('latin1', 0, 8) !== 'VFGEO001') throw new Error('bad magic');
  const count = b.readUInt32LE(12);
  if (Number(b.readBigUInt64LE(16)) !== b.length) throw new Error('size mismatch');
  const table = Number(b.readBigUInt64LE(24));
  const pad = (n) => Math.ceil(n / 8) * 8;
  const bodies = [];
  for (let i = 0; i < count; ++i) {
    const e = table + 32 * i;
    let at = Number(b.readBigUInt64LE(e));
    const [v, n, t, c, p, q] = [0, 1, 2, 3, 4, 5].map((k) => b.readUInt32LE(e + 8 + 4 * k));
    const positions = [];
    for (let k = 0; k < 3 * v; ++k) positions.push(b.readDoubleLE(at + 8 * k));
    at += pad(24 * v);
    const normals = [];
    for (let k = 0; k < 3 * n; ++k) normals.push(b.readFloatLE(at + 4 * k));
    at += pad(12 * n) + pad(8 * t);
    const corners = [];
    for (let k = 0; k < c; ++k)
      corners.push([b.readUInt32LE(at + 12 * k), b.readUInt32LE(at + 12 * k + 4)]);
    at += pad(12 * c);
    const convex = [];
    for (let k = 0; k <= p; ++k) convex.push(b.readUInt32LE(at + 4 * k));
    at += pad(4 * (p + 1));
    const polys = [];
    for (let k = 0; k <= q; ++k)
      polys.push([b.readUInt32LE(at + 12 * k), b.readUInt32LE(at + 12 * k + 4)]);
    const triangles = [];
    for (let k = 0; k < q; ++k)
      for (let part = polys[k][0]; part < polys[k + 1][0]; ++part)
        for (let x = convex[part] + 1; x + 1 < convex[part + 1]; ++x)
          triangles.push({
            material: polys[k][1],
            corners: [corners[convex[part]], corners[x], corners[x + 1]],
          });
    bodies.push({ positions, normals, triangles });
  }
  return bodies;
}

// Bounding box and enclosed volume (divergence theorem) of a body's triangles.
export function measure(body) {
  const P = (i) => body.positions.slice(3 * i, 3 * i + 3);
  const min = [Infinity, Infinity, Infinity],
    max = [-Infinity, -Infinity, -Infinity];
  let volume = 0;
  for (const t of body.triangles) {
    const [a, b, c] = t.corners.map(([v]) => P(v));
    for (const p of [a, b, c])
      for (let k = 0; k < 3; ++k)
        ((min[k] = Math.min(min[k], p[k])), (max[k] = Math.max(max[k], p[k])));
    volume +=
      (a[0] * (b[1] * c[2] - b[2] * c[1]) -
        a[1] * (b[0] * c[2] - b[2] * c[0]) +
        a[2] * (b[0] * c[1] - b[1] * c[0])) /
      6;
  }
  return { min, max, volume };
}

// An uncompressed 24- or 32-bit BMP: { width, height, pixel(x, y) -> [r, g, b] }, rows from the top.
export function readBmp(file) {
  const b = fs.readFileSync(file);
  if (b.toString('latin1', 0, 2) !== 'BM') throw new Error(`${file}: not a BMP`);
  const offset = b.readUInt32LE(10),
    width = b.readInt32LE(18),
    rawHeight = b.readInt32LE(22);
  const bits = b.readUInt16LE(28),
    compression = b.readUInt32LE(30);
  if ((bits !== 24 && bits !== 32) || (compression !== 0 && compression !== 3))
    throw new Error(`${file}: ${bits}-bit BMP, compression ${compression}`);
  const height = Math.abs(rawHeight),
    bpp = bits / 8;
  const stride = Math.ceil((width * bpp) / 4) * 4;
  const pixel = (x, y) => {
    const row = rawHeight > 0 ? height - 1 - y : y;
    const at = offset + row * stride + x * bpp;
    return [b[at + 2], b[at + 1], b[at]];
  };
  return { width, height, pixel };
}

// A small IFC4 file written by a test: a project, site, building and storey, and the products
// given, each a box extruded from its own placement (or the shape a product makes), contained in
// the storey unless it is a part of another (`part`, with its aggregation in `rels`).
//   product: { id, cls: 'IFCWALL', name, globalId, at: PLACEMENT, box: [x, y, z], tail: '$,$',
//              shape: (builders) => representation id, or null for none; part: true }
//   (the product's placement is entity id + 1)
//   PLACEMENT: { origin: [x, y, z], axis: [x, y, z], ref: [x, y, z], relTo: id } (defaults: the
//              storey's placement, unrotated)
//   rels: STEP lines added as they are (aggregations, faults).
export function ifcFile({ products, rels = [] }) {
  let next = 1000;
  const out = [];
  const add = (text) => {
    const id = next++;
    out.push(`#${id}=${text};`);
    return id;
  };
  const num = (x) => (Number.isInteger(x) ? `${x}.` : String(x));
  const point = (p) => add(`IFCCARTESIANPOINT((${p.map(num).join(',')}))`);
  const dir = (d) => add(`IFCDIRECTION((${d.map(num).join(',')}))`);
  const axis = (origin, z, x) =>
    add(
      `IFCAXIS2PLACEMENT3D(#${point(origin)},${z ? `#${dir(z)}` : '$'},${x ? `#${dir(x)}` : '$'})`,
    );
  const storeyPlacement = add(`IFCLOCALPLACEMENT(#21,#${axis([0, 0, 0])})`);
  const box = ([x, y, z]) => {
    const profile = add(
      `IFCRECTANGLEPROFILEDEF(.AREA.,$,#${add(`IFCAXIS2PLACEMENT2D(#${add(`IFCCARTESIANPOINT((${num(x / 2)},${num(y / 2)}))`)},$)`)},${num(x)},${num(y)})`,
    );
    return add(
      `IFCEXTRUDEDAREASOLID(#${profile},#${axis([0, 0, 0])},#${dir([0, 0, 1])},${num(z)})`,
    );
  };
  const contained = [];
  for (const p of products) {
    const at = p.at ?? {};
    const placement = `#${p.id + 1}=IFCLOCALPLACEMENT(#${at.relTo ?? storeyPlacement},#${axis(at.origin ?? [0, 0, 0], at.axis, at.ref)});`;
    let shape = '$';
    if (p.shape !== null) {
      const rep = p.shape
        ? p.shape({ add, point, dir, axis, box, num })
        : add(`IFCSHAPEREPRESENTATION(#11,'Body','SweptSolid',(#${box(p.box ?? [1, 1, 1])}))`);
      shape = `#${add(`IFCPRODUCTDEFINITIONSHAPE($,$,(#${rep}))`)}`;
    }
    out.push(placement);
    out.push(
      `#${p.id}=${p.cls}('${p.globalId}',$,'${p.name ?? ''}',$,$,#${p.id + 1},${shape},${p.tail ?? '$,$'});`,
    );
    if (!p.part) contained.push(p.id);
  }
  return [
    'ISO-10303-21;',
    'HEADER;',
    "FILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');",
    "FILE_NAME('test.ifc','2026-01-01T00:00:00',(''),(''),'a test','','');",
    "FILE_SCHEMA(('IFC4'));",
    'ENDSEC;',
    'DATA;',
    "#1=IFCPROJECT('0Prj000000000000000001',$,'Test',$,$,$,$,(#10),#5);",
    '#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);',
    '#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);',
    '#5=IFCUNITASSIGNMENT((#2,#3));',
    '#6=IFCCARTESIANPOINT((0.,0.,0.));',
    '#9=IFCAXIS2PLACEMENT3D(#6,$,$);',
    "#10=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#9,$);",
    "#11=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#10,$,.MODEL_VIEW.,$);",
    "#20=IFCSITE('0Site00000000000000001',$,'Site',$,$,#21,$,$,.ELEMENT.,$,$,$,$,$);",
    '#21=IFCLOCALPLACEMENT($,#9);',
    "#30=IFCBUILDING('0Bldg00000000000000001',$,'Building',$,$,#21,$,$,.ELEMENT.,$,$,$);",
    `#40=IFCBUILDINGSTOREY('0Stry00000000000000001',$,'Ground Floor',$,$,#${storeyPlacement},$,$,.ELEMENT.,0.);`,
    "#50=IFCRELAGGREGATES('0Rel000000000000000001',$,$,$,#1,(#20));",
    "#51=IFCRELAGGREGATES('0Rel000000000000000002',$,$,$,#20,(#30));",
    "#52=IFCRELAGGREGATES('0Rel000000000000000003',$,$,$,#30,(#40));",
    ...(contained.length
      ? [
          `#53=IFCRELCONTAINEDINSPATIALSTRUCTURE('0Rel000000000000000004',$,$,$,(${contained.map((i) => `#${i}`).join(',')}),#40);`,
        ]
      : []),
    ...out,
    ...rels,
    'ENDSEC;',
    'END-ISO-10303-21;',
    '',
  ].join('\n');
}

// The triangles of a .glb whose one scene draws its meshes untransformed (as the add-on writes
// it): for each, whether the normals at its corners face the side its corner order gives.
export function glbNormalAgreement(file) {
  const b = fs.readFileSync(file);
  if (b.readUInt32LE(0) !== 0x46546c67) throw new Error(`${file}: not a GLB`);
  const jsonLength = b.readUInt32LE(12);
  const doc = JSON.parse(b.toString('utf8', 20, 20 + jsonLength));
  const bin = 20 + jsonLength + 8;
  for (const n of doc.nodes ?? [])
    if (n.matrix || n.rotation || n.scale || n.translation || n.children)
      throw new Error('a transformed node');
  const read = (index) => {
    const a = doc.accessors[index],
      v = doc.bufferViews[a.bufferView];
    const at = bin + (v.byteOffset ?? 0) + (a.byteOffset ?? 0);
    const size = { SCALAR: 1, VEC3: 3 }[a.type];
    const get = {
      5126: (i) => b.readFloatLE(at + 4 * i),
      5125: (i) => b.readUInt32LE(at + 4 * i),
      5123: (i) => b.readUInt16LE(at + 2 * i),
    }[a.componentType];
    return Array.from({ length: a.count * size }, (_, i) => get(i));
  };
  let agree = 0,
    triangles = 0;
  for (const mesh of doc.meshes)
    for (const p of mesh.primitives) {
      if ((p.mode ?? 4) !== 4) continue;
      const P = read(p.attributes.POSITION),
        N = read(p.attributes.NORMAL),
        I = read(p.indices);
      for (let t = 0; t < I.length; t += 3) {
        const [a, c, d] = [I[t], I[t + 1], I[t + 2]].map((i) => P.slice(3 * i, 3 * i + 3));
        const u = c.map((x, k) => x - a[k]),
          w = d.map((x, k) => x - a[k]);
        const f = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
        let dot = 0;
        for (const i of [I[t], I[t + 1], I[t + 2]])
          for (let k = 0; k < 3; ++k) dot += f[k] * N[3 * i + k];
        ++triangles;
        if (dot > 0) ++agree;
      }
    }
  return { agree, triangles };
}
