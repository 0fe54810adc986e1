// SPDX-License-Identifier: MIT
// readTiff(): every page of a CCITT TIFF, in the forms TIFF allows (strips,
// tiles, several pages, either fill order and photometric, either byte
// order), against the page the strips were coded from; files made by
// libtiff's tiffcp and our CLI against the CLI's own decoding; and files
// that break the format refused with a TiffError that says why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { init, decode, encode, readTiff, TiffError } from '../index.js';
import { firstDifferentRow, inverted, readPbm, writePbm } from './support/pbm.js';
import { SAMPLES, cliPath, need, runCli, tool } from './support/env.js';
import { bitReversed, crop, writeTiff } from './support/tiff_writer.js';

await init();
const page = decode(fs.readFileSync(path.join(SAMPLES, 'fax-page.g4')));
// A smaller second page: the top of the first, 1000 columns wide.
const small = crop(page, 0, 0, 1000, 700);

const COMPRESSION = { 'g3-1d': 3, 'g3-2d': 3, g4: 4, 'mh-rle': 2, 'mh-rlew': 32771 };

// A page of the TIFF writer: `p` coded in strips of `rows` rows or in tiles.
function tiffPage(p, { coding = 'g4', rows, tile, lsb = false, minIsBlack = false } = {}) {
  const source = minIsBlack ? inverted(p) : p;
  const code = (part) => {
    const s = encode(part, { coding, k: 4 });
    return lsb ? bitReversed(s) : s;
  };
  const segments = [];
  if (tile) {
    for (let y = 0; y < p.height; y += tile[1]) {
      for (let x = 0; x < p.width; x += tile[0]) segments.push(code(crop(source, x, y, tile[0], tile[1])));
    }
  } else {
    const per = rows ?? p.height;
    for (let y = 0; y < p.height; y += per) segments.push(code(crop(source, 0, y, p.width, Math.min(per, p.height - y))));
  }
  return {
    width: p.width, height: p.height, compression: COMPRESSION[coding], segments, rowsPerStrip: rows, tile,
    fillOrder: lsb ? 2 : 1, photometric: minIsBlack ? 1 : 0, t4Options: coding === 'g3-2d' ? 1 : undefined,
  };
}

test('strips, tiles, pages, fill orders, photometrics and byte orders', () => {
  const cases = [
    ['one G4 strip', [tiffPage(page)], {}],
    ['G4 strips of 100 rows', [tiffPage(page, { rows: 100 })], {}],
    ['G3 1-D strips, big-endian', [tiffPage(page, { coding: 'g3-1d', rows: 500 })], { bigEndian: true }],
    ['G3 2-D, LSB first', [tiffPage(page, { coding: 'g3-2d', rows: 300, lsb: true })], {}],
    ['MH-RLE and MH-RLEW', [tiffPage(small, { coding: 'mh-rle' }), tiffPage(small, { coding: 'mh-rlew', rows: 64 })], {}],
    ['G4 tiles 256 x 256 (cropped at the edges)', [tiffPage(page, { tile: [256, 256] })], {}],
    ['G3 tiles 512 x 128, LSB first', [tiffPage(small, { coding: 'g3-1d', tile: [512, 128], lsb: true })], {}],
    ['MinIsBlack', [tiffPage(page, { rows: 400, minIsBlack: true })], {}],
    ['three pages of two sizes', [tiffPage(page), tiffPage(small, { coding: 'g3-2d' }), tiffPage(page, { rows: 50 })], { bigEndian: true }],
  ];
  for (const [name, pages, how] of cases) {
    const got = readTiff(writeTiff(pages, how));
    assert.equal(got.length, pages.length, name);
    got.forEach((g, i) => {
      const want = pages[i].width === page.width ? page : small;
      assert.equal(g.width, want.width, name);
      assert.equal(g.height, want.height, name);
      assert.equal(firstDifferentRow(g, want), -1, `${name}: page ${i + 1}`);
      assert.equal(g.report.damagedRows, 0, name);
      assert.deepEqual(g.resolution, { x: 204, y: 196, unit: 'inch' }, name);
      assert.equal(g.report.segments.length, pages[i].segments.length, name);
    });
  }
});

