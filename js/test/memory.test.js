// SPDX-License-Identifier: MIT
// Every call gives back what it took from the wasm heap: 1,000 page decodes
// (and encodes, TIFF reads and failing calls) leave the allocator's bytes in
// use where they were, and the heap stops growing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { init, decode, encode, probe, readTiff, heapInUse, heapSize } from '../index.js';
import { SAMPLES } from './support/env.js';
import { writeTiff } from './support/tiff_writer.js';

await init();
const g4 = fs.readFileSync(path.join(SAMPLES, 'fax-page.g4'));
const g3 = fs.readFileSync(path.join(SAMPLES, 'fax-page.g3-2d'));

test('1,000 decodes leave the heap as they found it', () => {
  decode(g4);
  const before = heapInUse();
  const size = heapSize();
  for (let i = 0; i < 1000; ++i) {
    const page = decode(i % 2 ? g4 : g3);
    assert.equal(page.height, 2292);
    assert.equal(heapInUse(), before, `after decode ${i}`);
  }
  assert.equal(heapSize(), size, 'the heap grew');
});

test('failing calls, encodes, probes and TIFF reads free everything too', () => {
  const page = decode(g4);
  const tiff = writeTiff([{ width: 1728, height: 2292, compression: 4, segments: [g4] }]);
  const before = heapInUse();
  const calls = [
    () => decode(new Uint8Array(100)),
    () => decode(g4, { coding: 'g4', width: 40000, lsb: false }),
    () => decode(g4.subarray(0, 5000), { coding: 'g4', width: 1728, lsb: false, height: 2292 }),
    () => encode(page, { coding: 'g3-2d' }),
    () => encode({ width: 40000, height: 1, data: new Uint8Array(5000) }),
    () => probe(g3),
    () => probe(new Uint8Array(10)),
    () => readTiff(tiff),
  ];
  for (const call of calls) {
    for (let i = 0; i < 20; ++i) {
      try {
        call();
      } catch {
        // the failures are the point; what matters is the heap
      }
      assert.equal(heapInUse(), before, String(call));
    }
  }
});
