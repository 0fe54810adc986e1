// SPDX-License-Identifier: MIT
// A small TIFF directory reader: the header, the chain of image file
// directories, and the tags a fax page needs. Every read is checked against
// the file's length; a file that breaks the format gives a TiffError naming
// what is wrong. Classic TIFF only (BigTIFF is refused by name).

export class TiffError extends Error {
  constructor(message) {
    super(`faxcodec: TIFF: ${message}`);
    this.name = 'TiffError';
  }
}

// Field types: their sizes in bytes.
const TYPE_SIZES = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4, 16: 8, 17: 8, 18: 8 };
const MAX_PAGES = 10000;

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length < 8) throw new TiffError('the file is shorter than a TIFF header');
    const order = String.fromCharCode(bytes[0], bytes[1]);
    if (order !== 'II' && order !== 'MM') throw new TiffError('no TIFF byte-order mark (II or MM) at the start');
    this.little = order === 'II';
    const magic = this.u16(2);
    if (magic === 43) throw new TiffError('BigTIFF files are not read');
    if (magic !== 42) throw new TiffError(`the header's version is ${magic}, not 42`);
  }

  check(at, size, what) {
    if (at < 0 || size < 0 || at + size > this.bytes.length) {
      throw new TiffError(`${what} (bytes ${at}..${at + size}) lies outside the file of ${this.bytes.length} bytes`);
    }
  }

  u16(at) {
    this.check(at, 2, 'a field');
    return this.view.getUint16(at, this.little);
  }

  u32(at) {
    this.check(at, 4, 'a field');
    return this.view.getUint32(at, this.little);
  }

  // The values of a directory entry as numbers (rationals as [num, den]).
  values(type, count, at) {
    const out = [];
    for (let i = 0; i < count; ++i) {
      switch (type) {
        case 1: case 6: case 7: out.push(this.bytes[at + i]); break;
        case 3: case 8: out.push(this.u16(at + 2 * i)); break;
        case 4: case 9: case 13: out.push(this.u32(at + 4 * i)); break;
        case 5: case 10: out.push([this.u32(at + 8 * i), this.u32(at + 8 * i + 4)]); break;
        default: return out;
      }
    }
    return out;
  }

  directory(at) {
    const count = this.u16(at);
    this.check(at + 2, count * 12 + 4, 'a directory');
    const tags = new Map();
    for (let i = 0; i < count; ++i) {
      const e = at + 2 + 12 * i;
      const tag = this.u16(e);
      const type = this.u16(e + 2);
      const n = this.u32(e + 4);
      const size = TYPE_SIZES[type];
      if (!size) continue; // an unknown type: the entry is skipped, as readers do
      const bytes = size * n;
      const where = bytes <= 4 ? e + 8 : this.u32(e + 8);
      this.check(where, bytes, `the values of tag ${tag}`);
      tags.set(tag, this.values(type, n, where));
    }
    return { tags, next: this.u32(at + 2 + 12 * count) };
  }
}

/** The directories of a TIFF file, first to last: each a Map of tag to values. */
export function readDirectories(bytes) {
  const r = new Reader(bytes);
  const dirs = [];
  const seen = new Set();
  for (let at = r.u32(4); at !== 0; ) {
    if (seen.has(at)) throw new TiffError(`the directory chain loops back to offset ${at}`);
    if (dirs.length >= MAX_PAGES) throw new TiffError(`more than ${MAX_PAGES} directories`);
    seen.add(at);
    const d = r.directory(at);
    dirs.push(d.tags);
    at = d.next;
  }
  if (dirs.length === 0) throw new TiffError('the file has no image directory');
  return dirs;
}
