// SPDX-License-Identifier: MIT
// readTiff(): every page of a CCITT TIFF (compression 2, 3, 4 or 32771;
// strips or tiles; either fill order; MinIsWhite or MinIsBlack) decoded
// into one packed bitmap per page, with the pages' resolutions and one
// report per page gathered from its strips or tiles. TIFF restarts the
// coding in every strip and tile, so each is decoded on its own.
import { decode } from './decode.js';
import { readDirectories, TiffError } from './tiff_directory.js';

export { TiffError };

const TAG = {
  width: 256, length: 257, bitsPerSample: 258, compression: 259, photometric: 262, fillOrder: 266,
  stripOffsets: 273, samplesPerPixel: 277, rowsPerStrip: 278, stripByteCounts: 279, xResolution: 282,
  yResolution: 283, t4Options: 292, resolutionUnit: 296, t6Options: 293, tileWidth: 322, tileLength: 323,
  tileOffsets: 324, tileByteCounts: 325,
};
const CODING_OF = { 2: 'mh-rle', 3: 'g3-1d', 4: 'g4', 32771: 'mh-rlew' };
const UNITS = { 1: 'none', 2: 'inch', 3: 'cm' };

function one(tags, tag, fallback) {
  const v = tags.get(tag);
  return v && v.length ? v[0] : fallback;
}

function rational(tags, tag) {
  const v = one(tags, tag, null);
  if (!v) return null;
  return v[1] ? v[0] / v[1] : null;
}

// The coding of a page and the stream form around it.
function formOf(tags, index) {
  const compression = one(tags, TAG.compression, 1);
  let coding = CODING_OF[compression];
  if (!coding) throw new TiffError(`page ${index + 1}: compression ${compression} is not a CCITT coding`);
  const t4 = one(tags, TAG.t4Options, 0);
  if (compression === 3 && t4 & 1) coding = 'g3-2d';
  if ((compression === 3 && t4 & 2) || (compression === 4 && one(tags, TAG.t6Options, 0) & 2)) {
    throw new TiffError(`page ${index + 1}: uncompressed mode is asked for in T4/T6Options, which is not read`);
  }
  const bps = one(tags, TAG.bitsPerSample, 1);
  const spp = one(tags, TAG.samplesPerPixel, 1);
  if (bps !== 1 || spp !== 1) throw new TiffError(`page ${index + 1}: ${spp} sample(s) of ${bps} bits, not 1-bit`);
  return {
    coding,
    lsb: one(tags, TAG.fillOrder, 1) === 2,
    // MinIsBlack (1): the code's white runs are the picture's black.
    blackIs1: one(tags, TAG.photometric, 0) !== 1,
    photometric: one(tags, TAG.photometric, 0) === 1 ? 'min-is-black' : 'min-is-white',
  };
}

// The page's segments: where each strip or tile sits and how big it is coded.
function segmentsOf(tags, width, height, index) {
  const tiled = tags.has(TAG.tileOffsets);
  const offsets = tags.get(tiled ? TAG.tileOffsets : TAG.stripOffsets);
  const counts = tags.get(tiled ? TAG.tileByteCounts : TAG.stripByteCounts);
  if (!offsets || !counts || counts.length < offsets.length) {
    throw new TiffError(`page ${index + 1}: no ${tiled ? 'tile' : 'strip'} offsets and byte counts`);
  }
  const out = [];
  if (tiled) {
    const tw = one(tags, TAG.tileWidth, 0);
    const th = one(tags, TAG.tileLength, 0);
    if (tw < 1 || th < 1 || tw % 8) throw new TiffError(`page ${index + 1}: tile size ${tw} x ${th} is not usable`);
    const across = Math.ceil(width / tw);
    const down = Math.ceil(height / th);
    if (offsets.length < across * down) throw new TiffError(`page ${index + 1}: ${offsets.length} tiles, not ${across * down}`);
    for (let i = 0; i < across * down; ++i) {
      out.push({ offset: offsets[i], size: counts[i], x0: (i % across) * tw, y0: Math.floor(i / across) * th,
        width: tw, rows: th });
    }
  } else {
    const per = Math.min(one(tags, TAG.rowsPerStrip, height) || height, height);
    const strips = Math.ceil(height / per);
    if (offsets.length < strips) throw new TiffError(`page ${index + 1}: ${offsets.length} strips, not ${strips}`);
    for (let i = 0; i < strips; ++i) {
      out.push({ offset: offsets[i], size: counts[i], x0: 0, y0: i * per, width, rows: Math.min(per, height - i * per) });
    }
  }
  return out;
}

