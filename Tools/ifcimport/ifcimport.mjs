#!/usr/bin/env node
// ifcimport: an IFC file (IFC2X3, IFC4) as a project of the simulator.
//   node Tools/ifcimport/ifcimport.mjs BUILDING.ifc PROJECT.json [--json] [--quiet]
// Prints what was imported per host element type (with the IFC classes behind each), the
// classes imported as "Other", elements without geometry and warnings; --json prints the same
// as one JSON line. Errors: "ifcimport: error: FILE: ..." on stderr, exit 1, nothing written.
import fs from 'node:fs';
import path from 'node:path';

import { readIfc } from './lib/read-ifc.mjs';
import { summarise, summaryText } from './lib/summary.mjs';
import { writeProject } from './lib/write-project.mjs';

function usage(message) {
  if (message) process.stderr.write(`ifcimport: ${message}\n`);
  process.stderr.write('usage: ifcimport BUILDING.ifc PROJECT.json [--json] [--quiet]\n');
  process.exit(2);
}

const files = [];
let json = false,
  quiet = false;
for (const a of process.argv.slice(2)) {
  if (a === '--json') json = true;
  else if (a === '--quiet') quiet = true;
  else if (a === '--help' || a === '-h') usage();
  else if (a.startsWith('--')) usage(`unknown option ${a}`);
  else files.push(a);
}
if (files.length !== 2) usage('needs BUILDING.ifc and PROJECT.json');
const [input, output] = files;
if (!output.endsWith('.json')) usage('the project file name ends in .json');

try {
  let bytes;
  try {
    bytes = fs.readFileSync(input);
  } catch (e) {
    throw new Error(`cannot read the file (${e.code ?? e.message})`, { cause: e });
  }
  const started = performance.now();
  const building = await readIfc(bytes);
  try {
    writeProject(building, output, path.basename(input));
  } catch (e) {
    throw new Error(`cannot write ${output} (${e.code ?? e.message})`, { cause: e });
  }
  const summary = summarise(building, input, output, performance.now() - started);
  if (json) process.stdout.write(`${JSON.stringify(summary)}\n`);
  else if (!quiet) process.stdout.write(summaryText(summary));
} catch (e) {
  // The import's own errors say what is wrong in words; anything else is a fault of the importer.
  const internal =
    !(e instanceof Error) || [TypeError, RangeError, ReferenceError].some((k) => e instanceof k);
  const what = internal
    ? `the importer failed unexpectedly (${e}); please report it with the file`
    : e.message;
  process.stderr.write(`ifcimport: error: ${input}: ${what}\n`);
  process.exitCode = 1;
}
