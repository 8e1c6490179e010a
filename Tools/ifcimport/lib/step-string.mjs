// Shortening the contents of a STEP string (between its quotes) without cutting through a
// doubled quote, an escape (\\, \S\c, \PA\, \X\hh, \X2\...\X0\, \X4\...\X0\) or a UTF-8
// character, so what is kept still reads as the start of the same text.

// The longest start of `content` (a Buffer) of at most `budget` bytes that ends between units.
export function cutStepString(content, budget) {
  const b = content;
  let at = 0;
  for (;;) {
    const unit = unitLength(b, at);
    if (unit === 0 || at + unit > budget) break;
    at += unit;
  }
  const open = groupAt(b, at);
  if (open === 0) return b.subarray(0, at);
  // A \X2\ or \X4\ group that does not fit whole: keep as many of its characters as fit, closed.
  const digits = b[at + 2] === 0x32 ? 4 : 8;
  const room = Math.floor((budget - at - 8) / digits) * digits;
  if (room <= 0) return b.subarray(0, at);
  return Buffer.concat([b.subarray(0, at + 4 + room), Buffer.from('\\X0\\', 'latin1')]);
}

function unitLength(b, i) {
  if (i >= b.length) return 0;
  const c = b[i];
  if (c === 0x27) return 2; // ''
  if (c === 0x5c) {
    const d = b[i + 1],
      e = b[i + 2];
    if (d === 0x5c) return 2;
    if (d === 0x58 && e === 0x5c) return 5; // \X\hh
    if (d === 0x53 && e === 0x5c) return 4; // \S\c
    if (d === 0x50 && b[i + 3] === 0x5c) return 4; // \PA\
    if (groupAt(b, i)) {
      const close = b.indexOf('\\X0\\', i + 4, 'latin1');
      return close < 0 ? b.length - i : close + 4 - i;
    }
    return 1;
  }
  if (c >= 0xf0 && c <= 0xf7) return 4;
  if (c >= 0xe0) return c <= 0xef ? 3 : 1;
  if (c >= 0xc0) return 2;
  return 1;
}

// 4 where a \X2\ or \X4\ group opens at i, else 0.
function groupAt(b, i) {
  return b[i] === 0x5c &&
    b[i + 1] === 0x58 &&
    (b[i + 2] === 0x32 || b[i + 2] === 0x34) &&
    b[i + 3] === 0x5c
    ? 4
    : 0;
}
