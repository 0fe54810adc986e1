// SPDX-License-Identifier: MIT
// The library's enumerations as the package spells them, and its error.
import { wasm, cString } from './wasm.js';

// faxcodec_coding: the short names are the library's own
// (faxcodec_coding_name), as the command-line tool and Python spell them.
export const CODINGS = Object.freeze({ 'g3-1d': 1, 'g3-2d': 2, g4: 3, 'mh-rle': 4, 'mh-rlew': 5 });
export const MSB_FIRST = 1;
export const LSB_FIRST = 2;

export const END_MARKERS = Object.freeze(['none', 'rtc', 'eofb', 'data-end']);
export const DAMAGE_KINDS = Object.freeze({
  0: 'none',
  1: 'invalid-code',
  3: 'truncated',
  9: 'premature-eol',
  10: 'row-too-long',
  11: 'row-too-short',
  12: 'unexpected-eol',
});
export const WIDTH_SOURCES = Object.freeze(['given', 'eols', 'standard', 'changes']);

// faxcodec_status values the package names.
export const STATUS = Object.freeze({
  OK: 0,
  ARGUMENT: -1,
  NO_MEMORY: -2,
  WIDTH: -3,
  UNSUPPORTED: -4,
  INVALID_CODE: -5,
  TRUNCATED: -6,
  ROW_TOO_COMPLEX: -7,
  EXTENSION: -8,
  NO_DATA: -9,
  NOT_RECOGNISED: -15,
  SIZE: -16,
});

// The statuses that say the stream is damaged: the rows before the damage
// are a result, and the report says where it was.
const DAMAGE_STATUSES = new Set([STATUS.INVALID_CODE, STATUS.TRUNCATED, STATUS.ROW_TOO_COMPLEX, STATUS.EXTENSION]);
export const isDamageStatus = (status) => DAMAGE_STATUSES.has(status);

export function codingName(value) {
  const at = wasm()._faxcodec_coding_name(value);
  return at ? cString(at) : null;
}

export function statusMessage(status) {
  return cString(wasm()._faxcodec_strerror(status));
}

/** An error with the library's sentence and status code. */
export class FaxcodecError extends Error {
  constructor(status, message) {
    super(message ?? statusMessage(status));
    this.name = 'FaxcodecError';
    this.status = status;
  }
}

// The coding value for a name (or a value already), or a TypeError.
export function codingValue(coding, what = 'coding') {
  if (typeof coding === 'number' && Object.values(CODINGS).includes(coding)) return coding;
  if (typeof coding === 'string' && Object.hasOwn(CODINGS, coding)) return CODINGS[coding];
  throw new TypeError(`faxcodec: ${what} must be one of ${Object.keys(CODINGS).join(', ')} (got ${String(coding)})`);
}

export function flag(value, name) {
  if (value === undefined || typeof value === 'boolean') return value;
  throw new TypeError(`faxcodec: ${name} must be true or false (got ${String(value)})`);
}

export function nonNegativeInt(value, name) {
  if (value === undefined) return value;
  if (!Number.isInteger(value) || value < 0) throw new TypeError(`faxcodec: ${name} must be a whole number >= 0 (got ${String(value)})`);
  return value;
}
