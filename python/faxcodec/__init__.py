# SPDX-License-Identifier: MIT
"""CCITT Group 3 and Group 4 fax streams to and from 1-bit images.

    import faxcodec
    page = faxcodec.decode(open("fax.g4", "rb").read(), coding="g4", width=1728)
    page.pixels          # 2-D numpy bool array, True = black
    page.report          # {'rows': 2292, 'damaged_rows': 0, 'end_marker': ..., 'error': None, ...}
    page.to_pil().save("fax.png")
    data = faxcodec.encode(page.pixels, coding="g4")

Bad input raises ValueError with the library's message. A stream that is
damaged part way still gives the rows before the damage: the page comes
back, and page.report["error"] says what stopped it.
"""

import numpy as _np

from . import _faxcodec

__all__ = ["Page", "decode", "encode", "probe", "read_tiff", "write_tiff", "version"]

version = _faxcodec.version


class Page:
    """One decoded page: .pixels (2-D bool array, True = black) and .report (dict).

    A page decoded with packed=True holds .pixels as rows of packed bits
    instead (uint8, (width + 7) // 8 bytes a row, the first pixel in the top
    bit, as numpy.packbits lays them out); .packed says which, and
    .unpacked() gives the bool array either way.
    """

    __slots__ = ("pixels", "report", "packed", "_width")

    def __init__(self, pixels, report=None, *, packed=False, width=None):
        self.pixels = pixels
        self.report = dict(report or {})
        self.packed = bool(packed)
        if self.packed and width is None:
            raise ValueError("a packed page needs its width")
        self._width = int(width) if self.packed else None

    @property
    def width(self):
        return self._width if self.packed else self.pixels.shape[1]

    @property
    def height(self):
        return self.pixels.shape[0]

    def unpacked(self):
        """The pixels as a 2-D bool array (True = black unless decoded with black_is_1=False)."""
        if not self.packed:
            return self.pixels
        return _np.unpackbits(self.pixels, axis=1, count=self._width).astype(bool)

    def to_pil(self):
        """The page as a Pillow image of mode "1" (where 1 is white)."""
        from PIL import Image

        if self.packed:
            return Image.frombytes("1", (self._width, self.height), (~self.pixels).tobytes())
        h, w = self.pixels.shape
        packed = _np.packbits(~self.pixels, axis=1)
        return Image.frombytes("1", (w, h), packed.tobytes())

    def __repr__(self):
        return f"<faxcodec.Page {self.width}x{self.height} rows={self.report.get('rows')}>"


def _as_bytes(data):
    if isinstance(data, memoryview) and not data.c_contiguous:
        # A reversed or strided view does not run forward from its first
        # byte: its bytes in order, copied.
        return data.tobytes()
    if isinstance(data, (bytes, bytearray, memoryview)):
        return data
    if isinstance(data, _np.ndarray):
        return _np.ascontiguousarray(data).view(_np.uint8).reshape(-1)
    raise TypeError("data must be bytes, bytearray, memoryview or a numpy array")


def decode(data, *, coding, width, height=None, lsb=False, byte_aligned=False, eol=True, black_is_1=True,
           damage="stop", bad_rows="previous", max_bad_rows=0, packed=False):
    """Decodes a raw CCITT stream.

    coding: "g3-1d", "g3-2d", "g4", "mh-rle" (TIFF compression 2) or "mh-rlew"
    (32771); width: pixels per row; height: rows (None: up to the end marker);
    lsb: bytes are least significant bit first; byte_aligned: rows (G3: EOLs)
    start on byte boundaries (PDF EncodedByteAlign); eol=False: Group 3
    rows without EOLs (PDF EndOfLine false; 2-D rows still lead with their
    tag bit; give the height, such a stream has no end marker); black_is_1=False writes
    black as False; damage: "stop" (the page ends at the first damaged row)
    or "resync" (Group 3: damaged rows are replaced by the last good row and
    decoding goes on; .report counts them); bad_rows="white" replaces them
    with white rows instead; max_bad_rows=N gives up after N consecutive
    damaged rows (PDF DamagedRowsBeforeError; 0: never); packed=True returns
    the rows as packed bits (Page.packed), the library's own bitmap with no
    byte per pixel written. Returns a Page; raises ValueError when nothing
    decodes.
    """
    call = _faxcodec.decode_packed if packed else _faxcodec.decode
    pixels, report = call(_as_bytes(data), coding, int(width), None if height is None else int(height), bool(lsb),
                          bool(byte_aligned), bool(eol), bool(black_is_1), damage, bad_rows, int(max_bad_rows))
    return Page(pixels, report, packed=packed, width=int(width))


def _pixels_of(image):
    if isinstance(image, Page):
        return image.unpacked()
    if hasattr(image, "convert") and hasattr(image, "mode"):  # a Pillow image
        # Mode "1" is 1 = white; anything else goes through Pillow's own
        # conversion (a 50% threshold with dithering off).
        one = image if image.mode == "1" else image.convert("L").point(lambda v: 255 if v >= 128 else 0, "1")
        return ~_np.asarray(one, dtype=bool)
    array = _np.asarray(image)
    if array.ndim != 2:
        raise ValueError("pixels must be a 2-D array")
    if array.dtype == bool or array.dtype == _np.uint8:
        return array
    return array != 0


def encode(pixels, *, coding="g4", k=4, lsb=False, byte_aligned=False, eol=True, rtc=True):
    """Codes a page (2-D bool or uint8 array, nonzero = black; or a Pillow image; or a Page) to bytes.

    coding as for decode; k: G3 2-D, a 1-D row every k rows; byte_aligned:
    rows start on byte boundaries (G4, EOL-less forms); eol=False: Group 3
    rows without EOLs (PDF EndOfLine false); rtc: end a Group 3 page with
    RTC (six EOLs; none without EOLs).
    """
    return _faxcodec.encode(_pixels_of(pixels), coding, int(k), bool(lsb), bool(byte_aligned), bool(eol), bool(rtc))


def probe(data):
    """Finds coding, width, fill order, row layout and rows of a raw stream:
    a dict (coding, width, lsb, rows, confident, clean, width_doubtful, eol,
    byte_aligned, k, data_cut, message, alternatives); eol, byte_aligned
    and coding are what decode takes."""
    return _faxcodec.probe(_as_bytes(data))


def read_tiff(path):
    """Every page of a CCITT TIFF as a list of Pages."""
    return [Page(pixels, report) for pixels, report in _faxcodec.read_tiff(str(path))]


def write_tiff(path, pages, coding="g4", *, xres=204.0, yres=196.0):
    """Writes pages (numpy arrays, Pillow images or Pages) as one multi-page CCITT TIFF."""
    if isinstance(pages, (Page, _np.ndarray)) or hasattr(pages, "mode"):
        pages = [pages]
    arrays = [_np.asarray(_pixels_of(p)) for p in pages]
    _faxcodec.write_tiff(str(path), arrays, coding, float(xres), float(yres))
