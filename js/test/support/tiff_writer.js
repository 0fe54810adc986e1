// SPDX-License-Identifier: MIT
// A TIFF writer for test files: pages of already coded strips or tiles,
// either byte order, with the tags a CCITT page carries. It writes what it
// is told, so the tests can make the forms the reader must take.

const TYPE = { short: 3, long: 4, rational: 5 };

/**
 * pages: [{ width, height, compression, segments: [Uint8Array], rowsPerStrip
 * or tile: [w, h], photometric, fillOrder, t4Options, xres, yres }]
 */
export function writeTiff(pages, { bigEndian = false } = {}) {
  const chunks = [];
  let size = 8;
  const place = (bytes) => {
    const at = size;
    chunks.push({ at, bytes });
    size += bytes.length + (bytes.length & 1);
    return at;
  };
  const dirs = [];
  for (const p of pages) {
    const offsets = p.segments.map(place);
    const counts = p.segments.map((s) => s.length);
    const entries = [
      [256, TYPE.long, [p.width]],
      [257, TYPE.long, [p.height]],
      [258, TYPE.short, [1]],
      [259, TYPE.short, [p.compression]],
      [262, TYPE.short, [p.photometric ?? 0]],
      [266, TYPE.short, [p.fillOrder ?? 1]],
      [277, TYPE.short, [1]],
      [282, TYPE.rational, [[p.xres ?? 204, 1]]],
      [283, TYPE.rational, [[p.yres ?? 196, 1]]],
      [296, TYPE.short, [2]],
    ];
    if (p.t4Options !== undefined) entries.push([292, TYPE.long, [p.t4Options]]);
    if (p.tile) {
      entries.push([322, TYPE.long, [p.tile[0]]], [323, TYPE.long, [p.tile[1]]]);
      entries.push([324, TYPE.long, offsets], [325, TYPE.long, counts]);
    } else {
      entries.push([273, TYPE.long, offsets], [278, TYPE.long, [p.rowsPerStrip ?? p.height]],
        [279, TYPE.long, counts]);
    }
    entries.sort((a, b) => a[0] - b[0]);
    dirs.push(entries);
  }
  // Directories after the data: each entry's values past 4 bytes go after
  // its directory.
  const out = [];
  const dirAt = [];
  for (const entries of dirs) {
    const at = size;
    dirAt.push(at);
    let extra = at + 2 + entries.length * 12 + 4;
    const layout = entries.map(([tag, type, values]) => {
      const bytes = values.length * (type === TYPE.short ? 2 : type === TYPE.long ? 4 : 8);
      const where = bytes <= 4 ? -1 : extra;
      if (where >= 0) extra += bytes;
      return { tag, type, values, where };
    });
    out.push({ at, layout, end: extra });
    size = extra + (extra & 1);
  }
  const file = new Uint8Array(size);
  const view = new DataView(file.buffer);
  const le = !bigEndian;
  file.set(bigEndian ? [0x4d, 0x4d] : [0x49, 0x49]);
  view.setUint16(2, 42, le);
  view.setUint32(4, dirAt[0], le);
  for (const c of chunks) file.set(c.bytes, c.at);
  const put = (at, type, v) => {
    if (type === TYPE.short) view.setUint16(at, v, le);
    else if (type === TYPE.long) view.setUint32(at, v, le);
    else { view.setUint32(at, v[0], le); view.setUint32(at + 4, v[1], le); }
    return at + (type === TYPE.short ? 2 : type === TYPE.long ? 4 : 8);
  };
  out.forEach((d, i) => {
    view.setUint16(d.at, d.layout.length, le);
    d.layout.forEach((e, k) => {
      const at = d.at + 2 + 12 * k;
      view.setUint16(at, e.tag, le);
      view.setUint16(at + 2, e.type, le);
      view.setUint32(at + 4, e.values.length, le);
      let w = e.where >= 0 ? e.where : at + 8;
      if (e.where >= 0) view.setUint32(at + 8, e.where, le);
      for (const v of e.values) w = put(w, e.type, v);
    });
    view.setUint32(d.at + 2 + 12 * d.layout.length, i + 1 < dirAt.length ? dirAt[i + 1] : 0, le);
  });
  return file;
}

// The rows [y0, y0 + rows) and columns [x0, x0 + width) of a page as a
// packed bitmap of `width` columns (columns past the page are white).
export function crop(page, x0, y0, width, rows) {
  const stride = (width + 7) >> 3;
  const data = new Uint8Array(stride * rows);
  for (let y = 0; y < rows && y0 + y < page.height; ++y) {
    for (let x = 0; x < width && x0 + x < page.width; ++x) {
      const sx = x0 + x;
      if ((page.data[(y0 + y) * page.stride + (sx >> 3)] >> (7 - (sx & 7))) & 1) data[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { width, height: rows, stride, data };
}

const REVERSED = new Uint8Array(256).map((_, b) => {
  let r = 0;
  for (let i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
  return r;
});
export const bitReversed = (bytes) => bytes.map((b) => REVERSED[b]);
