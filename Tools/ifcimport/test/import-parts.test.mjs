// Parts of wholes (IfcRelAggregates, and IfcRelNests between elements) are the whole's parts, as
// the host's compound elements have theirs: one element of the whole's type per whole, a whole
// without geometry of its own included; a part of a curtain wall, stair, railing, beam or column
// with a part type of the host is a part with its own identifier (a railing under a stair stays a
// railing of its own, as the host keeps it), any other part (a window's
// glass and frame) is a piece of the whole's own model. A part of a part belongs to the topmost
// whole, and a decomposition that loops is broken with a warning. vfsim opens the project, and
// its truth of the 3D window gives every drawn part to its whole.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { globalIdOfGuid, ifcFile, runImport, tempDir } from './support.mjs';

const gid = (id) => `2Prt${String(id).padStart(18, '0')}`;
const product = (id, cls, name, extra = {}) => ({
  id,
  cls,
  name,
  globalId: gid(id),
  at: { origin: [id / 10, 0, 0] },
  box: [0.5, 0.5, 2],
  ...extra,
});
const part = (id, cls, name, extra) => product(id, cls, name, { part: true, ...extra });
const rel = (id, kind, whole, parts) =>
  `#${id}=${kind}('${gid(id)}',$,$,$,#${whole},(${parts.map((p) => `#${p}`).join(',')}));`;

const kProducts = [
  product(100, 'IFCWINDOW', 'Window', { shape: null, tail: '$,$,$,$,$,$' }),
  part(110, 'IFCMEMBER', 'Window frame'),
  part(120, 'IFCPLATE', 'Window glass'),
  product(200, 'IFCCURTAINWALL', 'Curtain wall', { shape: null }),
  part(210, 'IFCPLATE', 'Panel'),
  part(220, 'IFCMEMBER', 'Mullion'),
  product(300, 'IFCSTAIR', 'Stair'),
  part(310, 'IFCSTAIRFLIGHT', 'Flight', { tail: '$,$,$,$,$,$' }),
  part(320, 'IFCRAILING', 'Stair railing'),
  product(400, 'IFCRAILING', 'Railing', { shape: null }),
  part(410, 'IFCMEMBER', 'Rail'),
  part(420, 'IFCPLATE', 'Rail infill'),
  product(500, 'IFCELEMENTASSEMBLY', 'Truss', { shape: null, tail: '$,$,$' }),
  part(510, 'IFCBEAM', 'Chord'),
  part(520, 'IFCBEAM', 'Diagonal'),
  product(600, 'IFCBUILDINGELEMENTPROXY', 'Loop A'),
  part(610, 'IFCBUILDINGELEMENTPROXY', 'Loop B'),
];
const kRels = [
  rel(900, 'IFCRELAGGREGATES', 100, [110, 120]),
  rel(901, 'IFCRELAGGREGATES', 200, [210, 220]),
  rel(902, 'IFCRELNESTS', 300, [310]),
  rel(903, 'IFCRELAGGREGATES', 300, [320]),
  rel(904, 'IFCRELAGGREGATES', 400, [410]),
  rel(905, 'IFCRELNESTS', 410, [420]),
  rel(906, 'IFCRELAGGREGATES', 500, [510, 520]),
  rel(907, 'IFCRELAGGREGATES', 600, [610]),
  rel(908, 'IFCRELAGGREGATES', 610, [600]),
];

