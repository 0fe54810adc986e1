// SPDX-License-Identifier: MIT
// faxcodec for JavaScript: CCITT G3/G4 fax streams and CCITT TIFFs decoded
// and encoded by the faxcodec library compiled to WebAssembly.
//
//   import { init, readTiff, toRGBA } from 'faxcodec';
//   await init();
//   const [page] = readTiff(bytes);
export { init, heapInUse, heapSize } from './src/wasm.js';
export { decode, probe } from './src/decode.js';
export { encode } from './src/encode.js';
export { readTiff, TiffError } from './src/tiff.js';
export { toRGBA, toImageData } from './src/pixels.js';
export { FaxcodecError, CODINGS } from './src/names.js';

import { wasm, cString } from './src/wasm.js';
/** The library's version ("MAJOR.MINOR.PATCH"). */
export function version() {
  return cString(wasm()._faxcodec_version());
}
