// The shared real buildings import with one element per IFC product of a mapped class that is not
// a part of another, its parts with it, their GlobalIds as identifiers, and load in vfsim with
// those counts; each exports to a .glb that the glTF-Validator accepts, with every model element
// accounted for and the normals of (nearly) every triangle facing the side its corners give.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  firstString,
  glbNormalAgreement,
  globalIdOfGuid,
  kBuildings,
  kSourceDir,
  lastEnum,
  readGeometryFile,
  runImport,
  stepEntities,
  tempDir,
} from './support.mjs';

// The host type of each IFC class as the import is asked to map it; IFCFOOTING has no host type
// of its own in these buildings and comes in as an object ("Other").
const kHostOfClass = {
  IFCWALL: 'Wall',
  IFCWALLSTANDARDCASE: 'Wall',
  IFCSLAB: 'Slab',
  IFCROOF: 'Roof',
  IFCCOLUMN: 'Column',
  IFCBEAM: 'Beam',
  IFCWINDOW: 'Window',
  IFCDOOR: 'Door',
  IFCCURTAINWALL: 'CurtainWall',
  IFCRAILING: 'Railing',
  IFCSTAIR: 'Stair',
  IFCSTAIRFLIGHT: 'Stair',
  IFCMEMBER: 'Object',
  IFCPLATE: 'Object',
  IFCCOVERING: 'Object',
  IFCFURNISHINGELEMENT: 'Object',
  IFCBUILDINGELEMENTPROXY: 'Object',
  IFCSPACE: 'Zone',
  IFCOPENINGELEMENT: 'Opening',
  IFCSITE: 'Mesh',
  IFCFOOTING: 'Object',
};
// Classes that are not elements that can be wholes or parts: rooms, sites and the openings that
// cut their elements.
const kNotParts = new Set(['IFCSPACE', 'IFCSITE', 'IFCOPENINGELEMENT']);

// The parts are those the files aggregate under a whole (a roof of roof slabs, a stair of its
// flight and stringers (its railings stay railings), a window of plates and members); a site without a terrain is
// the one element without geometry.
const kBuildingsTable = [
  {
    file: 'duplex.ifc',
    schema: 'IFC2X3',
    other: { IfcFooting: 7 },
    empty: { Mesh: 1 },
    counts: {
      Wall: 57,
      Window: 24,
      Door: 14,
      Slab: 20,
      Roof: 1,
      Zone: 21,
      Object: 81,
      Beam: 8,
      Stair: 2,
      Railing: 4,
      Opening: 50,
      Mesh: 1,
    },
    parts: { Roof: { IfcSlab: 1 }, Stair: { IfcStairFlight: 2, IfcMember: 4 } },
  },
  {
    file: 'IfcOpenHouse_IFC4.ifc',
    schema: 'IFC4',
    other: { IfcFooting: 1 },
    empty: {},
    counts: { Wall: 4, Window: 5, Door: 1, Roof: 1, Stair: 1, Object: 1, Opening: 4, Mesh: 1 },
    parts: { Roof: { IfcSlab: 2 }, Window: { IfcMember: 20, IfcPlate: 5 } },
  },
];
// The export's names of the model element types whose names it spells otherwise.
const kExportName = {
  StairTread: 'Stair tread',
  StairRiser: 'Stair riser',
  StairStructure: 'Stair structure',
  CurtainWallFrame: 'CW frame',
  CurtainWallPanel: 'CW panel',
  RailingRail: 'Railing rail',
  RailingPanel: 'Railing panel',
  RailingHandrail: 'Railing handrail',
  BeamSegment: 'Beam segment',
  ColumnSegment: 'Column segment',
};

const kVfsim = process.env.VF_VFSIM;
const kBundle = process.env.VF_BUNDLE;
const needsVfsim = !kVfsim || !kBundle ? 'VF_VFSIM and VF_BUNDLE name vfsim and the bundle' : false;

