// SPDX-License-Identifier: MIT
// The WebAssembly instance and the few heap helpers every call shares: a
// Scope owns the blocks one call takes from the wasm heap and frees them all
// when the call ends, whatever way it ends, so that no call leaves anything
// behind.
import createFaxcodecModule from '../dist/faxcodec-wasm.mjs';

let instance = null;
let starting = null;
let layout = null;

// The sizes of the API's records in the wasm build (wasm_layout.c).
function readLayout(m) {
  const at = m._malloc(7 * 4);
  try {
    m._fxjs_layout(at);
    const v = m.HEAPU32.subarray(at >> 2, (at >> 2) + 7);
    return { params: v[0], options: v[1], hints: v[2], report: v[3], image: v[4], buffer: v[5], probe: v[6] };
  } finally {
    m._free(at);
  }
}

/** Loads the WebAssembly module once; later calls return the same promise. */
export function init() {
  if (instance) return Promise.resolve();
  if (!starting) {
    starting = createFaxcodecModule().then((m) => {
      layout = readLayout(m);
      instance = m;
    });
  }
  return starting;
}

/** The instance; throws when init() has not finished. */
export function wasm() {
  if (!instance) throw new Error('faxcodec: call and await init() before using the codec');
  return instance;
}

export function recordSizes() {
  wasm();
  return layout;
}

// The live views of the heap: they are replaced whenever the heap grows, so
// they are fetched afresh after every call that may allocate.
export const u8 = () => wasm().HEAPU8;
export const i32 = () => wasm().HEAP32;
export const u32 = () => wasm().HEAPU32;
export const f64 = () => wasm().HEAPF64;

export class Scope {
  constructor() {
    this.blocks = [];
    this.releases = [];
  }

  // A zeroed block of `size` bytes, aligned for any scalar.
  alloc(size) {
    const m = wasm();
    const at = m._malloc(Math.max(size, 1));
    if (!at) throw new RangeError(`faxcodec: the wasm heap has no room for ${size} bytes`);
    this.blocks.push(at);
    m.HEAPU8.fill(0, at, at + size);
    return at;
  }

  // A copy of `bytes` in the heap.
  copyIn(bytes) {
    const at = this.alloc(bytes.length);
    u8().set(bytes, at);
    return at;
  }

  // Something to run at the end, before the blocks are freed (an image or
  // buffer the library allocated inside a block of ours).
  onRelease(fn) {
    this.releases.push(fn);
  }

  free() {
    const m = instance;
    for (const fn of this.releases.reverse()) fn();
    for (const at of this.blocks) m._free(at);
    this.blocks = [];
    this.releases = [];
  }
}

/** Runs fn(scope) and frees what it took, on return and on throw alike. */
export function withScope(fn) {
  const scope = new Scope();
  try {
    return fn(scope);
  } finally {
    scope.free();
  }
}

/** Bytes the wasm heap's allocator has handed out and not had back. */
export function heapInUse() {
  return wasm()._fxjs_heap_in_use() >>> 0;
}

/** The size of the wasm heap in bytes (it only grows). */
export function heapSize() {
  return wasm().HEAPU8.length;
}

export function cString(at) {
  return wasm().UTF8ToString(at);
}