test('a damaged strip is reported in page rows, the other strips decode', () => {
  const p = tiffPage(page, { coding: 'g3-1d', rows: 500 });
  const spoilt = Uint8Array.from(p.segments[2]);
  spoilt[spoilt.length >> 1] ^= 0xff;
  p.segments[2] = spoilt;
  const [g] = readTiff(writeTiff([p]), { damage: 'resync' });
  assert.ok(g.report.damagedRows >= 1);
  assert.equal(g.report.firstDamage.segment, 2);
  assert.ok(g.report.firstDamage.row >= 1000 && g.report.firstDamage.row < 1500, `row ${g.report.firstDamage.row}`);
  assert.ok(g.report.damagedRanges.every(([a, b]) => a >= 1000 && b <= 1500));
  // Strips before and after the damaged one are whole.
  assert.equal(firstDifferentRow({ ...g, height: 1000 }, { ...page, height: 1000 }), -1);
  const tail = (x) => ({ ...x, height: x.height - 1500, data: x.data.subarray(1500 * x.stride) });
  assert.equal(firstDifferentRow(tail(g), tail(page)), -1);
});

test('files made by libtiff and our CLI read as the CLI decodes them', (t) => {
  if (!need(t, cliPath(), 'the faxcodec CLI (cmake --preset default)')) return;
  if (!need(t, tool('tiffcp'), 'tiffcp (libtiff-tools)')) return;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'faxjs-tiff-'));
  try {
    const pbm = path.join(dir, 'page.pbm');
    fs.writeFileSync(pbm, writePbm(page));
    fs.writeFileSync(path.join(dir, 'small.pbm'), writePbm(small));
    runCli(['encode', '--coding', 'g4', pbm, '-o', path.join(dir, 'ours.tif')]);
    runCli(['encode', '--coding', 'g3-2d', path.join(dir, 'small.pbm'), '-o', path.join(dir, 'small.tif')]);
    const made = {
      'ours.tif': [],
      'tiled.tif': ['-c', 'g4', '-t', '-w', '256', '-l', '128', 'ours.tif'],
      'lsb-g3.tif': ['-c', 'g3:2d', '-f', 'lsb2msb', '-r', '64', 'ours.tif'],
      'pages.tif': ['-c', 'g4', 'ours.tif', 'small.tif'],
    };
    for (const [name, args] of Object.entries(made)) {
      if (args.length) execFileSync('tiffcp', [...args, name], { cwd: dir });
      const pages = readTiff(fs.readFileSync(path.join(dir, name)));
      pages.forEach((g, i) => {
        const out = path.join(dir, `${name}-${i + 1}.pbm`);
        runCli(['decode', '--page', String(i + 1), path.join(dir, name), '-o', out]);
        const want = readPbm(fs.readFileSync(out));
        assert.equal(firstDifferentRow(g, want), -1, `${name} page ${i + 1}`);
      });
      assert.equal(pages.length, name === 'pages.tif' ? 2 : 1, name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('files that break the format give a TiffError that says why', () => {
  const good = writeTiff([tiffPage(small)]);
  const edit = (fn) => {
    const b = Uint8Array.from(good);
    fn(b, new DataView(b.buffer));
    return b;
  };
  const cases = [
    [new Uint8Array(4), /shorter than a TIFF header/],
    [Uint8Array.from([0x42, 0x4d, 42, 0, 8, 0, 0, 0]), /byte-order mark/],
    [Uint8Array.from([0x49, 0x49, 43, 0, 8, 0, 0, 0]), /BigTIFF/],
    [edit((b, v) => v.setUint32(4, b.length + 100, true)), /outside the file/],
    [edit((b, v) => v.setUint32(4, 0, true)), /no image directory/],
    [edit((b, v) => { const d = v.getUint32(4, true); v.setUint32(d + 2 + 12 * v.getUint16(d, true), d, true); }), /loops back/],
    [writeTiff([{ ...tiffPage(small), compression: 5 }]), /compression 5 is not a CCITT coding/],
    [writeTiff([{ ...tiffPage(small), segments: [] }]), /strip/],
  ];
  for (const [bytes, message] of cases) {
    assert.throws(() => readTiff(bytes), (e) => e instanceof TiffError && message.test(e.message), String(message));
  }
  // A strip whose bytes run past the end of the file.
  const cut = good.subarray(0, 200);
  assert.throws(() => readTiff(cut), TiffError);
});