// Host type counts of the wholes from the STEP text, the GlobalIds of wholes and parts, and the
// parts' classes per whole's host type: the oracle for the import's mapping.
const kStandalone = new Set(['Railing', 'Stair', 'CurtainWall']);
function countsFromStep(text) {
  const entities = stepEntities(text);
  const isPartClass = (id) =>
    kHostOfClass[entities.get(id)?.cls] && !kNotParts.has(entities.get(id).cls);
  const up = new Map();
  for (const { cls, args } of entities.values()) {
    if (cls !== 'IFCRELAGGREGATES' && cls !== 'IFCRELNESTS') continue;
    const m = /#(\d+)\s*,\s*\(([^)]*)\)\s*$/.exec(args);
    const whole = Number(m[1]);
    for (const [, part] of m[2].matchAll(/#(\d+)/g)) {
      if (!isPartClass(whole) || !isPartClass(Number(part))) continue;
      // A railing, stair or curtain wall under a whole of another type stays an element.
      const partHost = kHostOfClass[entities.get(Number(part)).cls];
      if (kStandalone.has(partHost) && partHost !== kHostOfClass[entities.get(whole).cls]) continue;
      up.set(Number(part), whole);
    }
  }
  const top = (id) => (up.has(id) ? top(up.get(id)) : id);
  const hostOf = (id) => {
    const { cls, args } = entities.get(id);
    return kHostOfClass[cls] === 'Slab' && lastEnum(args) === 'ROOF' ? 'Roof' : kHostOfClass[cls];
  };
  const counts = {},
    parts = {};
  const globalIds = new Set(),
    partIds = new Set();
  for (const [id, { cls, args }] of entities) {
    if (!kHostOfClass[cls]) continue;
    if (up.has(id)) {
      const whole = hostOf(top(id));
      parts[whole] ??= {};
      partIds.add(firstString(args));
      parts[whole][cls] = (parts[whole][cls] ?? 0) + 1;
      continue;
    }
    const host = hostOf(id);
    counts[host] = (counts[host] ?? 0) + 1;
    globalIds.add(firstString(args));
  }
  return { counts, parts, globalIds, partIds };
}

function vfsim(t, project, script) {
  const dir = tempDir(t, 'vfsim');
  fs.mkdirSync(path.join(dir, 'home'));
  const scriptFile = path.join(dir, 'script.vfsim');
  fs.writeFileSync(scriptFile, `${script.join('\n')}\nquit\n`);
  const r = spawnSync(
    kVfsim,
    [
      '--addon',
      kBundle,
      '--project',
      project,
      '--temp',
      path.join(dir, 'tmp'),
      '--script',
      scriptFile,
    ],
    { encoding: 'utf8', env: { ...process.env, HOME: path.join(dir, 'home') } },
  );
  assert.equal(r.status, 0, `vfsim: ${r.stdout}\n${r.stderr}`);
  return {
    out: r.stdout,
    logs: path.join(dir, 'home/Library/Application Support/VantagefieldAI/Archicad/logs'),
  };
}

const upperKeys = (o) =>
  Object.fromEntries(Object.entries(o).map(([k, v]) => [k.toUpperCase(), v]));

for (const b of kBuildingsTable) {
  test(`${b.file}: elements per host type, their parts, identifiers and geometry`, (t) => {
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
    assert.deepEqual(
      step.parts,
      Object.fromEntries(Object.entries(b.parts).map(([k, v]) => [k, upperKeys(v)])),
      'the STEP text holds other parts than the table',
    );
    const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
    const counts = {};
    for (const e of doc.elements) counts[e.type] = (counts[e.type] ?? 0) + 1;
    assert.deepEqual(counts, b.counts);
    const parts = {};
    for (const [type, s] of Object.entries(summary.byType))
      if (Object.keys(s.parts).length) parts[type] = s.parts;
    assert.deepEqual(parts, b.parts);
    // The summary sets each imported class beside the file's own count of it.
    for (const [cls, n] of Object.entries(summary.fileClasses))
      assert.equal(
        n,
        [...stepEntities(fs.readFileSync(input, 'latin1')).values()].filter(
          (e) => e.cls === cls.toUpperCase(),
        ).length,
        cls,
      );

    const guids = doc.elements.map((e) => e.guid);
    assert.equal(new Set(guids).size, guids.length, 'identifiers are unique');
    assert.deepEqual(
      new Set(guids.map(globalIdOfGuid)),
      step.globalIds,
      'the identifiers are the GlobalIds of the wholes',
    );
    for (const e of doc.elements)
      for (const c of e.components ?? [])
        if (c.guid)
          assert.ok(step.partIds.has(globalIdOfGuid(c.guid)), `${e.name}: a part's identifier`);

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
          assert.ok(
            bodies[body.geometry].triangles.length > 0,
            `${e.name}: a body without triangles`,
          );
    }
    assert.deepEqual(empty, b.empty);
    for (const [type, s] of Object.entries(summary.byType))
      assert.equal(s.empty, b.empty[type] ?? 0, `${type}: elements counted as empty`);
  });

  test(
    `${b.file}: vfsim opens the imported project with the same counts`,
    { skip: needsVfsim },
    (t) => {
      const dir = tempDir(t, 'open');
      const out = path.join(dir, 'building.json');
      assert.equal(runImport(path.join(kBuildings, b.file), out).status, 0);
      const { out: transcript } = vfsim(t, out, ['project']);
      const elements = transcript.split('[vfsim] parts of elements:')[0];
      const counts = {};
      for (const m of elements.matchAll(/^ {2}([A-Za-z]+) +(\d+)$/gm)) counts[m[1]] = Number(m[2]);
      assert.deepEqual(counts, b.counts, transcript);
    },
  );
}

