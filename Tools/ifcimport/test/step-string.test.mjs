// A STEP string cut to a budget ends between its units: never inside a doubled quote, an escape
// or a UTF-8 character, and a \X2\ or \X4\ group that does not fit keeps what fits, closed.
import assert from 'node:assert/strict';
import test from 'node:test';

import { cutStepString } from '../lib/step-string.mjs';

const kCases = [
  { name: 'plain text', text: 'abcdef', budget: 4, kept: 'abcd' },
  { name: 'a doubled quote across the cut', text: "abc''d", budget: 4, kept: 'abc' },
  { name: 'an escaped backslash across the cut', text: 'abc\\\\d', budget: 4, kept: 'abc' },
  { name: '\\X\\hh across the cut', text: 'ab\\X\\E9c', budget: 5, kept: 'ab' },
  { name: '\\S\\c whole', text: 'ab\\S\\ic', budget: 6, kept: 'ab\\S\\i' },
  { name: 'a code page switch across the cut', text: 'ab\\PA\\c', budget: 4, kept: 'ab' },
  {
    name: 'a \\X2\\ group that fits in part',
    text: 'ab\\X2\\00E900E900E9\\X0\\c',
    budget: 18,
    kept: 'ab\\X2\\00E900E9\\X0\\',
  },
  {
    name: 'a \\X2\\ group without room for one character',
    text: 'ab\\X2\\00E9\\X0\\c',
    budget: 11,
    kept: 'ab',
  },
  {
    name: 'a \\X4\\ group that fits in part',
    text: 'a\\X4\\0001F6000001F600\\X0\\',
    budget: 17,
    kept: 'a\\X4\\0001F600\\X0\\',
  },
  {
    name: 'a whole \\X2\\ group',
    text: 'ab\\X2\\00E9\\X0\\c',
    budget: 14,
    kept: 'ab\\X2\\00E9\\X0\\',
  },
  {
    name: 'a UTF-8 character across the cut',
    text: Buffer.from('ab\u20ac', 'utf8'),
    budget: 4,
    kept: 'ab',
  },
  { name: 'nothing to cut', text: 'abc', budget: 10, kept: 'abc' },
];

test('a STEP string is cut between its units', () => {
  for (const c of kCases) {
    const text = Buffer.isBuffer(c.text) ? c.text : Buffer.from(c.text, 'latin1');
    const kept = cutStepString(text, c.budget);
    assert.equal(kept.toString('latin1'), Buffer.from(c.kept, 'latin1').toString('latin1'), c.name);
    assert.ok(kept.length <= c.budget, `${c.name}: ${kept.length} bytes`);
  }
});
