// Files that are not whole IFC files are refused with a message naming the file (and the entity
// where there is one) and saying in words what is wrong, and nothing is written: no project, no
// geometry file, no temporary file, and a project already there stays as it was. Faults confined
// to one entity import the rest with a warning naming it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { kBuildings, kFixtures, runImport, tempDir } from './support.mjs';

const small = () => fs.readFileSync(path.join(kFixtures, 'wall-opening-slab-space.ifc'), 'latin1');
const duplex = () => fs.readFileSync(path.join(kBuildings, 'duplex.ifc'));

const kCases = [
  {
    name: 'duplex cut at a third',
    bytes: () => duplex().subarray(0, 800000),
    error: /truncated: the file does not end with "END-ISO-10303-21;"/,
  },
  {
    name: 'duplex cut inside the end marker',
    bytes: () => duplex().subarray(0, duplex().length - 8),
    error: /truncated/,
  },
  {
    name: 'duplex without its last entities and ENDSEC',
    bytes: () => {
      const d = duplex().toString('latin1');
      return d.slice(0, d.lastIndexOf('#', d.length - 40)) + 'END-ISO-10303-21;\n';
    },
    error: /truncated: no "ENDSEC;" closes the DATA section/,
  },
  { name: 'empty file', bytes: () => '', error: /: empty file$/ },
  {
    name: 'not a STEP file',
    bytes: () => 'PK\u0003\u0004 a zip archive',
    error: /not an IFC file/,
  },
  {
    name: 'unsupported schema',
    bytes: () => small().replace("'IFC4'", "'IFC2X2_FINAL'"),
    error: /unsupported schema 'IFC2X2_FINAL'/,
  },
  {
    name: 'a style naming an entity the file lacks',
    bytes: () =>
      small().replace(
        "IFCSURFACESTYLE('Brick',.BOTH.,(#110))",
        "IFCSURFACESTYLE('Brick',.BOTH.,(#888))",
      ),
    error: /#109 IfcSurfaceStyle: refers to #888, which the file does not have/,
  },
  { name: 'missing file', bytes: null, error: /cannot read the file \(ENOENT\)/ },
  {
    name: 'two files joined',
    bytes: () => small() + small(),
    error: /: two files joined: a second one begins at line 75$/,
  },
  {
    name: "a file joined inside the other one's DATA section",
    bytes: () => small().replace('ENDSEC;\nEND-ISO', `${small()}ENDSEC;\nEND-ISO`),
    error:
      /: two files joined: a second one begins at line 73, inside the first one's DATA section$/,
  },
  {
    name: 'a second DATA section',
    bytes: () =>
      small().replace('END-ISO-10303-21;', 'DATA;\n#1=IFCWALL();\nENDSEC;\nEND-ISO-10303-21;'),
    error: /: a second DATA section at line 74 \(files with one are read\)$/,
  },
  {
    name: 'text after the end',
    bytes: () => `${small()}#1=IFCWALL();\n`,
    error: /: text after "END-ISO-10303-21;" at line 75$/,
  },
  {
    name: 'an entity id defined twice',
    bytes: () =>
      small().replace(
        '#7=IFCDIRECTION((0.,0.,1.));',
        '#7=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((1.,0.,0.));',
      ),
    error:
      /: #6 IfcCartesianPoint: the id #6 is defined twice \(lines 12 and 14, the second as IfcDirection\)$/,
  },
  {
    name: 'no product at all',
    bytes: () =>
      small()
        .split('\n')
        .filter((l) => !/^#(1\d\d|2\d\d|3\d\d)=/.test(l))
        .join('\n'),
    error: /: the file holds no product to import \(no element, space or terrain\)$/,
  },
  {
    name: 'a single reference where a list belongs',
    bytes: () =>
      small().replace(
        "IFCSURFACESTYLE('Brick',.BOTH.,(#110))",
        "IFCSURFACESTYLE('Brick',.BOTH.,#110)",
      ),
    error:
      /: #109 IfcSurfaceStyle: cannot be read: attribute 3 is a single value where the schema has a list$/,
  },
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
      assert.doesNotMatch(
        lines[0],
        /is not a function|undefined|null|TypeError|\?\./,
        'words, not JavaScript',
      );
      assert.deepEqual(fs.readdirSync(outDir), ['old.json']);
      assert.equal(fs.readFileSync(path.join(outDir, 'old.json'), 'utf8'), before);
    }
  });
}

// Faults confined to one entity: the rest imports, and the warning names the entity. `empty`
// lists the elements (other than the site) left without geometry; `wall` is the wall's name.
const latin1 = (text) => Buffer.from(text, 'latin1');
const withName = (name, header = "'2;1'") =>
  Buffer.concat([
    latin1(small().replace("'2;1'", header).split("'South wall'")[0]),
    latin1("'"),
    name,
    latin1("'"),
    latin1(small().split("'South wall'")[1]),
  ]);
