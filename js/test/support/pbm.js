// SPDX-License-Identifier: MIT
// Binary PBM (P4) pictures: 1 = black, rows padded to a byte.

export function readPbm(bytes) {
  let at = 0;
  const token = () => {
    for (;;) {
      while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) ++at;
      if (bytes[at] !== 0x23) break; // '#' comment
      while (at < bytes.length && bytes[at] !== 0x0a) ++at;
    }
    const start = at;
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) ++at;
    return String.fromCharCode(...bytes.subarray(start, at));
  };
  if (token() !== 'P4') throw new Error('not a binary PBM');
  const width = Number(token());
  const height = Number(token());
  ++at; // the single white space after the height
  const stride = (width + 7) >> 3;
  const data = bytes.slice(at, at + stride * height);
  if (data.length !== stride * height) throw new Error('PBM shorter than its size');
  return { width, height, stride, data };
}

export function writePbm(page) {
  const head = new TextEncoder().encode(`P4\n${page.width} ${page.height}\n`);
  const out = new Uint8Array(head.length + page.data.length);
  out.set(head);
  out.set(page.data, head.length);
  return out;
}

// The first row where two pages differ (-1: none; the pad bits are ignored).
export function firstDifferentRow(a, b) {
  if (a.width !== b.width) return 0;
  const stride = (a.width + 7) >> 3;
  const mask = a.width & 7 ? (0xff << (8 - (a.width & 7))) & 0xff : 0xff;
  const rows = Math.max(a.height, b.height);
  for (let y = 0; y < rows; ++y) {
    if (y >= a.height || y >= b.height) return y;
    const ra = (a.stride ?? stride) * y;
    const rb = (b.stride ?? stride) * y;
    for (let i = 0; i < stride; ++i) {
      const m = i === stride - 1 ? mask : 0xff;
      if ((a.data[ra + i] & m) !== (b.data[rb + i] & m)) return y;
    }
  }
  return -1;
}

// The page with every bit inverted (pad bits left 0).
export function inverted(page) {
  const data = page.data.map((b) => ~b & 0xff);
  const spare = page.width & 7;
  if (spare) {
    const mask = (0xff << (8 - spare)) & 0xff;
    for (let y = 0; y < page.height; ++y) data[y * page.stride + page.stride - 1] &= mask;
  }
  return { ...page, data };
}

export function rowIsWhite(page, y) {
  const row = page.data.subarray(y * page.stride, (y + 1) * page.stride);
  return row.every((b) => b === 0);
}
