// SPDX-License-Identifier: MIT
// Packed 1-bit rows to RGBA for a canvas: a 1 bit is black.

const BLACK = [0, 0, 0, 255];
const WHITE = [255, 255, 255, 255];

// An [r, g, b, a] colour as one little-endian word of RGBA bytes.
function word(c) {
  return ((c[3] & 255) << 24 | (c[2] & 255) << 16 | (c[1] & 255) << 8 | (c[0] & 255)) >>> 0;
}

function ranges(damaged, height) {
  const marks = new Uint8Array(height);
  for (const [first, end] of damaged ?? []) marks.fill(1, Math.max(0, first), Math.min(height, end));
  return marks;
}

/**
 * The page as RGBA bytes (width * height * 4), 1 bits in `black`, 0 bits in
 * `white`; rows in `damaged` ([first, end) ranges, e.g. the report's
 * damagedRanges) in `damagedBlack` / `damagedWhite` when those are given.
 */
export function toRGBA(page, opts = {}) {
  const { width, height, data } = page;
  const stride = page.stride ?? (width + 7) >> 3;
  if (!(data instanceof Uint8Array) || data.length < stride * height) {
    throw new TypeError('faxcodec: toRGBA takes a page { width, height, data } with its rows');
  }
  const out = new Uint8ClampedArray(width * height * 4);
  const words = new Uint32Array(out.buffer);
  const plain = [word(opts.white ?? WHITE), word(opts.black ?? BLACK)];
  const marked = [word(opts.damagedWhite ?? opts.white ?? WHITE), word(opts.damagedBlack ?? opts.black ?? BLACK)];
  const marks = opts.damaged ? ranges(opts.damaged, height) : null;
  const full = width >> 3;
  for (let y = 0; y < height; ++y) {
    const colours = marks && marks[y] ? marked : plain;
    const c0 = colours[0];
    const c1 = colours[1];
    let o = y * width;
    const row = y * stride;
    for (let i = 0; i < full; ++i) {
      const b = data[row + i];
      if (b === 0) {
        words.fill(c0, o, o + 8);
      } else if (b === 255) {
        words.fill(c1, o, o + 8);
      } else {
        for (let bit = 7; bit >= 0; --bit) words[o + 7 - bit] = (b >> bit) & 1 ? c1 : c0;
      }
      o += 8;
    }
    for (let x = full << 3; x < width; ++x) words[y * width + x] = (data[row + (x >> 3)] >> (7 - (x & 7))) & 1 ? c1 : c0;
  }
  return out;
}

/** The page as an ImageData (browsers, workers), for a canvas's putImageData. */
export function toImageData(page, opts = {}) {
  if (typeof ImageData !== 'function') throw new Error('faxcodec: toImageData needs ImageData (a browser); use toRGBA');
  return new ImageData(toRGBA(page, opts), page.width, page.height);
}
