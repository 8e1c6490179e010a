// Files that are not whole IFC files are refused with a message naming the file (and the entity
// where there is one), and nothing is written: no project, no geometry file, no temporary file,
// and a project already there stays as it was.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { kBuildings, kFixtures, runImport, tempDir } from './support.mjs';

const small = () => fs.readFileSync(path.join(kFixtures, 'wall-opening-slab-space.ifc'), 'latin1');
const duplex = () => fs.readFileSync(path.join(kBuildings, 'duplex.ifc'));

const kCases = [
  { name: 'duplex cut at a third', bytes: () => duplex().subarray(0, 800000),
    error: /truncated: the file does not end with "END-ISO-10303-21;"/ },
  { name: 'duplex cut inside the end marker', bytes: () => duplex().subarray(0, duplex().length - 8),
    error: /truncated/ },
  { name: 'duplex without its last entities and ENDSEC',
    bytes: () => { const d = duplex().toString('latin1');
                   return d.slice(0, d.lastIndexOf('#', d.length - 40)) + 'END-ISO-10303-21;\n'; },
    error: /truncated: no "ENDSEC;" closes the DATA section/ },
  { name: 'empty file', bytes: () => '', error: /: empty file$/ },
  { name: 'not a STEP file', bytes: () => 'PK\u0003\u0004 a zip archive', error: /not an IFC file/ },
  { name: 'unsupported schema', bytes: () => small().replace("'IFC4'", "'IFC2X2_FINAL'"),
    error: /unsupported schema 'IFC2X2_FINAL'/ },
  { name: 'a style naming an entity the file lacks',
    bytes: () => small().replace("IFCSURFACESTYLE('Brick',.BOTH.,(#110))", "IFCSURFACESTYLE('Brick',.BOTH.,(#888))"),
    error: /#109 IfcSurfaceStyle: refers to #888, which the file does not have/ },
  { name: 'missing file', bytes: null, error: /cannot read the file \(ENOENT\)/ },
];

for (const c of kCases) {
  test(`refused: ${c.name}`, (t) => {
    const dir = tempDir(t, 'refused');
    const input = path.join(dir, 'in', 'building.ifc');
    fs.mkdirSync(path.dirname(input));
    if (c.bytes) fs.writeFileSync(input, c.bytes());
    const outDir = path.join(dir, 'out');
    fs.mkdirSync(outDir);
    const before = '{"an earlier": "project"}\n';
    fs.writeFileSync(path.join(outDir, 'old.json'), before);
    for (const target of ['new.json', 'old.json']) {
      const r = runImport(input, path.join(outDir, target));
      assert.equal(r.status, 1, r.stdout + r.stderr);
      assert.equal(r.stdout, '');
      const lines = r.stderr.trimEnd().split('\n');
      assert.equal(lines.length, 1, r.stderr);
      assert.ok(lines[0].startsWith(`ifcimport: error: ${input}: `), lines[0]);
      assert.match(lines[0], c.error);
      assert.deepEqual(fs.readdirSync(outDir), ['old.json']);
      assert.equal(fs.readFileSync(path.join(outDir, 'old.json'), 'utf8'), before);
    }
  });
}

// Faults confined to one element: the rest imports, and the warning names the entity.
const kWarned = [
  { name: 'a GlobalId used twice gets a stable derived identifier',
    text: () => small().replace("IFCSLAB('3Slab00000000000000001'", "IFCSLAB('1Wall00000000000000001'"),
    warning: "#200 IfcSlab: GlobalId '1Wall00000000000000001' is already used by #100; the element gets a derived identifier",
    empty: [] },
  { name: 'a style whose colour is not a colour stops web-ifc on that element only',
    text: () => small().replace('#111=IFCCOLOURRGB($,0.6,0.3,0.2);', '#111=IFCCARTESIANPOINT((0.,0.,0.));'),
    warning: '#100 IfcWall: web-ifc cannot build its geometry (Exception from the web-ifc module); imported without geometry',
    empty: ['South wall'] },
];

for (const c of kWarned) {
  test(`imported with a warning: ${c.name}`, (t) => {
    const dir = tempDir(t, 'warned');
    const input = path.join(dir, 'building.ifc');
    fs.writeFileSync(input, c.text());
    const guids = [];
    for (const k of [1, 2]) {
      const r = runImport(input, path.join(dir, `p${k}.json`), '--json');
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(JSON.parse(r.stdout).warnings, [c.warning]);
      const doc = JSON.parse(fs.readFileSync(path.join(dir, `p${k}.json`), 'utf8'));
      assert.equal(doc.elements.length, 5);
      assert.deepEqual(doc.elements.filter((e) => !e.components && e.type !== 'Mesh').map((e) => e.name), c.empty);
      guids.push(doc.elements.map((e) => e.guid));
    }
    assert.deepEqual(guids[0], guids[1], 'the same identifiers on every import');
    assert.equal(new Set(guids[0]).size, guids[0].length);
  });
}
