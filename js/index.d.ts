// SPDX-License-Identifier: MIT
// faxcodec for JavaScript: CCITT G3/G4 fax streams and CCITT TIFFs.

export type Coding = 'g3-1d' | 'g3-2d' | 'g4' | 'mh-rle' | 'mh-rlew';

/** Loads the WebAssembly module; await it once before any other call. */
export function init(): Promise<void>;
/** The library's version, "MAJOR.MINOR.PATCH". */
export function version(): string;

export interface DecodeOptions {
  /** Left out (with width or lsb): found by probe(). */
  coding?: Coding;
  width?: number;
  /** Rows of the page; 0 or left out: up to the end marker or the data's end. */
  height?: number;
  /** Bytes least significant bit first (TIFF FillOrder 2). */
  lsb?: boolean;
  byteAligned?: boolean;
  /** G3 rows separated by EOLs (default true). */
  eol?: boolean;
  endOfBlock?: boolean;
  /** 1 bits of data are the stream's black runs (default true). */
  blackIs1?: boolean;
  /** 'stop' (default) ends the page at the first damaged row; 'resync' replaces it (G3 with EOLs). */
  damage?: 'stop' | 'resync';
  badRows?: 'previous' | 'white';
  maxDamagedRows?: number;
  /** List the damaged rows in report.damagedRanges (default true). */
  locateDamage?: boolean;
}

export interface Damage {
  row: number;
  byte: number;
  bit: number;
  kind: 'invalid-code' | 'truncated' | 'premature-eol' | 'row-too-long' | 'row-too-short' | 'unexpected-eol' | string;
  /** readTiff: the strip or tile it was in. */
  segment?: number;
}

export interface Report {
  rows: number;
  damagedRows: number;
  longestDamagedRun: number;
  firstDamage: Damage | null;
  endMarker?: 'none' | 'rtc' | 'eofb' | 'data-end';
  bytesUsed?: number;
  bytesAfterEnd?: number;
  stoppedByDamage: boolean;
  /** faxcodec_status of the decode (0: OK; a damage status otherwise). */
  status?: number;
  message?: string;
  /** Damaged (or lost) rows as [first, end) ranges. */
  damagedRanges: Array<[number, number]>;
  /** True when damagedRanges is exact; rows after the first are otherwise located to within one row. */
  damageLocated: boolean;
  segments?: Array<{ index: number; x0: number; y0: number; width: number; rows: number; report: Report }>;
}

export interface Bitmap {
  width: number;
  height: number;
  /** Bytes per row, (width + 7) >> 3 unless given. */
  stride?: number;
  /** Packed rows, most significant bit leftmost, 1 = black. */
  data: Uint8Array;
}

export interface ProbeResult {
  coding: Coding;
  lsb: boolean;
  width: number;
  rows: number;
  confidence: 'confirmed' | 'guess';
  widthSource: 'given' | 'eols' | 'standard' | 'changes';
  decodeStatus: number;
  widthDoubtful: boolean;
  alternatives: Array<{ coding: Coding; lsb: boolean; width: number; rows: number }>;
  message: string;
}

export interface Page extends Bitmap {
  stride: number;
  report: Report;
  options: Required<Omit<DecodeOptions, 'locateDamage'>>;
  /** The probe's finding, when options were left out. */
  probe: ProbeResult | null;
}

export interface TiffPage extends Bitmap {
  index: number;
  stride: number;
  coding: Coding;
  lsb: boolean;
  photometric: 'min-is-white' | 'min-is-black';
  resolution: { x: number | null; y: number | null; unit: 'inch' | 'cm' | 'none' };
  report: Report;
}

export interface EncodeOptions {
  coding?: Coding;
  k?: number;
  rtc?: boolean;
  byteAligned?: boolean;
  eol?: boolean;
  lsb?: boolean;
  blackIs1?: boolean;
}

export interface RGBAOptions {
  black?: [number, number, number, number];
  white?: [number, number, number, number];
  damaged?: Array<[number, number]>;
  damagedBlack?: [number, number, number, number];
  damagedWhite?: [number, number, number, number];
}

export function decode(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, opts?: DecodeOptions): Page;
export function probe(bytes: Uint8Array | ArrayBuffer | ArrayBufferView,
  hints?: { coding?: Coding; width?: number; lsb?: boolean }): ProbeResult;
export function encode(page: Bitmap, opts?: EncodeOptions): Uint8Array;
export function readTiff(bytes: Uint8Array | ArrayBuffer,
  opts?: Pick<DecodeOptions, 'damage' | 'badRows' | 'maxDamagedRows' | 'locateDamage'>): TiffPage[];
export function toRGBA(page: Bitmap, opts?: RGBAOptions): Uint8ClampedArray;
export function toImageData(page: Bitmap, opts?: RGBAOptions): ImageData;
/** Bytes of the wasm heap in use (every call gives back what it took). */
export function heapInUse(): number;
export function heapSize(): number;

export const CODINGS: Readonly<Record<Coding, number>>;

export class FaxcodecError extends Error {
  /** The library's faxcodec_status. */
  status: number;
}
export class TiffError extends Error {}
