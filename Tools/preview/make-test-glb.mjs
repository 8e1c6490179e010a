#!/usr/bin/env node
// Writes small binary glTF files by hand (no exporter), for testing the preview tool:
//
//   node Tools/preview/make-test-glb.mjs OUT.glb [--textured]
//
// The scene is a grey slab with a coloured box on it; with --textured the box carries a checker
// texture (an embedded PNG). Every box is one mesh, one node and one material.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { encodePng } from './png.mjs';

// An 8-bit RGB PNG of size x size pixels, squares of `cell` pixels in two colours.
export function checkerPng(size = 8, cell = 2, a = [250, 200, 40], b = [40, 60, 160]) {
  const pixels = Buffer.alloc(size * size * 3);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++)
      pixels.set((Math.floor(x / cell) + Math.floor(y / cell)) % 2 ? a : b, (y * size + x) * 3);
  return encodePng({ width: size, height: size, channels: 3, pixels });
}

// Positions, normals, texture coordinates and indices of an axis-aligned box, four corners a face.
function boxGeometry(min, max) {
  const faces = [
    {
      n: [1, 0, 0],
      c: [
        [1, 0, 1],
        [1, 0, 0],
        [1, 1, 0],
        [1, 1, 1],
      ],
    },
    {
      n: [-1, 0, 0],
      c: [
        [0, 0, 0],
        [0, 0, 1],
        [0, 1, 1],
        [0, 1, 0],
      ],
    },
    {
      n: [0, 1, 0],
      c: [
        [0, 1, 1],
        [1, 1, 1],
        [1, 1, 0],
        [0, 1, 0],
      ],
    },
    {
      n: [0, -1, 0],
      c: [
        [0, 0, 0],
        [1, 0, 0],
        [1, 0, 1],
        [0, 0, 1],
      ],
    },
    {
      n: [0, 0, 1],
      c: [
        [0, 0, 1],
        [1, 0, 1],
        [1, 1, 1],
        [0, 1, 1],
      ],
    },
    {
      n: [0, 0, -1],
      c: [
        [1, 0, 0],
        [0, 0, 0],
        [0, 1, 0],
        [1, 1, 0],
      ],
    },
  ];
  const positions = [],
    normals = [],
    uvs = [],
    indices = [];
  const uvCorners = [
    [0, 1],
    [1, 1],
    [1, 0],
    [0, 0],
  ];
  faces.forEach((face, f) => {
    face.c.forEach((corner, i) => {
      positions.push(...corner.map((t, axis) => (t ? max[axis] : min[axis])));
      normals.push(...face.n);
      uvs.push(...uvCorners[i]);
    });
    const o = f * 4;
    indices.push(o, o + 1, o + 2, o, o + 2, o + 3); // counter-clockwise seen from outside
  });
  return {
    positions: new Float32Array(positions),
    normals: new Float32Array(normals),
    uvs: new Float32Array(uvs),
    indices: new Uint16Array(indices),
  };
}

