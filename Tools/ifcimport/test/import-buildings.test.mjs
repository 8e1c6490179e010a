// The shared real buildings import with one element per IFC product of a mapped class, their
// GlobalIds as identifiers, and load in vfsim with those counts; each exports to a .glb that the
// glTF-Validator accepts, with every type's elements accounted for.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  firstString, globalIdOfGuid, kBuildings, kSourceDir, lastEnum, readGeometryFile, runImport,
  stepEntities, tempDir,
} from './support.mjs';

// Elements without geometry of their own are the wholes whose parts carry it (a roof of roof
// slabs, a stair of flights, a window of plates and members) and a site without a terrain.
// The host type of each IFC class as the import is asked to map it; IFCFOOTING has no host type
// of its own in these buildings and comes in as an object ("Other").
const kHostOfClass = {
  IFCWALL: 'Wall', IFCWALLSTANDARDCASE: 'Wall', IFCSLAB: 'Slab', IFCROOF: 'Roof',
  IFCCOLUMN: 'Column', IFCBEAM: 'Beam', IFCWINDOW: 'Window', IFCDOOR: 'Door',
  IFCCURTAINWALL: 'CurtainWall', IFCRAILING: 'Railing', IFCSTAIR: 'Stair',
  IFCSTAIRFLIGHT: 'Stair', IFCMEMBER: 'Object', IFCPLATE: 'Object', IFCCOVERING: 'Object',
  IFCFURNISHINGELEMENT: 'Object', IFCBUILDINGELEMENTPROXY: 'Object', IFCSPACE: 'Zone',
  IFCOPENINGELEMENT: 'Opening', IFCSITE: 'Mesh', IFCFOOTING: 'Object',
};

const kBuildingsTable = [
  { file: 'duplex.ifc', schema: 'IFC2X3', other: { IfcFooting: 7 },
    empty: { Mesh: 1, Roof: 1, Stair: 2 },
    counts: { Wall: 57, Window: 24, Door: 14, Slab: 20, Roof: 2, Zone: 21, Object: 85, Beam: 8,
              Railing: 4, Stair: 4, Opening: 50, Mesh: 1 } },
  { file: 'IfcOpenHouse_IFC4.ifc', schema: 'IFC4', other: { IfcFooting: 1 },
    empty: { Roof: 1, Window: 5 },
    counts: { Wall: 4, Window: 5, Door: 1, Roof: 3, Stair: 1, Object: 26, Opening: 4, Mesh: 1 } },
];

const kVfsim = process.env.VF_VFSIM;
const kBundle = process.env.VF_BUNDLE;
const needsVfsim = !kVfsim || !kBundle ? 'VF_VFSIM and VF_BUNDLE name vfsim and the bundle' : false;

// Host type counts from the STEP text: the oracle for the import's mapping.
function countsFromStep(text) {
  const counts = {};
  const globalIds = new Set();
  for (const { cls, args } of stepEntities(text).values()) {
    let host = kHostOfClass[cls];
    if (!host) continue;
    if (host === 'Slab' && lastEnum(args) === 'ROOF') host = 'Roof';
    counts[host] = (counts[host] ?? 0) + 1;
    globalIds.add(firstString(args));
  }
  return { counts, globalIds };
}

function vfsim(t, project, script) {
  const dir = tempDir(t, 'vfsim');
  fs.mkdirSync(path.join(dir, 'home'));
  const scriptFile = path.join(dir, 'script.vfsim');
  fs.writeFileSync(scriptFile, `${script.join('\n')}\nquit\n`);
  const r = spawnSync(kVfsim, ['--addon', kBundle, '--project', project, '--temp',
                               path.join(dir, 'tmp'), '--script', scriptFile],
                      { encoding: 'utf8', env: { ...process.env, HOME: path.join(dir, 'home') } });
  assert.equal(r.status, 0, `vfsim: ${r.stdout}\n${r.stderr}`);
  return { out: r.stdout, logs: path.join(dir, 'home/Library/Application Support/VantagefieldAI/Archicad/logs') };
}