for (const b of kBuildingsTable) {
  test(
    `${b.file}: the imported building exports a valid .glb, every model element accounted for, normals facing their faces`,
    { skip: needsVfsim },
    (t) => {
      const dir = tempDir(t, 'export');
      const out = path.join(dir, 'building.json');
      const r = runImport(path.join(kBuildings, b.file), out, '--json');
      assert.equal(r.status, 0, r.stderr);
      const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
      const { out: transcript, logs } = vfsim(t, out, [
        'trigger export_model',
        'wait-report 60s Vantagefield:',
      ]);
      assert.match(transcript, /\[report\] Vantagefield: model exported\. \d+ triangles/);
      const glb = path.join(logs, 'last_model.glb');
      const v = spawnSync(
        process.execPath,
        [path.join(kSourceDir, 'Tools/gltf/validate.mjs'), glb],
        { encoding: 'utf8' },
      );
      assert.equal(v.status, 0, v.stdout + v.stderr);
      assert.match(v.stdout, /: 0 errors,/);
      const { agree, triangles } = glbNormalAgreement(glb);
      assert.ok(
        agree >= 0.999 * triangles,
        `${agree} of ${triangles} triangles have normals facing their corner order`,
      );

      // The export's table: model elements per type. Zones and openings are not shown in 3D; the
      // site mesh is dropped; the rest is exported unless it lies outside the building.
      const log = fs.readFileSync(path.join(logs, 'vantagefield.log'), 'utf8');
      const exported = {};
      for (const m of log.matchAll(/ModelExport: {3}(.+?) +\d+ tris \(.*?\) from +(\d+) elem/g))
        exported[m[1]] = Number(m[2]);
      const walk =
        /zones skipped=(\d+), openings skipped=(\d+), .*outside building skipped=(\d+)/.exec(log);
      assert.ok(walk, log);
      assert.deepEqual(
        [walk[1], walk[2]],
        ['0', '0'],
        'zones and openings are not in the 3D model',
      );
      const made = {};
      for (const e of doc.elements)
        for (const c of e.components ?? []) {
          if (!e.shownIn3D || e.type === 'Mesh') continue;
          const name = kExportName[c.type] ?? c.type;
          made[name] = (made[name] ?? 0) + 1;
        }
      let missing = 0;
      for (const [name, n] of Object.entries(made)) {
        assert.ok((exported[name] ?? 0) <= n, `${name}: ${exported[name]} > ${n}`);
        missing += n - (exported[name] ?? 0);
      }
      for (const name of Object.keys(exported)) assert.ok(made[name], `${name} exported`);
      assert.equal(
        missing,
        Number(walk[3]),
        'every model element not exported lies outside the building',
      );
    },
  );
}
