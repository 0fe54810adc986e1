// SPDX-License-Identifier: MIT
// encode(): every coding and stream form codes the sample page back to the
// same pixels; bad pages are refused; toRGBA paints 1 bits black and
// damaged rows in their own colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { init, decode, encode, toRGBA, FaxcodecError } from '../index.js';
import { firstDifferentRow } from './support/pbm.js';
import { SAMPLES } from './support/env.js';

await init();
const page = decode(fs.readFileSync(path.join(SAMPLES, 'fax-page.g4')));

test('every coding and form round-trips the sample page', () => {
  const forms = [
    [{ coding: 'g4' }, { coding: 'g4' }],
    [{ coding: 'g4', byteAligned: true }, { coding: 'g4', byteAligned: true }],
    [{ coding: 'g3-1d' }, { coding: 'g3-1d' }],
    [{ coding: 'g3-1d', eol: false, byteAligned: true }, { coding: 'g3-1d', eol: false, byteAligned: true }],
    [{ coding: 'g3-2d', k: 1 }, { coding: 'g3-2d' }],
    [{ coding: 'g3-2d', k: 4, lsb: true }, { coding: 'g3-2d', lsb: true }],
    [{ coding: 'mh-rle' }, { coding: 'mh-rle', byteAligned: true }],
    [{ coding: 'mh-rlew' }, { coding: 'mh-rlew', byteAligned: true }],
  ];
  for (const [how, back] of forms) {
    const stream = encode(page, how);
    assert.ok(stream instanceof Uint8Array && stream.length > 1000, JSON.stringify(how));
    const again = decode(stream, { width: page.width, lsb: false, ...back, height: page.height });
    assert.equal(firstDifferentRow(again, page), -1, JSON.stringify(how));
  }
  // The Group 4 stream is the sample's own bytes (our encoder made it).
  const sample = fs.readFileSync(path.join(SAMPLES, 'fax-page.g4'));
  assert.deepEqual(Buffer.from(encode(page, { coding: 'g4' })), sample);
  // blackIs1 false: the bits given are white where they are 1.
  const inverse = decode(encode(page, { coding: 'g4', blackIs1: false }), { coding: 'g4', width: page.width, lsb: false });
  assert.equal(inverse.data[0], 0xff & ~page.data[0]);
});

test('encode refuses pages it cannot code', () => {
  const cases = [
    [{ width: 0, height: 1, data: new Uint8Array(1) }, {}, TypeError],
    [{ width: 16, height: 2, data: new Uint8Array(3) }, {}, TypeError],
    [{ width: 16, height: 2, stride: 1, data: new Uint8Array(4) }, {}, TypeError],
    [{ width: 40000, height: 1, data: new Uint8Array(5000) }, {}, FaxcodecError],
    [page, { coding: 'g3-2d', k: 0 }, TypeError],
    [page, { coding: 'jbig' }, TypeError],
  ];
  for (const [p, o, type] of cases) assert.throws(() => encode(p, o), type, JSON.stringify(o));
});

test('toRGBA: 1 bits black, 0 bits white, damaged rows in their colours', () => {
  // 10 x 3: row 0 alternating from black, row 1 black, row 2 white.
  const tiny = { width: 10, height: 3, stride: 2, data: Uint8Array.from([0xaa, 0x80, 0xff, 0xc0, 0x00, 0x00]) };
  const rgba = toRGBA(tiny, { damaged: [[1, 2]], damagedBlack: [200, 0, 0, 255], damagedWhite: [255, 200, 200, 255] });
  const px = (x, y) => Array.from(rgba.subarray((y * 10 + x) * 4, (y * 10 + x) * 4 + 4));
  assert.equal(rgba.length, 10 * 3 * 4);
  for (let x = 0; x < 10; ++x) assert.deepEqual(px(x, 0), x % 2 === 0 ? [0, 0, 0, 255] : [255, 255, 255, 255], `x ${x}`);
  for (let x = 0; x < 10; ++x) assert.deepEqual(px(x, 1), [200, 0, 0, 255]);
  for (let x = 0; x < 10; ++x) assert.deepEqual(px(x, 2), [255, 255, 255, 255]);
  // The sample: as many black pixels as bits set.
  const all = toRGBA(page);
  let black = 0, bits = 0;
  for (let i = 0; i < all.length; i += 4) black += all[i] === 0 ? 1 : 0;
  for (const b of page.data) for (let v = b; v; v &= v - 1) ++bits;
  assert.equal(black, bits);
});