// Per whole: its type and its components as [model type, part's name or null, part type].
const kWholes = [
  {
    name: 'Window',
    type: 'Window',
    components: [
      ['Window', null, null],
      ['Window', null, null],
    ],
  },
  {
    name: 'Curtain wall',
    type: 'CurtainWall',
    components: [
      ['CurtainWallPanel', 'Panel', 'CurtainWallPanel'],
      ['CurtainWallFrame', 'Mullion', 'CurtainWallFrame'],
    ],
  },
  {
    name: 'Stair',
    type: 'Stair',
    components: [
      ['Stair', null, null],
      ['StairTread', 'Flight', 'Tread'],
    ],
  },
  { name: 'Stair railing', type: 'Railing', components: [['Railing', null, null]] },
  {
    name: 'Railing',
    type: 'Railing',
    components: [
      ['RailingRail', 'Rail', 'RailingRail'],
      ['RailingPanel', 'Rail infill', 'RailingPanel'],
    ],
  },
  {
    name: 'Truss',
    type: 'Object',
    components: [
      ['Object', null, null],
      ['Object', null, null],
    ],
  },
  {
    name: 'Loop A',
    type: 'Object',
    components: [
      ['Object', null, null],
      ['Object', null, null],
    ],
  },
];

test("parts of wholes import as the whole's parts", (t) => {
  const dir = tempDir(t, 'parts');
  const input = path.join(dir, 'parts.ifc');
  fs.writeFileSync(input, ifcFile({ products: kProducts, rels: kRels }));
  const project = path.join(dir, 'parts.json');
  const r = runImport(input, project, '--json');
  assert.equal(r.status, 0, r.stderr);
  const summary = JSON.parse(r.stdout);
  assert.deepEqual(summary.warnings, [
    '#600 IfcBuildingElementProxy: its decomposition loops back to it (#600 is a part of #610 is ' +
      'a part of #600); it stays a whole',
  ]);
  assert.deepEqual(summary.other, { IfcElementAssembly: 1 });
  assert.deepEqual(summary.byType.Window.parts, { IfcMember: 1, IfcPlate: 1 });
  assert.equal(summary.byType.Window.empty, 0, 'a window of parts has geometry');

  const doc = JSON.parse(fs.readFileSync(project, 'utf8'));
  const byGlobalId = new Map(kProducts.map((p) => [p.globalId, p.name]));
  assert.deepEqual(
    doc.elements.filter((e) => e.type !== 'Mesh').map((e) => e.name),
    kWholes.map((w) => w.name),
  );
  for (const want of kWholes) {
    const e = doc.elements.find((x) => x.name === want.name);
    assert.equal(e.type, want.type, want.name);
    assert.equal(e.layer, 'Ground Floor', `${want.name}: the storey of its whole`);
    const got = e.components.map((c) => [
      c.type,
      c.guid ? byGlobalId.get(globalIdOfGuid(c.guid)) : null,
      c.partType ?? null,
    ]);
    assert.deepEqual(got, want.components, want.name);
  }

  const vfsim = process.env.VF_VFSIM,
    bundle = process.env.VF_BUNDLE;
  if (!vfsim || !bundle) return;
  fs.mkdirSync(path.join(dir, 'home'));
  const script = path.join(dir, 'script.vfsim');
  fs.writeFileSync(script, `project\nsave-truth ${path.join(dir, 'truth.png')}\nquit\n`);
  const v = spawnSync(
    vfsim,
    ['--addon', bundle, '--project', project, '--temp', path.join(dir, 'tmp'), '--script', script],
    { encoding: 'utf8', env: { ...process.env, HOME: path.join(dir, 'home') } },
  );
  assert.equal(v.status, 0, v.stdout + v.stderr);
  assert.match(
    v.stdout,
    /\[vfsim\] parts of elements:\n {2}CurtainWallFrame +1\n {2}CurtainWallPanel +1\n/,
  );
  const truth = JSON.parse(fs.readFileSync(path.join(dir, 'truth.json'), 'utf8'));
  const wholeGuids = new Set(doc.elements.map((e) => e.guid));
  for (const entry of truth.entries.slice(1))
    assert.ok(wholeGuids.has(entry.owner || entry.guid), `a drawn ${entry.type} of no whole`);
  assert.ok(
    truth.entries.some((e) => e.type === 'Window' && !e.owner),
    'the window is drawn as a window',
  );
});