for (const b of kBuildingsTable) {
  test(`${b.file}: elements per host type, identifiers and geometry`, (t) => {
    const input = path.join(kBuildings, b.file);
    const dir = tempDir(t, 'building');
    const out = path.join(dir, 'building.json');
    const r = runImport(input, out, '--json');
    assert.equal(r.status, 0, r.stderr);
    const summary = JSON.parse(r.stdout);
    assert.equal(summary.schema, b.schema);
    assert.deepEqual(summary.other, b.other);

    const step = countsFromStep(fs.readFileSync(input, 'latin1'));
    assert.deepEqual(step.counts, b.counts, 'the STEP text holds other counts than the table');
    const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
    const counts = {};
    for (const e of doc.elements) counts[e.type] = (counts[e.type] ?? 0) + 1;
    assert.deepEqual(counts, b.counts);

    const guids = doc.elements.map((e) => e.guid);
    assert.equal(new Set(guids).size, guids.length, 'identifiers are unique');
    assert.deepEqual(new Set(guids.map(globalIdOfGuid)), step.globalIds,
                     'the identifiers are the GlobalIds of the products');

    // Every element has triangles, or is one of those the summary counts as empty.
    const bodies = readGeometryFile(path.join(dir, doc.geometryFile));
    const empty = {};
    for (const e of doc.elements) {
      if (!e.components) {
        empty[e.type] = (empty[e.type] ?? 0) + 1;
        continue;
      }
      for (const c of e.components)
        for (const body of c.bodies)
          assert.ok(bodies[body.geometry].triangles.length > 0, `${e.name}: a body without triangles`);
    }
    assert.deepEqual(empty, b.empty);
    for (const [type, s] of Object.entries(summary.byType))
      assert.equal(s.empty, b.empty[type] ?? 0, `${type}: elements counted as empty`);
  });

  test(`${b.file}: vfsim opens the imported project with the same counts`, { skip: needsVfsim }, (t) => {
    const dir = tempDir(t, 'open');
    const out = path.join(dir, 'building.json');
    assert.equal(runImport(path.join(kBuildings, b.file), out).status, 0);
    const { out: transcript } = vfsim(t, out, ['project']);
    const counts = {};
    for (const m of transcript.matchAll(/^ {2}([A-Za-z]+) +(\d+)$/gm)) counts[m[1]] = Number(m[2]);
    assert.deepEqual(counts, b.counts, transcript);
  });
}

for (const b of kBuildingsTable) {
  test(`${b.file}: the imported building exports a valid .glb with every type accounted for`, { skip: needsVfsim }, (t) => {
    const dir = tempDir(t, 'export');
    const out = path.join(dir, 'building.json');
    const r = runImport(path.join(kBuildings, b.file), out, '--json');
    assert.equal(r.status, 0, r.stderr);
    const summary = JSON.parse(r.stdout);
    const { out: transcript, logs } = vfsim(t, out, ['trigger export_model',
                                                     'wait-report 60s Vantagefield:']);
    assert.match(transcript, /\[report\] Vantagefield: model exported\. \d+ triangles/);
    const glb = path.join(logs, 'last_model.glb');
    const v = spawnSync(process.execPath, [path.join(kSourceDir, 'Tools/gltf/validate.mjs'), glb],
                        { encoding: 'utf8' });
    assert.equal(v.status, 0, v.stdout + v.stderr);
    assert.match(v.stdout, /: 0 errors,/);

    // The export's table: elements per type. Zones and openings are not shown in 3D; the site
    // mesh is dropped; the rest is exported unless it lies outside the building.
    const log = fs.readFileSync(path.join(logs, 'vantagefield.log'), 'utf8');
    const exported = {};
    for (const m of log.matchAll(/ModelExport: {3}(\w+) +\d+ tris \(.*?\) from +(\d+) elem/g))
      exported[m[1]] = Number(m[2]);
    const walk = /zones skipped=(\d+), openings skipped=(\d+), .*outside building skipped=(\d+)/.exec(log);
    assert.ok(walk, log);
    assert.deepEqual([walk[1], walk[2]], ['0', '0'], 'zones and openings are not in the 3D model');
    let missing = 0;
    for (const [type, s] of Object.entries(summary.byType)) {
      if (['Zone', 'Opening', 'Mesh'].includes(type)) {
        assert.equal(exported[type], undefined, `${type} exported`);
        continue;
      }
      const withGeometry = s.elements - s.empty;
      assert.ok((exported[type] ?? 0) <= withGeometry, `${type}: ${exported[type]} > ${withGeometry}`);
      missing += withGeometry - (exported[type] ?? 0);
    }
    assert.equal(missing, Number(walk[3]), 'every element not exported lies outside the building');
  });
}
