// The frame of an ISO 10303-21 (STEP) file, checked before web-ifc sees it: web-ifc reads a
// truncated file without complaint (or aborts inside its module), so a cut-off download would
// otherwise import as a silently partial building.
const kSchemas = /^(IFC2X3|IFC4|IFC4X3(_[A-Z0-9_]+)?)$/;

// Returns the schema name ("IFC2X3", "IFC4", ...) or throws an Error with the reason.
export function checkStepEnvelope(bytes) {
  if (bytes.length === 0) throw new Error('empty file');
  const head = bytes.subarray(0, Math.min(bytes.length, 64 * 1024)).toString('latin1');
  const start = head.replace(/^\uFEFF?\s*/, '');
  if (!start.startsWith('ISO-10303-21;'))
    throw new Error('not an IFC file (it does not begin with "ISO-10303-21;")');
  const schema = /FILE_SCHEMA\s*\(\s*\(\s*'([^']*)'/i.exec(head);
  if (!schema) throw new Error('no FILE_SCHEMA in the header');
  const name = schema[1].toUpperCase();
  if (!kSchemas.test(name))
    throw new Error(`unsupported schema '${schema[1]}' (IFC2X3 and IFC4 are read)`);
  const tail = bytes.subarray(Math.max(0, bytes.length - 4096)).toString('latin1');
  if (!/END-ISO-10303-21;\s*$/.test(tail))
    throw new Error('truncated: the file does not end with "END-ISO-10303-21;"');
  if (!/ENDSEC;\s*END-ISO-10303-21;\s*$/.test(tail))
    throw new Error('truncated: no "ENDSEC;" closes the DATA section');
  return name.startsWith('IFC4X3') ? 'IFC4X3' : name;
}