const wallAndOpening = '#100 IfcWall, #150 IfcOpeningElement';
const kWarned = [
  {
    name: 'a GlobalId used twice gets a stable derived identifier',
    text: () =>
      small().replace("IFCSLAB('3Slab00000000000000001'", "IFCSLAB('1Wall00000000000000001'"),
    warnings: [
      "#200 IfcSlab: GlobalId '1Wall00000000000000001' is already used by #100; the element gets a derived identifier",
    ],
    empty: [],
  },
  {
    name: 'a style whose colour is not a colour stops web-ifc on that element only',
    text: () =>
      small().replace('#111=IFCCOLOURRGB($,0.6,0.3,0.2);', '#111=IFCCARTESIANPOINT((0.,0.,0.));'),
    warnings: ['#100 IfcWall: web-ifc cannot build its geometry; imported without geometry'],
    empty: ['South wall'],
  },
  {
    name: 'a byte order mark before the file is skipped',
    text: () => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), latin1(small())]),
    warnings: [],
    empty: [],
  },
  {
    name: 'a name of 70,000 bytes is cut, and the wall keeps its geometry',
    text: () => withName(latin1('S'.repeat(70000))),
    warnings: [
      '#100 IfcWall: a string of 70000 bytes, longer than 65535 (web-ifc would lose the ' +
        "entity's other attributes); cut to its first 65535 bytes",
    ],
    empty: [],
    wall: 'S'.repeat(65535),
  },
  {
    name: 'raw 8-bit text where the header declares no encoding reads as Windows-1252',
    text: () => withName(latin1('Fa\u00e7ade \u0080')),
    warnings: [
      "#100 IfcWall: 8-bit text that is not UTF-8 (implementation level '2;1' declares " +
        'none); read as Windows-1252',
    ],
    empty: [],
    wall: 'Fa\u00e7ade \u20ac',
  },
  {
    name: 'UTF-8 where the header declares no encoding reads as UTF-8',
    text: () => withName(Buffer.from('Fa\u00e7ade \u20ac', 'utf8')),
    warnings: [],
    empty: [],
    wall: 'Fa\u00e7ade \u20ac',
  },
  {
    name: "the format's own escapes",
    text: () => withName(latin1('Fa\\X\\E7ade \\X2\\20AC\\X0\\ \\S\\i')),
    warnings: [],
    empty: [],
    wall: 'Fa\u00e7ade \u20ac \u00e9',
  },
  {
    name: 'text that is not the UTF-8 the header declares reads as Windows-1252',
    text: () => withName(latin1('Fa\u00e7ade'), "'3;1'"),
    warnings: [
      "#100 IfcWall: not UTF-8 as the header declares (implementation level '3;1'); read " +
        'as Windows-1252',
    ],
    empty: [],
    wall: 'Fa\u00e7ade',
  },
  {
    name: 'a placement relative to itself',
    text: () =>
      small().replace('#101=IFCLOCALPLACEMENT(#41,#9);', '#101=IFCLOCALPLACEMENT(#101,#9);'),
    warnings: [
      `#101 IfcLocalPlacement: placed relative to itself; imported without geometry: ${wallAndOpening}`,
    ],
    empty: ['South wall', 'Window opening'],
  },
  {
    name: 'placements in a loop',
    text: () =>
      small().replace('#101=IFCLOCALPLACEMENT(#41,#9);', '#101=IFCLOCALPLACEMENT(#151,#9);'),
    warnings: [
      '#101 IfcLocalPlacement: its placements loop (#101 -> #151 -> #101); imported ' +
        `without geometry: ${wallAndOpening}`,
    ],
    empty: ['South wall', 'Window opening'],
  },
  {
    name: 'a placement relative to one the file does not have',
    text: () =>
      small().replace('#101=IFCLOCALPLACEMENT(#41,#9);', '#101=IFCLOCALPLACEMENT(#999,#9);'),
    warnings: [
      '#101 IfcLocalPlacement: its PlacementRelTo refers to #999, which the file does not ' +
        `have; imported without geometry: ${wallAndOpening}`,
    ],
    empty: ['South wall', 'Window opening'],
  },
  {
    name: 'a placement relative to something that is no placement',
    text: () =>
      small().replace('#101=IFCLOCALPLACEMENT(#41,#9);', '#101=IFCLOCALPLACEMENT(#200,#9);'),
    warnings: [
      '#101 IfcLocalPlacement: its PlacementRelTo refers to #200 IfcSlab, which is not a ' +
        `placement; imported without geometry: ${wallAndOpening}`,
    ],
    empty: ['South wall', 'Window opening'],
  },
  {
    name: 'a placement whose axes the file does not have',
    text: () =>
      small().replace('#101=IFCLOCALPLACEMENT(#41,#9);', '#101=IFCLOCALPLACEMENT(#41,#998);'),
    warnings: [
      '#101 IfcLocalPlacement: its RelativePlacement refers to #998, which the file does ' +
        `not have; imported without geometry: ${wallAndOpening}`,
    ],
    empty: ['South wall', 'Window opening'],
  },
  {
    name: 'a product placed by a placement the file does not have',
    text: () => small().replace("'South wall',$,$,#101,", "'South wall',$,$,#997,"),
    warnings: [
      '#100 IfcWall: its ObjectPlacement refers to #997, which the file does not have; ' +
        'imported without geometry',
    ],
    empty: ['South wall'],
  },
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
      assert.deepEqual(JSON.parse(r.stdout).warnings, c.warnings);
      const doc = JSON.parse(fs.readFileSync(path.join(dir, `p${k}.json`), 'utf8'));
      assert.equal(doc.elements.length, 5);
      assert.deepEqual(
        doc.elements.filter((e) => !e.components && e.type !== 'Mesh').map((e) => e.name),
        c.empty,
      );
      if (c.wall) assert.equal(doc.elements.find((e) => e.type === 'Wall').name, c.wall);
      guids.push(doc.elements.map((e) => e.guid));
    }
    assert.deepEqual(guids[0], guids[1], 'the same identifiers on every import');
    assert.equal(new Set(guids[0]).size, guids[0].length);
  });
}
