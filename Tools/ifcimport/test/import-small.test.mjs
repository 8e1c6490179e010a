// A hand-written IFC4 file (a wall with a window opening, a floor slab, a room) imports with its
// exact geometry, storey layer, identifiers and surface styles.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  globalIdOfGuid,
  kFixtures,
  measure,
  readGeometryFile,
  runImport,
  tempDir,
} from './support.mjs';

const kFile = path.join(kFixtures, 'wall-opening-slab-space.ifc');

// Bounding boxes and volumes worked out by hand from the profiles and placements.
const kExpected = [
  {
    globalId: '1Wall00000000000000001',
    type: 'Wall',
    name: 'South wall',
    layer: 'Ground Floor',
    shown: true,
    min: [0, 0, 0],
    max: [5, 0.2, 3],
    volume: 5 * 0.2 * 3 - 1 * 0.2 * 1.2,
    material: { name: 'Brick', surface: [0.6, 0.3, 0.2], transparency: 0 },
  },
  {
    globalId: '2Open00000000000000001',
    type: 'Opening',
    name: 'Window opening',
    layer: 'Ground Floor',
    shown: false,
    min: [2, -0.1, 1],
    max: [3, 0.3, 2.2],
    volume: 1 * 0.4 * 1.2,
    material: null,
  },
  {
    globalId: '3Slab00000000000000001',
    type: 'Slab',
    name: 'Floor slab',
    layer: 'Ground Floor',
    shown: true,
    min: [0, 0, -0.2],
    max: [5, 4, 0],
    volume: 5 * 4 * 0.2,
    material: null,
  },
  {
    globalId: '0Spce00000000000000001',
    type: 'Zone',
    name: 'Room',
    layer: 'Ground Floor',
    shown: false,
    min: [0, 0.2, 0],
    max: [5, 4, 2.8],
    volume: 5 * 3.8 * 2.8,
    material: { name: 'Room air', surface: [0.2, 0.4, 0.8], transparency: 0.5 },
  },
  {
    globalId: '0Site00000000000000001',
    type: 'Mesh',
    name: 'Site',
    layer: 'Site',
    shown: true,
    empty: true,
  },
];

// web-ifc computes in single precision: equal to about 7 digits.
function near(actual, expected, what) {
  const a = [actual].flat(),
    e = [expected].flat();
  for (let k = 0; k < e.length; ++k)
    assert.ok(
      Math.abs(a[k] - e[k]) <= 1e-6 * Math.max(1, Math.abs(e[k])),
      `${what}: ${JSON.stringify(actual)} is not ${JSON.stringify(expected)}`,
    );
}

test('a wall with an opening, a slab and a room import with exact geometry', (t) => {
  const dir = tempDir(t, 'small');
  const out = path.join(dir, 'small.json');
  const r = runImport(kFile, out);
  assert.equal(r.status, 0, r.stderr);
  const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
  assert.equal(doc.geometryFile, 'small.vfgeo');
  assert.deepEqual(
    doc.layers.map((l) => l.name),
    ['Ground Floor', 'Site'],
  );
  const bodies = readGeometryFile(path.join(dir, doc.geometryFile));
  assert.equal(doc.elements.length, kExpected.length);
  for (const want of kExpected) {
    const e = doc.elements.find((x) => x.name === want.name);
    assert.ok(e, `no element '${want.name}'`);
    assert.equal(globalIdOfGuid(e.guid), want.globalId, `${want.name}: identifier`);
    assert.equal(e.type, want.type);
    assert.equal(e.layer, want.layer);
    assert.equal(e.shownIn3D, want.shown, `${want.name}: shown in 3D`);
    if (want.empty) {
      assert.equal(e.components, undefined);
      continue;
    }
    assert.equal(e.components.length, 1);
    assert.equal(e.components[0].type, want.type);
    const body = bodies[e.components[0].bodies[0].geometry];
    const m = measure(body);
    near(m.min, want.min, `${want.name}: min`);
    near(m.max, want.max, `${want.name}: max`);
    near(m.volume, want.volume, `${want.name}: volume`);
    // Every corner's normal is a unit vector.
    for (const tri of body.triangles)
      for (const [, n] of tri.corners)
        near(Math.hypot(...body.normals.slice(3 * n, 3 * n + 3)), 1, `${want.name}: normal`);
    if (want.material) {
      const used = new Set(body.triangles.map((x) => x.material));
      assert.equal(used.size, 1);
      const mm = doc.modelMaterials[[...used][0] - 1];
      assert.equal(mm.name, want.material.name);
      near(mm.surface, want.material.surface, `${want.name}: colour`);
      near(mm.transparency, want.material.transparency, `${want.name}: transparency`);
      const attr = doc.materials.find((x) => x.name === want.material.name);
      assert.equal(attr.transparency, Math.round(100 * want.material.transparency));
    }
  }
});
