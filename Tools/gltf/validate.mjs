#!/usr/bin/env node
// Runs the Khronos glTF-Validator (the pinned npm package gltf-validator) on .glb or .gltf files.
//
//   node Tools/gltf/validate.mjs [--quiet] FILE...
//
// For each file: one summary line, then every message (severity, code, JSON pointer, text).
// --quiet leaves out infos and hints. Exit status: 0 when no file has an error (warnings are
// printed and allowed), 1 when some file has errors, 2 when a file cannot be read or is not glTF
// at all, or the validator cannot be loaded.

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const severityNames = ['error', 'warning', 'info', 'hint'];

async function loadValidator() {
  // The package is installed at the repository root by scripts/bootstrap; fall back to the
  // usual module resolution from this file.
  const require = createRequire(import.meta.url);
  try {
    return require(path.join(repoRoot, 'node_modules', 'gltf-validator'));
  } catch {
    return require('gltf-validator');
  }
}

async function validateFile(validator, file, quiet) {
  let data;
  try {
    data = new Uint8Array(await readFile(file));
  } catch (err) {
    console.log(`${file}: cannot read: ${err.message}`);
    return 2;
  }
  let report;
  try {
    report = await validator.validateBytes(data, {
      uri: path.basename(file),
      maxIssues: 0,
      writeTimestamp: false,
      // Resources next to a .gltf file are checked too; a .glb carries its own.
      externalResourceFunction: (uri) =>
        readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))).then(
          (b) => new Uint8Array(b),
        ),
    });
  } catch (err) {
    console.log(`${file}: not validated: ${err}`);
    return 2;
  }
  const issues = report.issues;
  const version = report.validatorVersion || validator.version();
  console.log(
    `${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos, ` +
      `${issues.numHints} hints (glTF-Validator ${version}${issues.truncated ? ', truncated' : ''})`,
  );
  for (const m of issues.messages) {
    if (quiet && m.severity >= 2) continue;
    const where = m.pointer ? ` ${m.pointer}` : m.offset !== undefined ? ` @${m.offset}` : '';
    console.log(`  ${severityNames[m.severity] ?? m.severity} ${m.code}${where}: ${m.message}`);
  }
  return issues.numErrors > 0 ? 1 : 0;
}

const usage = `usage: node Tools/gltf/validate.mjs [--quiet] FILE...

Runs the Khronos glTF-Validator (the npm package gltf-validator, installed by scripts/bootstrap)
on each .glb or .gltf FILE: one summary line per file, then every message (severity, code, JSON
pointer, text). Exit status: 0 when no file has an error (warnings are allowed), 1 when some file
has errors, 2 when a file cannot be read or is not glTF at all, or the validator cannot be loaded.

Options:
  --quiet     leave out infos and hints
  -h, --help  this text

Example:
  node Tools/gltf/validate.mjs --quiet out/demo/home/Library/*/VantagefieldAI/Archicad/logs/last_model.glb`;

async function main() {
  const args = process.argv.slice(2);
  if (args.includes('--help') || args.includes('-h')) {
    console.log(usage);
    return 0;
  }
  const quiet = args.includes('--quiet');
  const files = args.filter((a) => a !== '--quiet');
  const unknown = files.find((a) => a.startsWith('-'));
  if (unknown || files.length === 0) {
    console.error(unknown ? `validate: unknown option ${unknown}\n${usage}` : usage);
    return 2;
  }
  let validator;
  try {
    validator = await loadValidator();
  } catch (err) {
    console.log(`cannot load gltf-validator (run scripts/bootstrap): ${err.message}`);
    return 2;
  }
  let status = 0;
  for (const file of files) status = Math.max(status, await validateFile(validator, file, quiet));
  return status;
}

process.exitCode = await main();
