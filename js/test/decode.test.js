// SPDX-License-Identifier: MIT
// decode() and probe(): the bundled samples against the command-line tool's
// pixels, the shared corpus against its expected images, options left out
// found by the probe, errors thrown with the library's sentence, damage
// reported (and its rows located) rather than thrown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { init, decode, probe, FaxcodecError } from '../index.js';
import { readPbm, firstDifferentRow, rowIsWhite } from './support/pbm.js';
import { SAMPLES, cliPath, corpusDir, need, readTsv, runCli } from './support/env.js';

await init();

const SAMPLE_CODINGS = ['g3-1d', 'g3-2d', 'g4'];
const sample = (coding) => fs.readFileSync(path.join(SAMPLES, `fax-page.${coding}`));

test('the samples decode to the pixels of the command-line tool', (t) => {
  if (!need(t, cliPath(), 'the faxcodec CLI (cmake --preset default)')) return;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'faxjs-'));
  try {
    for (const coding of SAMPLE_CODINGS) {
      const out = path.join(dir, `${coding}.pbm`);
      runCli(['decode', '--coding', coding, '--width', '1728', path.join(SAMPLES, `fax-page.${coding}`), '-o', out]);
      const expected = readPbm(fs.readFileSync(out));
      const page = decode(sample(coding), { coding, width: 1728 });
      assert.equal(page.width, expected.width, coding);
      assert.equal(page.height, expected.height, coding);
      assert.equal(firstDifferentRow(page, expected), -1, `${coding}: first differing row`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('options left out are probed: coding, width and fill order', () => {
  const reference = decode(sample('g4'), { coding: 'g4', width: 1728, lsb: false });
  for (const coding of SAMPLE_CODINGS) {
    const page = decode(sample(coding));
    assert.equal(page.options.coding, coding);
    assert.equal(page.options.width, 1728);
    assert.equal(page.options.lsb, false);
    assert.equal(page.probe.confidence, 'confirmed');
    assert.equal(firstDifferentRow(page, reference), -1, coding);
  }
  // A bit-reversed stream is found to be least significant bit first.
  const reversed = sample('g4').map((b) => Number.parseInt(b.toString(2).padStart(8, '0').split('').reverse().join(''), 2));
  const page = decode(reversed);
  assert.equal(page.options.lsb, true);
  assert.equal(firstDifferentRow(page, reference), -1);
  const p = probe(sample('g3-2d'));
  assert.deepEqual([p.coding, p.width, p.rows, p.lsb], ['g3-2d', 1728, 2292, false]);
  assert.match(p.message, /g3-2d/);
});

test('the report names the end marker and the bytes used', () => {
  const g4 = decode(sample('g4'));
  assert.equal(g4.report.endMarker, 'eofb');
  assert.equal(g4.report.rows, 2292);
  assert.equal(g4.report.damagedRows, 0);
  assert.equal(g4.report.firstDamage, null);
  assert.ok(g4.report.bytesUsed > 18000 && g4.report.bytesUsed <= sample('g4').length);
  assert.equal(decode(sample('g3-1d')).report.endMarker, 'rtc');
  // With a height asked for, the page has that many rows.
  assert.equal(decode(sample('g4'), { height: 100 }).height, 100);
});

test('bad input throws an Error with the library\'s sentence; bad options a TypeError', () => {
  const cases = [
    [() => decode(new Uint8Array(64)), FaxcodecError, /./],
    [() => decode(new Uint8Array(0), { coding: 'g4', width: 1728, lsb: false }), FaxcodecError, /no row|data/i],
    [() => decode(sample('g4'), { coding: 'g4', width: 40000, lsb: false }), FaxcodecError, /width|columns/i],
    [() => decode(sample('g4'), { coding: 'g5' }), TypeError, /coding must be one of/],
    [() => decode(sample('g4'), { width: 0 }), TypeError, /width/],
    [() => decode(sample('g4'), { width: 1.5 }), TypeError, /width/],
    [() => decode(sample('g4'), { damage: 'ignore' }), TypeError, /damage/],
    [() => decode(sample('g4'), { lsb: 'yes' }), TypeError, /lsb/],
    [() => decode('not bytes'), TypeError, /Uint8Array/],
  ];
  for (const [call, type, message] of cases) {
    assert.throws(call, (e) => e instanceof type && message.test(e.message), String(call));
  }
  try {
    decode(new Uint8Array(64));
  } catch (e) {
    assert.equal(e.status, -15); // FAXCODEC_E_NOT_RECOGNISED, with the probe's reason
  }
});

// The G3 1-D sample with bytes spoiled in its middle: a few rows damaged.
function damagedG3() {
  const bytes = Uint8Array.from(sample('g3-1d'));
  for (const at of [9000, 15000, 15001, 22000, 26000, 30000, 30001, 30002, 36000]) bytes[at] ^= 0x5a;
  return bytes;
}

test('damage is in the report, not thrown, and its rows are located', () => {
  const clean = decode(sample('g3-1d'));
  const opts = { coding: 'g3-1d', width: 1728, lsb: false };
  // Stop (the default): the page ends at the first damaged row.
  const stopped = decode(damagedG3(), opts);
  assert.equal(stopped.report.stoppedByDamage, true);
  assert.ok(stopped.height < clean.height);
  // (The damaged row itself may be delivered: its damage shows at the next
  // row's EOL.)
  const first = stopped.report.firstDamage.row;
  assert.ok(first >= stopped.height - 1 && first <= stopped.height, `first damage ${first}, ${stopped.height} rows`);
  assert.equal(firstDifferentRow({ ...stopped, height: first }, { ...clean, height: first }), -1);
  assert.match(stopped.report.message, /./);
  // Stop with the height known: the rows from the damage on are marked.
  const tall = decode(damagedG3(), { ...opts, height: clean.height });
  assert.deepEqual(tall.report.damagedRanges, [[first, clean.height]]);
  // Resync: every damaged row is replaced by white. The rows listed start at
  // the first damage, hold at least the count and at most two rows for each
  // (a row's damage may be seen only at the next row's EOL); every row that
  // lost its ink to the replacement is among them.
  const page = decode(damagedG3(), { ...opts, damage: 'resync', badRows: 'white' });
  const r = page.report;
  assert.equal(r.stoppedByDamage, false);
  assert.ok(r.damagedRows >= 3, `damaged rows ${r.damagedRows}`);
  const rows = r.damagedRanges.flatMap(([a, b]) => Array.from({ length: b - a }, (_, i) => a + i));
  assert.equal(rows[0], r.firstDamage.row);
  assert.ok(rows.length >= r.damagedRows && rows.length <= 2 * r.damagedRows, `${rows.length} rows listed`);
  const listed = new Set(rows);
  let blanked = 0;
  for (let y = 0; y < page.height; ++y) {
    if (rowIsWhite(page, y) && !rowIsWhite(clean, y)) {
      ++blanked;
      assert.ok(listed.has(y), `row ${y} was replaced but is not listed damaged`);
    }
  }
  assert.ok(blanked >= 3, `only ${blanked} rows lost their ink`);
  // Rows not listed, in front of the first damage, match the clean page.
  assert.equal(firstDifferentRow({ ...page, height: r.firstDamage.row }, { ...clean, height: r.firstDamage.row }), -1);
});

test('the corpus: each case decodes to its expected image, or is reported damaged', (t) => {
  const dir = corpusDir();
  if (!need(t, dir, 'the shared corpus (../shared/corpus or FAXCODEC_CORPUS_DIR)')) return;
  const segments = new Map();
  for (const s of readTsv(path.join(dir, 'SEGMENTS.tsv'))) {
    if (!segments.has(s.name)) segments.set(s.name, []);
    segments.get(s.name).push(s);
  }
  const counts = { exact: 0, damaged: 0, unsettled: 0 };
  const failures = [];
  for (const c of readTsv(path.join(dir, 'MANIFEST.tsv'))) {
    const expected = readPbm(fs.readFileSync(path.join(dir, c.expected_pbm)));
    const stream = fs.readFileSync(path.join(dir, c.stream_file));
    const stride = (expected.width + 7) >> 3;
    const page = { width: expected.width, height: expected.height, stride, data: new Uint8Array(stride * expected.height) };
    let firstDamaged = -1;
    for (const s of segments.get(c.name)) {
      const at = Number(s.offset_in_stream_file);
      const seg = decode(stream.subarray(at, at + Number(s.length)), {
        coding: c.coding, width: Number(s.coded_width), height: Number(s.coded_rows), lsb: c.fill_order === 'lsb',
        byteAligned: c.byte_aligned_rows === '1' || c.coding === 'mh-rle', eol: c.coding === 'g4' || c.eol_present === '1',
        locateDamage: false,
      });
      if (seg.report.firstDamage) {
        const row = Number(s.y0) + seg.report.firstDamage.row;
        if (firstDamaged < 0 || row < firstDamaged) firstDamaged = row;
      }
      const x0 = Number(s.x0), y0 = Number(s.y0);
      for (let y = 0; y < seg.height && y0 + y < page.height; ++y) {
        for (let x = 0; x < seg.width && x0 + x < page.width; ++x) {
          if ((seg.data[y * seg.stride + (x >> 3)] >> (7 - (x & 7))) & 1) {
            page.data[(y0 + y) * stride + ((x0 + x) >> 3)] |= 0x80 >> ((x0 + x) & 7);
          }
        }
      }
    }
    const bad = firstDifferentRow(page, expected);
    if (bad < 0) ++counts.exact;
    else if (firstDamaged >= 0 && bad >= firstDamaged) ++counts.damaged;
    else if (c.status === 'single') ++counts.unsettled;
    else failures.push(`${c.name}: row ${bad} differs (first damaged row ${firstDamaged})`);
  }
  t.diagnostic(`corpus: ${JSON.stringify(counts)}`);
  assert.deepEqual(failures, []);
  assert.ok(counts.exact > 100, `only ${counts.exact} exact`);
});