// boxes: [{ name, min: [x,y,z], max: [x,y,z], color: [r,g,b,a], texture }], where texture is
// true for the checker, or the bytes of the image to embed.
export function makeGlb(boxes) {
  const json = {
    asset: { version: '2.0', generator: 'Vantagefield preview test' },
    scene: 0,
    scenes: [{ nodes: boxes.map((_, i) => i) }],
    nodes: [],
    meshes: [],
    materials: [],
    accessors: [],
    bufferViews: [],
    buffers: [],
  };
  const parts = [];
  let offset = 0;
  const addView = (bytes, target) => {
    const pad = (4 - (offset % 4)) % 4;
    if (pad) {
      parts.push(Buffer.alloc(pad));
      offset += pad;
    }
    const view = { buffer: 0, byteOffset: offset, byteLength: bytes.byteLength };
    if (target) view.target = target;
    json.bufferViews.push(view);
    parts.push(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    offset += bytes.byteLength;
    return json.bufferViews.length - 1;
  };
  const addAccessor = (array, type, componentType, target, withBounds) => {
    const width = { VEC2: 2, VEC3: 3, SCALAR: 1 }[type];
    const accessor = {
      bufferView: addView(array, target),
      componentType,
      count: array.length / width,
      type,
    };
    if (withBounds) {
      accessor.min = Array.from({ length: width }, (_, k) =>
        Math.min(...array.filter((_, i) => i % width === k)),
      );
      accessor.max = Array.from({ length: width }, (_, k) =>
        Math.max(...array.filter((_, i) => i % width === k)),
      );
    }
    json.accessors.push(accessor);
    return json.accessors.length - 1;
  };
  let textureIndex;
  boxes.forEach((box, i) => {
    const g = boxGeometry(box.min, box.max);
    const attributes = {
      POSITION: addAccessor(g.positions, 'VEC3', 5126, 34962, true),
      NORMAL: addAccessor(g.normals, 'VEC3', 5126, 34962, false),
    };
    const material = {
      name: `${box.name} material`,
      pbrMetallicRoughness: { baseColorFactor: box.color, metallicFactor: 0, roughnessFactor: 0.8 },
    };
    if (box.texture) {
      attributes.TEXCOORD_0 = addAccessor(g.uvs, 'VEC2', 5126, 34962, false);
      if (textureIndex === undefined) {
        const image = Buffer.isBuffer(box.texture) ? box.texture : checkerPng();
        json.images = [{ bufferView: addView(image), mimeType: 'image/png' }];
        json.samplers = [{ magFilter: 9728, minFilter: 9728, wrapS: 10497, wrapT: 10497 }];
        json.textures = [{ source: 0, sampler: 0 }];
        textureIndex = 0;
      }
      material.pbrMetallicRoughness.baseColorTexture = { index: textureIndex };
    }
    json.materials.push(material);
    json.meshes.push({
      name: box.name,
      primitives: [
        { attributes, indices: addAccessor(g.indices, 'SCALAR', 5123, 34963, false), material: i },
      ],
    });
    json.nodes.push({ name: box.name, mesh: i });
  });
  const binPad = (4 - (offset % 4)) % 4;
  const bin = Buffer.concat([...parts, Buffer.alloc(binPad)]);
  json.buffers.push({ byteLength: bin.length });
  return packGlb(json, bin);
}

// The GLB container around a JSON document (an object, or text taken as is) and a BIN chunk.
export function packGlb(json, bin) {
  let jsonBytes = Buffer.from(typeof json === 'string' ? json : JSON.stringify(json), 'utf8');
  jsonBytes = Buffer.concat([jsonBytes, Buffer.alloc((4 - (jsonBytes.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  const total = 12 + 8 + jsonBytes.length + (bin && bin.length ? 8 + bin.length : 0);
  header.write('glTF', 0, 'latin1');
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  const chunkHead = (length, type) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(length, 0);
    h.write(type, 4, 'latin1');
    return h;
  };
  const chunks = [header, chunkHead(jsonBytes.length, 'JSON'), jsonBytes];
  if (bin && bin.length) chunks.push(chunkHead(bin.length, 'BIN\0'), bin);
  return Buffer.concat(chunks);
}

// The standard test scene: a slab 4 x 0.2 x 4 and a box 2 x 1.5 x 1.2 standing on it.
export function testScene({ textured = false } = {}) {
  return makeGlb([
    { name: 'slab', min: [-2, -0.2, -2], max: [2, 0, 2], color: [0.55, 0.55, 0.52, 1] },
    {
      name: 'box',
      min: [-1, 0, -0.6],
      max: [1, 1.5, 0.6],
      color: textured ? [1, 1, 1, 1] : [0.8, 0.25, 0.15, 1],
      texture: textured,
    },
  ]);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const out = args.find((a) => !a.startsWith('--'));
  if (!out) {
    process.stderr.write('usage: make-test-glb.mjs OUT.glb [--textured]\n');
    process.exit(2);
  }
  fs.writeFileSync(out, testScene({ textured: args.includes('--textured') }));
}
