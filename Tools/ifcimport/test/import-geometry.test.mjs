// One box in many placements imports where its placement puts it, and the normal at every corner
// of every face is the face's own (the one its corner order gives), turned as the box is turned:
// rotations about Z by 90, 45 and 180 degrees, a box laid on its side, one placed relative to a
// turned placement, a turned non-uniform scale. A box extruded downwards, whose side normals
// web-ifc gives pointing into the solid, comes in with its normals facing out as well.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { ifcFile, measure, readGeometryFile, runImport, tempDir } from './support.mjs';

const r2 = Math.SQRT1_2;
// A turned and non-uniformly scaled copy of a unit box (x2, x0.5, x3; its x axis along (0.6, 0.8)).
const scaled = (k) => {
  const inner = k.add(`IFCSHAPEREPRESENTATION(#11,'Body','SweptSolid',(#${k.box([1, 1, 1])}))`);
  const map = k.add(`IFCREPRESENTATIONMAP(#${k.axis([0, 0, 0])},#${inner})`);
  const op = k.add(
    `IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM(#${k.dir([0.6, 0.8, 0])},` +
      `#${k.dir([-0.8, 0.6, 0])},#${k.point([0, 0, 0])},2.,#${k.dir([0, 0, 1])},0.5,3.)`,
  );
  return k.add(
    `IFCSHAPEREPRESENTATION(#11,'Body','MappedRepresentation',(#${k.add(`IFCMAPPEDITEM(#${map},#${op})`)}))`,
  );
};
const downwards = (k) => {
  const profile = k.add(
    `IFCRECTANGLEPROFILEDEF(.AREA.,$,#${k.add(`IFCAXIS2PLACEMENT2D(#${k.point([1, 0.5])},$)`)},2.,1.)`,
  );
  const solid = k.add(
    `IFCEXTRUDEDAREASOLID(#${profile},#${k.axis([0, 0, 0.5])},#${k.dir([0, 0, -1])},0.5)`,
  );
  return k.add(`IFCSHAPEREPRESENTATION(#11,'Body','SweptSolid',(#${solid}))`);
};

// A 2 x 1 x 0.5 box (so every turn shows), each at its own place; bounds worked out by hand.
const kBoxes = [
  { name: 'unrotated', at: { origin: [0, 0, 0] }, min: [0, 0, 0], max: [2, 1, 0.5] },
  {
    name: '90 about Z',
    at: { origin: [10, 0, 0], axis: [0, 0, 1], ref: [0, 1, 0] },
    min: [9, 0, 0],
    max: [10, 2, 0.5],
  },
  {
    name: '45 about Z',
    at: { origin: [20, 0, 0], axis: [0, 0, 1], ref: [r2, r2, 0] },
    min: [20 - r2, 0, 0],
    max: [20 + 2 * r2, 3 * r2, 0.5],
  },
  {
    name: '180 about Z',
    at: { origin: [30, 0, 0], axis: [0, 0, 1], ref: [-1, 0, 0] },
    min: [28, -1, 0],
    max: [30, 0, 0.5],
  },
  // Local z along world x, local x up: the box stands on its 1 x 0.5 end.
  {
    name: 'laid on its side',
    at: { origin: [40, 0, 0], axis: [1, 0, 0], ref: [0, 0, 1] },
    min: [40, -1, 0],
    max: [40.5, 0, 2],
  },
  // Turned 90 about Z relative to the 90 degree box's placement: 180 degrees in all.
  {
    name: 'relative to a turned placement',
    relTo: '90 about Z',
    at: { origin: [0, -10, 0], axis: [0, 0, 1], ref: [0, 1, 0] },
    min: [18, -1, 0],
    max: [20, 0, 0.5],
  },
  {
    name: 'turned non-uniform scale',
    shape: scaled,
    at: { origin: [50, 0, 0] },
    min: [49.6, 0, 0],
    max: [51.2, 1.9, 3],
  },
  {
    name: 'extruded downwards',
    shape: downwards,
    at: { origin: [60, 0, 0] },
    min: [60, 0, 0],
    max: [62, 1, 0.5],
  },
];

function near(a, b, what) {
  for (let k = 0; k < b.length; ++k)
    assert.ok(
      Math.abs(a[k] - b[k]) < 1e-6,
      `${what}: ${JSON.stringify(a)} is not ${JSON.stringify(b)}`,
    );
}

test("one box in many placements: every corner normal is its face's, turned as the box is", (t) => {
  const dir = tempDir(t, 'boxes');
  const products = kBoxes.map((b, i) => ({
    id: 100 + 10 * i,
    cls: 'IFCBUILDINGELEMENTPROXY',
    name: b.name,
    box: [2, 1, 0.5],
    shape: b.shape,
    globalId: `1Box${String(i).padStart(18, '0')}`,
    at: b.at,
  }));
  for (const p of products) {
    const b = kBoxes.find((x) => x.name === p.name);
    if (b.relTo) p.at = { ...p.at, relTo: products.find((q) => q.name === b.relTo).id + 1 };
  }
  const input = path.join(dir, 'boxes.ifc');
  fs.writeFileSync(input, ifcFile({ products }));
  const r = runImport(input, path.join(dir, 'boxes.json'), '--json');
  assert.equal(r.status, 0, r.stderr);
  const summary = JSON.parse(r.stdout);
  assert.deepEqual(summary.warnings, []);
  // Only web-ifc's inward side normals of the downward box needed turning: 4 faces, 6 corners each.
  assert.equal(summary.normalsTurned, 24);
  const doc = JSON.parse(fs.readFileSync(path.join(dir, 'boxes.json'), 'utf8'));
  const bodies = readGeometryFile(path.join(dir, doc.geometryFile));
  for (const want of kBoxes) {
    const e = doc.elements.find((x) => x.name === want.name);
    const body = bodies[e.components[0].bodies[0].geometry];
    const m = measure(body);
    near(m.min, want.min, `${want.name}: min`);
    near(m.max, want.max, `${want.name}: max`);
    assert.ok(m.volume > 0, `${want.name}: the faces look inwards (volume ${m.volume})`);
    assert.equal(body.triangles.length, 12, want.name);
    for (const tri of body.triangles) {
      const [a, b, c] = tri.corners.map(([v]) => body.positions.slice(3 * v, 3 * v + 3));
      const u = b.map((x, k) => x - a[k]),
        w = c.map((x, k) => x - a[k]);
      const f = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const face = f.map((x) => x / Math.hypot(...f));
      for (const [, n] of tri.corners)
        near(
          body.normals.slice(3 * n, 3 * n + 3),
          face,
          `${want.name}: the normal of face ${face}`,
        );
    }
  }
});
