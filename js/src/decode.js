// SPDX-License-Identifier: MIT
// decode() and probe(): one page of a raw G3/G4 stream to a packed bitmap,
// through faxcodec_decode_image and faxcodec_probe. Options left out are
// found by the probe; damage is reported, never thrown.
import { withScope, i32, u32, f64, u8, wasm, recordSizes, cString } from './wasm.js';
import {
  CODINGS, LSB_FIRST, MSB_FIRST, END_MARKERS, DAMAGE_KINDS, WIDTH_SOURCES, FaxcodecError,
  codingName, codingValue, flag, isDamageStatus, nonNegativeInt, STATUS,
} from './names.js';
import { locateDamagedRows } from './damage_rows.js';

// faxcodec_params field indexes (wasm_layout.c pins them).
const P = { coding: 0, columns: 1, rows: 2, byteAlign: 3, eol: 4, endOfBlock: 5, blackIs1: 6, fillOrder: 7,
  damage: 8, maxBadRows: 9, badRows: 10 };

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('faxcodec: the stream must be a Uint8Array, an ArrayBuffer or a typed array view');
}

function choice(value, name, names) {
  if (value === undefined) return undefined;
  if (Object.hasOwn(names, value)) return names[value];
  throw new TypeError(`faxcodec: ${name} must be one of ${Object.keys(names).join(', ')} (got ${String(value)})`);
}

// The decode options checked and in the library's terms; what is left out
// stays undefined (coding, width, lsb: for the probe).
function readOptions(opts) {
  const o = opts ?? {};
  const width = nonNegativeInt(o.width, 'width');
  if (width === 0) throw new TypeError('faxcodec: width must be at least 1');
  return {
    coding: o.coding === undefined ? undefined : codingValue(o.coding),
    width,
    height: nonNegativeInt(o.height, 'height') ?? 0,
    lsb: flag(o.lsb, 'lsb'),
    byteAligned: flag(o.byteAligned, 'byteAligned') ?? false,
    eol: flag(o.eol, 'eol') ?? true,
    endOfBlock: flag(o.endOfBlock, 'endOfBlock') ?? true,
    blackIs1: flag(o.blackIs1, 'blackIs1') ?? true,
    damage: choice(o.damage, 'damage', { stop: 0, resync: 1 }) ?? 0,
    badRows: choice(o.badRows, 'badRows', { previous: 0, white: 1 }) ?? 0,
    maxDamagedRows: nonNegativeInt(o.maxDamagedRows, 'maxDamagedRows') ?? 0,
    locateDamage: flag(o.locateDamage, 'locateDamage') ?? true,
  };
}

function writeParams(at, o, rows) {
  wasm()._faxcodec_params_init(at);
  const p = i32();
  const base = at >> 2;
  p[base + P.coding] = o.coding;
  p[base + P.columns] = o.width;
  p[base + P.rows] = rows;
  p[base + P.byteAlign] = o.byteAligned ? 1 : 0;
  p[base + P.eol] = o.eol ? 1 : 0;
  p[base + P.endOfBlock] = o.endOfBlock ? 1 : 0;
  p[base + P.blackIs1] = o.blackIs1 ? 1 : 0;
  p[base + P.fillOrder] = o.lsb ? LSB_FIRST : MSB_FIRST;
  p[base + P.damage] = o.damage;
  p[base + P.maxBadRows] = o.maxDamagedRows;
  p[base + P.badRows] = o.badRows;
}

function readReport(scope, at) {
  const out = scope.alloc(12 * 8);
  wasm()._fxjs_report_read(at, out);
  const v = f64().subarray(out >> 3, (out >> 3) + 12);
  const firstRow = v[3];
  return {
    rows: v[0],
    damagedRows: v[1],
    longestDamagedRun: v[2],
    firstDamage: firstRow < 0 ? null
      : { row: firstRow, byte: v[4], bit: v[5], kind: DAMAGE_KINDS[v[6]] ?? `kind-${v[6]}` },
    endMarker: END_MARKERS[v[7]] ?? 'none',
    bytesUsed: v[8],
    bytesAfterEnd: v[9],
    stoppedByDamage: v[10] !== 0,
    status: v[11],
  };
}

