// IFC GlobalIds: 22 characters of a 64-letter alphabet carrying 128 bits (the first character
// only 2), turned into the host's identifier text.
const kAlphabet = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$';
const kValue = new Map([...kAlphabet].map((c, i) => [c, i]));

// The 32 hex digits of a GlobalId, or null when the text is not one.
function globalIdHex(text) {
  if (typeof text !== 'string' || text.length !== 22) return null;
  let bits = 0n;
  for (const c of text) {
    const v = kValue.get(c);
    if (v === undefined) return null;
    bits = (bits << 6n) | BigInt(v);
  }
  if (bits >> 128n) return null; // the first character is 0..3
  return bits.toString(16).toUpperCase().padStart(32, '0');
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", or null.
export function guidFromGlobalId(text) {
  const h = globalIdHex(text);
  if (!h) return null;
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// A stable identifier for an element whose GlobalId is missing, malformed or taken: derived from
// the file's text of the id and the entity number, so a re-import gives the same one.
export function derivedGuid(seed) {
  let h1 = 0xcbf29ce484222325n,
    h2 = 0x84222325cbf29ce4n;
  const mask = (1n << 64n) - 1n;
  for (const c of Buffer.from(seed, 'utf8')) {
    h1 = ((h1 ^ BigInt(c)) * 0x100000001b3n) & mask;
    h2 = ((h2 ^ BigInt(c)) * 0x1000193n + 0x9e3779b97f4a7c15n) & mask;
  }
  const h = (h1.toString(16).padStart(16, '0') + h2.toString(16).padStart(16, '0')).toUpperCase();
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
