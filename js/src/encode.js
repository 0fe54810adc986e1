// SPDX-License-Identifier: MIT
// encode(): a packed bitmap to a G3/G4 stream through faxcodec_encode.
import { withScope, i32, u32, u8, wasm, recordSizes } from './wasm.js';
import { FaxcodecError, LSB_FIRST, MSB_FIRST, codingValue, flag, nonNegativeInt, STATUS } from './names.js';

// faxcodec_encode_options field indexes (wasm_layout.c pins them).
const E = { coding: 0, k: 1, rtc: 2, byteAligned: 3, noEol: 4, fillOrder: 5, blackIs1: 6 };

function checkPage(page) {
  if (!page || typeof page !== 'object') throw new TypeError('faxcodec: encode takes a page { width, height, data }');
  const { width, height, data } = page;
  if (!Number.isInteger(width) || width < 1) throw new TypeError('faxcodec: page.width must be a whole number >= 1');
  if (!Number.isInteger(height) || height < 0) throw new TypeError('faxcodec: page.height must be a whole number >= 0');
  const stride = page.stride ?? (width + 7) >> 3;
  if (!Number.isInteger(stride) || stride < (width + 7) >> 3) {
    throw new TypeError(`faxcodec: page.stride must be at least ${(width + 7) >> 3} bytes`);
  }
  if (!(data instanceof Uint8Array) || data.length < stride * height) {
    throw new TypeError(`faxcodec: page.data must be a Uint8Array of at least ${stride * height} bytes`);
  }
  return { width, height, stride, data };
}

/** Encodes a page; returns the stream. */
export function encode(page, opts = {}) {
  const p = checkPage(page);
  const k = nonNegativeInt(opts.k, 'k');
  if (k === 0) throw new TypeError('faxcodec: k must be at least 1');
  const coding = opts.coding === undefined ? undefined : codingValue(opts.coding);
  return withScope((scope) => {
    const sizes = recordSizes();
    const options = scope.alloc(sizes.options);
    const m = wasm();
    m._faxcodec_encode_options_init(options);
    const v = i32();
    const base = options >> 2;
    if (coding !== undefined) v[base + E.coding] = coding;
    if (k !== undefined) v[base + E.k] = k;
    const rtc = flag(opts.rtc, 'rtc');
    if (rtc !== undefined) v[base + E.rtc] = rtc ? 1 : 0;
    if (flag(opts.byteAligned, 'byteAligned') !== undefined) v[base + E.byteAligned] = opts.byteAligned ? 1 : 0;
    if (flag(opts.eol, 'eol') !== undefined) v[base + E.noEol] = opts.eol ? 0 : 1;
    if (flag(opts.lsb, 'lsb') !== undefined) v[base + E.fillOrder] = opts.lsb ? LSB_FIRST : MSB_FIRST;
    if (flag(opts.blackIs1, 'blackIs1') !== undefined) v[base + E.blackIs1] = opts.blackIs1 ? 1 : 0;
    const pixels = scope.copyIn(p.data.subarray(0, p.stride * p.height));
    const buffer = scope.alloc(sizes.buffer);
    scope.onRelease(() => m._faxcodec_buffer_free(buffer));
    const status = m._faxcodec_encode(options, pixels, p.stride, p.width, p.height, 0, buffer);
    if (status !== STATUS.OK) throw new FaxcodecError(status);
    const fields = scope.alloc(8);
    m._fxjs_buffer_read(buffer, fields);
    const [at, size] = u32().subarray(fields >> 2, (fields >> 2) + 2);
    return u8().slice(at, at + size);
  });
}
