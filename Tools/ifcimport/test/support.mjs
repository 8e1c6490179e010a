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
export const kBuildings = process.env.VF_BUILDINGS ?? path.resolve(kSourceDir, '../shared/buildings');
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
    let j = start, inString = false;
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
    for (let k = 0; k < c; ++k) corners.push([b.readUInt32LE(at + 12 * k), b.readUInt32LE(at + 12 * k + 4)]);
    at += pad(12 * c);
    const convex = [];
    for (let k = 0; k <= p; ++k) convex.push(b.readUInt32LE(at + 4 * k));
    at += pad(4 * (p + 1));
    const polys = [];
    for (let k = 0; k <= q; ++k) polys.push([b.readUInt32LE(at + 12 * k), b.readUInt32LE(at + 12 * k + 4)]);
    const triangles = [];
    for (let k = 0; k < q; ++k)
      for (let part = polys[k][0]; part < polys[k + 1][0]; ++part)
        for (let x = convex[part] + 1; x + 1 < convex[part + 1]; ++x)
          triangles.push({ material: polys[k][1],
                           corners: [corners[convex[part]], corners[x], corners[x + 1]] });
    bodies.push({ positions, normals, triangles });
  }
  return bodies;
}

// Bounding box and enclosed volume (divergence theorem) of a body's triangles.
export function measure(body) {
  const P = (i) => body.positions.slice(3 * i, 3 * i + 3);
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  let volume = 0;
  for (const t of body.triangles) {
    const [a, b, c] = t.corners.map(([v]) => P(v));
    for (const p of [a, b, c])
      for (let k = 0; k < 3; ++k) min[k] = Math.min(min[k], p[k]), max[k] = Math.max(max[k], p[k]);
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return { min, max, volume };
}

// An uncompressed 24- or 32-bit BMP: { width, height, pixel(x, y) -> [r, g, b] }, rows from the top.
export function readBmp(file) {
  const b = fs.readFileSync(file);
  if (b.toString('latin1', 0, 2) !== 'BM') throw new Error(`${file}: not a BMP`);
  const offset = b.readUInt32LE(10), width = b.readInt32LE(18), rawHeight = b.readInt32LE(22);
  const bits = b.readUInt16LE(28), compression = b.readUInt32LE(30);
  if ((bits !== 24 && bits !== 32) || (compression !== 0 && compression !== 3))
    throw new Error(`${file}: ${bits}-bit BMP, compression ${compression}`);
  const height = Math.abs(rawHeight), bpp = bits / 8;
  const stride = Math.ceil((width * bpp) / 4) * 4;
  const pixel = (x, y) => {
    const row = rawHeight > 0 ? height - 1 - y : y;
    const at = offset + row * stride + x * bpp;
    return [b[at + 2], b[at + 1], b[at]];
  };
  return { width, height, pixel };
}