// One call of faxcodec_decode_image over a stream already in the heap:
// { status, width, height, data (a copy, or null), report }.
export function decodeInHeap(scope, stream, size, o, rows, wantPixels = true) {
  const sizes = recordSizes();
  const params = scope.alloc(sizes.params);
  const image = scope.alloc(sizes.image);
  const report = scope.alloc(sizes.report);
  writeParams(params, o, rows);
  const m = wasm();
  const status = m._faxcodec_decode_image(params, stream, size, 0, image, report);
  try {
    const fields = scope.alloc(16);
    m._fxjs_image_read(image, fields);
    const [pixels, stride, width, height] = u32().subarray(fields >> 2, (fields >> 2) + 4);
    const data = wantPixels && pixels ? u8().slice(pixels, pixels + stride * height) : null;
    return { status, width, height, stride, data, report: readReport(scope, report) };
  } finally {
    m._faxcodec_image_free(image);
  }
}

function probeInHeap(scope, stream, size, hints) {
  const sizes = recordSizes();
  const h = scope.alloc(sizes.hints);
  const p = i32();
  p[(h >> 2) + 0] = hints.coding ?? 0;
  p[(h >> 2) + 1] = hints.width ?? 0;
  p[(h >> 2) + 2] = hints.lsb === undefined ? 0 : hints.lsb ? LSB_FIRST : MSB_FIRST;
  const result = scope.alloc(sizes.probe);
  const m = wasm();
  const status = m._faxcodec_probe(stream, size, h, 0, result);
  const out = scope.alloc((9 + 4 * 5) * 8);
  const message = cString(m._fxjs_probe_read(result, out));
  const v = f64().slice(out >> 3, (out >> 3) + 9 + 4 * 5);
  if (status !== STATUS.OK) throw new FaxcodecError(status, message || undefined);
  const alternatives = [];
  for (let i = 0; i < v[8]; ++i) {
    const a = 9 + 4 * i;
    alternatives.push({ coding: codingName(v[a]), lsb: v[a + 1] === LSB_FIRST, width: v[a + 2], rows: v[a + 3] });
  }
  return {
    coding: codingName(v[0]),
    lsb: v[1] === LSB_FIRST,
    width: v[2],
    rows: v[3],
    confidence: v[4] === 1 ? 'confirmed' : 'guess',
    widthSource: WIDTH_SOURCES[v[5]] ?? 'given',
    decodeStatus: v[6],
    widthDoubtful: v[7] !== 0,
    alternatives,
    message,
  };
}

/** Finds the coding, fill order and width of a raw stream. */
export function probe(bytes, hints = {}) {
  const data = asBytes(bytes);
  const h = {
    coding: hints.coding === undefined ? undefined : codingValue(hints.coding),
    width: nonNegativeInt(hints.width, 'width'),
    lsb: flag(hints.lsb, 'lsb'),
  };
  return withScope((scope) => probeInHeap(scope, scope.copyIn(data), data.length, h));
}

// MH-RLE streams have no EOLs to probe by, and the probe does not try them:
// a caller that names them gives the width too.
function needsProbe(o) {
  return o.coding === undefined || o.width === undefined || o.lsb === undefined;
}

/** Decodes one page. */
export function decode(bytes, opts) {
  const data = asBytes(bytes);
  const o = readOptions(opts);
  return withScope((scope) => {
    const stream = scope.copyIn(data);
    let probed = null;
    if (needsProbe(o)) {
      probed = probeInHeap(scope, stream, data.length, o);
      o.coding ??= CODINGS[probed.coding];
      o.width ??= probed.width;
      o.lsb ??= probed.lsb;
    }
    const page = decodeInHeap(scope, stream, data.length, o, o.height);
    if (page.status !== STATUS.OK && !(isDamageStatus(page.status) && page.height > 0)) {
      throw new FaxcodecError(page.status);
    }
    const report = page.report;
    report.message = page.status === STATUS.OK ? '' : cString(wasm()._faxcodec_strerror(page.status));
    report.damagedRanges = o.locateDamage
      ? locateDamagedRows(report, (rows) => decodeInHeap(scope, stream, data.length, o, rows, false).report, page.height)
      : [];
    return {
      width: page.width,
      height: page.height,
      stride: page.stride,
      data: page.data,
      report,
      options: {
        coding: codingName(o.coding), width: o.width, height: o.height, lsb: o.lsb, byteAligned: o.byteAligned,
        eol: o.eol, endOfBlock: o.endOfBlock, blackIs1: o.blackIs1, damage: o.damage ? 'resync' : 'stop',
        badRows: o.badRows ? 'white' : 'previous', maxDamagedRows: o.maxDamagedRows,
      },
      probe: probed,
    };
  });
}