// Copies a decoded segment into the page, cropped to it. Strips are as wide
// as the page; tiles start on a byte (their width is a multiple of 8).
function place(page, seg, got) {
  const x0b = seg.x0 >> 3;
  const bytes = Math.min(got.stride, page.stride - x0b);
  const rows = Math.min(got.height, page.height - seg.y0);
  for (let y = 0; y < rows; ++y) {
    const from = y * got.stride;
    page.data.set(got.data.subarray(from, from + bytes), (seg.y0 + y) * page.stride + x0b);
  }
  const spare = page.width & 7;
  if (spare && seg.x0 + seg.width > page.width) {
    const mask = (0xff << (8 - spare)) & 0xff;
    for (let y = 0; y < rows; ++y) page.data[(seg.y0 + y) * page.stride + page.stride - 1] &= mask;
  }
}

function emptyReport() {
  return { rows: 0, damagedRows: 0, longestDamagedRun: 0, firstDamage: null, stoppedByDamage: false,
    damagedRanges: [], damageLocated: true, segments: [] };
}

// The page's report from its segments': counts added, the first damage in
// page rows, the damaged ranges moved to the segment's rows.
function addSegment(report, seg, got, index) {
  const r = got.report;
  report.rows += Math.min(r.rows, seg.rows);
  report.damagedRows += r.damagedRows;
  report.longestDamagedRun = Math.max(report.longestDamagedRun, r.longestDamagedRun);
  report.stoppedByDamage ||= r.stoppedByDamage;
  report.damageLocated &&= r.damageLocated;
  if (r.firstDamage) {
    const row = seg.y0 + r.firstDamage.row;
    if (!report.firstDamage || row < report.firstDamage.row) {
      report.firstDamage = { ...r.firstDamage, row, segment: index, byte: r.firstDamage.byte + seg.offset };
    }
  }
  for (const [a, b] of r.damagedRanges) report.damagedRanges.push([seg.y0 + a, seg.y0 + b]);
  report.segments.push({ index, x0: seg.x0, y0: seg.y0, width: seg.width, rows: seg.rows, report: r });
}

function mergeRanges(ranges) {
  const sorted = ranges.sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

function readPage(bytes, tags, index, opts) {
  const width = one(tags, TAG.width, 0);
  const height = one(tags, TAG.length, 0);
  if (width < 1 || height < 1) throw new TiffError(`page ${index + 1}: no image width or length`);
  const form = formOf(tags, index);
  const stride = (width + 7) >> 3;
  const page = {
    index, width, height, stride, data: new Uint8Array(stride * height), coding: form.coding, lsb: form.lsb,
    photometric: form.photometric,
    resolution: { x: rational(tags, TAG.xResolution), y: rational(tags, TAG.yResolution),
      unit: UNITS[one(tags, TAG.resolutionUnit, 2)] ?? 'inch' },
    report: emptyReport(),
  };
  segmentsOf(tags, width, height, index).forEach((seg, i) => {
    if (seg.offset + seg.size > bytes.length) {
      throw new TiffError(`page ${index + 1}: segment ${i} (bytes ${seg.offset}..${seg.offset + seg.size}) lies outside the file`);
    }
    const got = decode(bytes.subarray(seg.offset, seg.offset + seg.size), {
      ...opts, coding: form.coding, width: seg.width, height: seg.rows, lsb: form.lsb, blackIs1: form.blackIs1,
      byteAligned: form.coding.startsWith('mh-') ? true : undefined,
    });
    place(page, seg, got);
    addSegment(page.report, seg, got, i);
  });
  page.report.damagedRanges = mergeRanges(page.report.damagedRanges);
  return page;
}

/**
 * Every page of a CCITT TIFF. `opts` passes the damage handling on to each
 * strip's or tile's decode (damage, badRows, maxDamagedRows, locateDamage).
 */
export function readTiff(bytes, opts = {}) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
  const { damage, badRows, maxDamagedRows, locateDamage } = opts;
  return readDirectories(data).map((tags, i) => readPage(data, tags, i, { damage, badRows, maxDamagedRows, locateDamage }));
}
