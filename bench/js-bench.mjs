// SPDX-License-Identifier: MIT
// The JavaScript package against utif2 (npm, pinned in js/package-lock.json)
// on the same TIFFs in one Node process, and against our native C API
// (build/default/python/api_decode) on the same streams. Pixels are compared
// first; then each decoder's best and median time per page are printed with
// the ratios. Pages: "text" is the bundled sample page; "dense" is
// build/bench-pages/dense-text.pbm when bench/make-pages.sh has made it,
// else an ordered-dither picture made here (a stand-in, named as such).
//
//   node bench/js-bench.mjs [iterations]        (after make js)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import UTIF from '../js/node_modules/utif2/UTIF.js';
import { init, decode, encode, readTiff } from '../js/index.js';
import { writeTiff } from '../js/test/support/tiff_writer.js';
import { readPbm } from '../js/test/support/pbm.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const N = Number(process.argv[2] ?? 30);
const NATIVE = path.join(ROOT, 'build/default/python/api_decode');

// An ordered-dither page (8x8 Bayer) of a smooth picture: runs of one to a
// few pixels on every row, as halftoned photographs give.
function ditherPage(width, height) {
  const bayer = [0, 32, 8, 40, 2, 34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4, 36, 14, 46, 6, 38, 60, 28, 52, 20,
    62, 30, 54, 22, 3, 35, 11, 43, 1, 33, 9, 41, 51, 19, 59, 27, 49, 17, 57, 25, 15, 47, 7, 39, 13, 45, 5, 37, 63, 31, 55, 23, 61, 29, 53, 21];
  const stride = (width + 7) >> 3;
  const data = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const v = 32 + 30 * Math.sin(x / 97) * Math.cos(y / 131);
      if (v > bayer[(y & 7) * 8 + (x & 7)]) data[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { width, height, stride, data };
}

function pages() {
  const text = decode(fs.readFileSync(path.join(ROOT, 'samples/fax-page.g4')));
  const denseFile = path.join(ROOT, 'build/bench-pages/dense-text.pbm');
  const dense = fs.existsSync(denseFile)
    ? { name: 'dense (dense-text.pbm)', page: readPbm(fs.readFileSync(denseFile)) }
    : { name: 'dense (ordered dither, made here)', page: ditherPage(1728, 2200) };
  return [{ name: 'text (sample page)', page: text }, dense];
}

// (A decoder that takes over a fifth of a second a page is timed 3 times.)
function time(fn) {
  const s0 = process.hrtime.bigint();
  fn();
  const runs = Number(process.hrtime.bigint() - s0) / 1e6 > 200 ? Math.min(N, 3) : N;
  const t = [];
  for (let i = 0; i < runs; ++i) {
    const s = process.hrtime.bigint();
    fn();
    t.push(Number(process.hrtime.bigint() - s) / 1e6);
  }
  t.sort((a, b) => a - b);
  return { best: t[0], median: t[t.length >> 1] };
}

function native(stream, coding, width) {
  if (!fs.existsSync(NATIVE)) return null;
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'faxbench-')), `page.${coding}`);
  fs.writeFileSync(file, stream);
  const out = execFileSync(NATIVE, [file, coding, String(width), String(N)], { encoding: 'utf8' });
  fs.rmSync(path.dirname(file), { recursive: true });
  const m = /best ([\d.]+) median ([\d.]+)/.exec(out);
  return { best: Number(m[1]), median: Number(m[2]) };
}

const fmt = (t) => `${t.best.toFixed(2)} / ${t.median.toFixed(2)} ms`;

await init();
console.log(`faxcodec JS vs utif2 ${JSON.parse(fs.readFileSync(path.join(ROOT, 'js/node_modules/utif2/package.json'))).version}` +
  ` and the native C API; Node ${process.version}; best / median of ${N}`);
let failed = false;
for (const { name, page } of pages()) {
  for (const coding of ['g4', 'g3-2d']) {
    const stream = encode(page, { coding, k: 4 });
    const tiff = writeTiff([{ width: page.width, height: page.height, compression: coding === 'g4' ? 4 : 3,
      t4Options: coding === 'g4' ? undefined : 1, segments: [stream] }]);
    const ours = readTiff(tiff)[0];
    const ifd = UTIF.decode(tiff.buffer)[0];
    UTIF.decodeImage(tiff.buffer, ifd);
    const same = Buffer.compare(Buffer.from(ours.data), Buffer.from(ifd.data.subarray(0, ours.data.length))) === 0;
    if (!same) {
      console.log(`${name} ${coding}: utif2's pixels differ from ours; not timed`);
      failed = true;
      continue;
    }
    const tOurs = time(() => readTiff(tiff));
    const tUtif = time(() => { const d = UTIF.decode(tiff.buffer)[0]; UTIF.decodeImage(tiff.buffer, d); });
    const tRaw = time(() => decode(stream, { coding, width: page.width, lsb: false, locateDamage: false }));
    const tC = native(stream, coding, page.width);
    console.log(`${name}, ${coding} (${stream.length} bytes), same pixels: ours ${fmt(tOurs)}, utif2 ${fmt(tUtif)}` +
      ` -> ${(tUtif.median / tOurs.median).toFixed(2)}x utif2; raw decode ${fmt(tRaw)}` +
      (tC ? `, native C API ${fmt(tC)} -> ${(tRaw.median / tC.median).toFixed(2)}x native` : ', native C API not built'));
  }
}
process.exitCode = failed ? 1 : 0;
