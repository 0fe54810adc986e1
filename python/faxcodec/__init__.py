# SPDX-License-Identifier: MIT
"""CCITT Group 3 and Group 4 fax streams to and from 1-bit images.

    import faxcodec
    page = faxcodec.decode(open("fax.g4", "rb").read())   # coding and width probed
    pages = faxcodec.read("fax.tif")                         # a CCITT TIFF, a raw stream, bytes or a file
    pages[0].dpi         # (204.0, 196.0), or None when the file gives none
    page.pixels          # 2-D numpy bool array, True = black
    page.report          # {'rows': 2292, 'damaged_rows': 0, 'end_marker': ..., 'error': None, ...}
    page.to_pil().save("fax.png")
    data = faxcodec.encode(page.pixels, coding="g4")

Bad input raises ValueError with the library's message; a missing file
FileNotFoundError. A stream that is damaged part way still gives the rows
before the damage: the page comes back, page.report says what happened,
and a faxcodec.DamagedPage warning is issued.
"""

import os as _os
import warnings as _warnings

import numpy as _np

from . import _faxcodec

__all__ = ["Page", "DamagedPage", "decode", "encode", "probe", "read", "read_tiff", "write_tiff",
           "coding_name", "__version__"]

__version__ = _faxcodec.version
version = __version__  # the name earlier releases used

# The resolution a page of none is written with (a standard fax's fine mode).
DEFAULT_DPI = (204.0, 196.0)


class DamagedPage(UserWarning):
    """Issued for a page whose stream is damaged: .page is the Page (its
    .report says where and how), .source the input's name."""

    def __init__(self, message, page=None, source=None):
        super().__init__(message)
        self.page = page
        self.source = source


def _warn_if_damaged(page, source, stacklevel=3):
    report = page.report
    if report.get("error") or report.get("damaged_rows"):
        what = report.get("error") or f"{report['damaged_rows']} damaged rows"
        where = f"{source}: " if source else ""
        _warnings.warn(DamagedPage(f"{where}{what}", page, source), stacklevel=stacklevel)


def coding_name(name):
    """The short name ("g3-1d", "g3-2d", "g4", "mh-rle", "mh-rlew") of a
    coding given by any of its names, in any case (g3, mh, mr, mmr too);
    ValueError for an unknown one."""
    return _faxcodec.coding_name(str(name))


class Page:
    """One decoded page: .pixels (2-D bool array, True = black) and .report (dict).

    A page decoded with packed=True holds .pixels as rows of packed bits
    instead (uint8, (width + 7) // 8 bytes a row, the first pixel in the top
    bit, as numpy.packbits lays them out); .packed says which, and
    .unpacked() gives the bool array either way.

    .dpi is the page's resolution, (x, y) in dots per inch, or None when
    its source gives none; write_tiff keeps it. .number is its page number
    in a multi-page file (1 = the first).
    """

    __slots__ = ("pixels", "report", "packed", "_width", "dpi", "number")

    def __init__(self, pixels, report=None, *, packed=False, width=None, dpi=None, number=1):
        self.pixels = pixels
        self.report = dict(report or {})
        self.dpi = None if dpi is None else (float(dpi[0]), float(dpi[1]))
        self.number = int(number)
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


def decode(data, *, coding=None, width=None, height=None, lsb=None, byte_aligned=None, eol=None, black_is_1=True,
           damage="stop", bad_rows="previous", max_bad_rows=0, packed=False):
    """Decodes a raw CCITT stream.

    coding: "g3-1d", "g3-2d", "g4", "mh-rle" (TIFF compression 2) or "mh-rlew"
    (32771), in any case, also "g3", "mh", "mr" and "mmr"; width: pixels per
    row. Whatever of coding, width and lsb is left out (None) is found by
    trial decodes (probe), and with them the row layout (eol, byte_aligned)
    unless given; lsb, eol and byte_aligned otherwise default to False,
    True and False. height: rows (None: up to the end marker);
    lsb: bytes are least significant bit first; byte_aligned: rows (G3: EOLs)
    start on byte boundaries (PDF EncodedByteAlign); eol=False: Group 3
    rows without EOLs (PDF EndOfLine false; 2-D rows still lead with their
    tag bit; give the height, such a stream has no end marker); black_is_1=False writes
    black as False; damage: "stop" (the page ends at the first damaged row),
    "resync" (Group 3: damaged rows are replaced by the last good row and
    decoding goes on; .report counts them) or "auto" (resync for Group 3,
    stop for the rest, as the command-line tool does); bad_rows="white" replaces them
    with white rows instead; max_bad_rows=N gives up after N consecutive
    damaged rows (PDF DamagedRowsBeforeError; 0: never); packed=True returns
    the rows as packed bits (Page.packed), the library's own bitmap with no
    byte per pixel written. Returns a Page (a damaged one with a
    DamagedPage warning); raises ValueError when nothing decodes.
    """
    data = _as_bytes(data)
    if coding is None or width is None:
        found = probe(data, coding=coding, width=width, lsb=lsb)
        coding, width = found["coding"], found["width"]
        lsb = found["lsb"] if lsb is None else lsb
        # The row layout found: Group 3 rows without EOLs, aligned rows
        # (Group 3 EOLs need no flag for their fill; Group 4 rows do).
        if found["coding"] in ("g3-1d", "g3-2d"):
            eol = found["eol"] if eol is None else eol
            byte_aligned = (found["byte_aligned"] and not found["eol"]) if byte_aligned is None else byte_aligned
        elif found["coding"] == "g4" and byte_aligned is None:
            byte_aligned = found["byte_aligned"]
    eol = True if eol is None else eol
    byte_aligned = False if byte_aligned is None else byte_aligned
    call = _faxcodec.decode_packed if packed else _faxcodec.decode
    pixels, report = call(data, str(coding), int(width), None if height is None else int(height), bool(lsb),
                          bool(byte_aligned), bool(eol), bool(black_is_1), damage, bad_rows, int(max_bad_rows))
    report.setdefault("coding", coding_name(coding))
    page = Page(pixels, report, packed=packed, width=int(width))
    _warn_if_damaged(page, None)
    return page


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


def probe(data, *, coding=None, width=None, lsb=None):
    """Finds coding, width, fill order, row layout and rows of a raw stream:
    a dict (coding, width, lsb, rows, confident, clean, width_doubtful, eol,
    byte_aligned, k, data_cut, message, alternatives); eol, byte_aligned
    and coding are what decode takes. What is given (coding, width, lsb) is
    taken as known. ValueError with the reason when nothing decodes."""
    return _faxcodec.probe(_as_bytes(data), None if coding is None else str(coding),
                           None if width is None else int(width), None if lsb is None else bool(lsb))


def _is_tiff(head):
    return bytes(head[:4]) in (b"II*\x00", b"MM\x00*")


def _is_pdf(head):
    # A PDF's header may follow a little junk (PDF readers look in the first
    # kilobyte).
    return b"%PDF-" in bytes(head[:1024])


def _source_bytes(source):
    """(bytes, name) of a path, bytes-like object or binary file object."""
    if isinstance(source, (str, _os.PathLike)):
        path = _os.fspath(source)
        with open(path, "rb") as f:  # FileNotFoundError, IsADirectoryError, ... as Python raises them
            return f.read(), str(path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _as_bytes(source), "<bytes>"
    if hasattr(source, "read"):
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
        return data, str(getattr(source, "name", "<file>"))
    raise TypeError("read takes a path, bytes or a binary file object")


def read(source, *, damage="auto", bad_rows="previous", max_bad_rows=0, pages=None, coding=None, width=None,
         lsb=None, packed=False):
    """Every page of a CCITT TIFF or a raw CCITT stream, as a list of Pages.

    source: a path (str or os.PathLike), bytes-like data, or a binary file
    object. A TIFF is recognised by its header and every strip of every
    page is decoded on its own, within its byte count (a truncated file
    gives the rows its bytes hold); anything else is a raw stream, probed
    for whatever of coding, width and lsb is not given. damage, bad_rows
    and max_bad_rows as for decode; the default "auto" resyncs Group 3 and
    stops Group 4 as the command-line tool does. pages: the page numbers
    wanted (1 = the first), None for all. Each Page has .dpi and .number;
    a damaged page comes back too, with a DamagedPage warning. PDF input is
    refused with ValueError: the command-line tool reads PDFs. packed=True
    gives every page as rows of packed bits (Page.packed), as decode does:
    an eighth of the memory of the bool arrays.
    """
    data, name = _source_bytes(source)
    wanted = None if pages is None else [int(p) for p in ([pages] if isinstance(pages, int) else pages)]
    if _is_pdf(data):
        raise ValueError(f"{name}: PDF input needs the command-line tool (faxcodec decode {name} -o page.png); "
                         "the Python package reads CCITT TIFF and raw streams")
    if _is_tiff(data):
        if coding is not None or width is not None or lsb is not None:
            raise ValueError(f"{name}: a TIFF's directory gives its coding, width and fill order")
        found = _faxcodec.read_tiff(data, name, damage, bad_rows, int(max_bad_rows), wanted)
        result = [Page(_np.packbits(pixels, axis=1) if packed else pixels, report, packed=packed,
                       width=pixels.shape[1], dpi=dpi, number=number)
                  for number, pixels, report, dpi in found]
    else:
        if wanted is not None and any(p != 1 for p in wanted):
            raise ValueError(f"{name}: a raw stream holds one page")
        with _warnings.catch_warnings():
            _warnings.simplefilter("ignore", DamagedPage)
            page = decode(data, coding=coding, width=width, lsb=lsb, damage=damage, bad_rows=bad_rows,
                          max_bad_rows=max_bad_rows, packed=packed)
        result = [page]
    for page in result:
        _warn_if_damaged(page, f"{name} page {page.number}" if len(result) > 1 else name)
    return result


def read_tiff(source, **options):
    """Every page of a CCITT TIFF (a path, bytes or a binary file object) as
    a list of Pages; the options are read's. ValueError for anything that
    is not a TIFF."""
    data, name = _source_bytes(source)
    if not _is_tiff(data):
        raise ValueError(f"{name}: not a TIFF")
    return read(data, **options)


def _page_dpi(page, xres, yres):
    dpi = getattr(page, "dpi", None) if isinstance(page, Page) else None
    if dpi is None and hasattr(page, "info"):  # a Pillow image
        dpi = page.info.get("dpi")
    x, y = dpi if dpi else DEFAULT_DPI
    return float(x if xres is None else xres), float(y if yres is None else yres)


def write_tiff(path, pages, coding="g4", *, xres=None, yres=None):
    """Writes pages (numpy arrays, Pillow images or Pages) as one multi-page CCITT TIFF.

    Each page keeps its own resolution (a Page's .dpi, a Pillow image's
    dpi); a page with none gets 204 x 196 dpi; xres and yres, when given,
    replace it on every page. coding: g3-1d, g3-2d or g4 (any name decode
    takes).
    """
    if isinstance(pages, (Page, _np.ndarray)) or hasattr(pages, "mode"):
        pages = [pages]
    entries = [(_np.asarray(_pixels_of(p)), *_page_dpi(p, xres, yres)) for p in pages]
    _faxcodec.write_tiff(_os.fspath(path), entries, str(coding))
