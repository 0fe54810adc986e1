# SPDX-License-Identifier: MIT
"""The Python package: round trips, the CLI's own pixels on the bundled page,
Pillow interop both ways, multi-page TIFFs, errors, and threads."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import faxcodec
from conftest import text_page

CODINGS = ["g4", "g3-1d", "g3-2d"]


def read_pbm(path):
    data = pathlib_read(path)
    parts = data.split(maxsplit=3)
    assert parts[0] == b"P4"
    w, h = int(parts[1]), int(parts[2])
    rows = np.frombuffer(parts[3][: h * ((w + 7) // 8)], dtype=np.uint8).reshape(h, -1)
    return np.unpackbits(rows, axis=1)[:, :w].astype(bool)


def pathlib_read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("coding", CODINGS)
@pytest.mark.parametrize("lsb", [False, True])
@pytest.mark.parametrize("width", [1, 1001, 1728, 2550])
def test_round_trip(coding, lsb, width):
    page = text_page(width, 90, seed=width)
    page[:2] = np.random.default_rng(1).random((2, width)) < 0.5  # dense rows too
    data = faxcodec.encode(page, coding=coding, lsb=lsb)
    assert isinstance(data, bytes)
    back = faxcodec.decode(data, coding=coding, width=width, lsb=lsb)
    assert back.pixels.dtype == bool and back.pixels.shape == page.shape
    assert np.array_equal(back.pixels, page)
    assert back.report["rows"] == 90 and back.report["error"] is None
    # uint8 input, nonzero = black, gives the same stream.
    assert faxcodec.encode(page.astype(np.uint8) * 7, coding=coding, lsb=lsb) == data


def test_sample_same_pixels_as_cli(sample_g4, tmp_path):
    page = faxcodec.decode(sample_g4, coding="g4", width=1728)
    assert page.pixels.shape == (2292, 1728)
    assert page.report["rows"] == 2292
    assert page.pixels.flags.c_contiguous and page.pixels.base is not None  # the decode's own buffer
    cli = os.environ.get("FAXCODEC_CLI")
    if not cli:
        pytest.skip("the CLI was not built")
    out = tmp_path / "page.pbm"
    subprocess.run([cli, "decode", "--coding", "g4", "--width", "1728", str(sample_g4_path()), "-o", str(out)],
                   check=True)
    assert np.array_equal(read_pbm(out), page.pixels)
    # And the page codes back to the sample's own bytes.
    assert faxcodec.encode(page.pixels) == sample_g4


def sample_g4_path():
    from conftest import SOURCE_DIR

    return SOURCE_DIR / "samples" / "fax-page.g4"


def test_probe(sample_dir):
    for name, coding in [("fax-page.g4", "g4"), ("fax-page.g3-1d", "g3-1d"), ("fax-page.g3-2d", "g3-2d")]:
        found = faxcodec.probe((sample_dir / name).read_bytes())
        assert (found["coding"], found["width"], found["lsb"], found["rows"], found["confident"]) == \
            (coding, 1728, False, 2292, True), found
    page = text_page(2550, 400, seed=3)
    page[:, -6:] = True  # ink to the right edge: only 2550 holds the page
    found = faxcodec.probe(faxcodec.encode(page, lsb=True))
    assert (found["coding"], found["width"], found["lsb"], found["confident"]) == ("g4", 2550, True, True), found
    # Row layouts: rows without EOLs, MH-RLE, K; a cut stream.
    page = text_page(1728, 120, seed=4)
    for options, expected in [(dict(coding="g3-1d", eol=False), ("g3-1d", False, 0)),
                              (dict(coding="g3-2d", eol=False), ("g3-2d", False, 0)),
                              (dict(coding="g3-2d", k=2), ("g3-2d", True, 2)),
                              (dict(coding="mh-rle"), ("mh-rle", False, 0))]:
        found = faxcodec.probe(faxcodec.encode(page, **options))
        assert (found["coding"], found["eol"], found["k"], found["width"], found["rows"]) == \
            expected + (1728, 120), (options, found)
    data = (sample_dir / "fax-page.g4").read_bytes()
    found = faxcodec.probe(data[: len(data) // 2])
    assert (found["width"], found["data_cut"], found["width_doubtful"]) == (1728, True, False), found


def test_pillow_both_ways(tmp_path):
    page = text_page(640, 200, seed=5)
    image = faxcodec.Page(page).to_pil()
    assert image.mode == "1" and image.size == (640, 200)
    assert np.array_equal(~np.asarray(image, dtype=bool), page)
    # A Pillow image (mode "1" or greyscale) encodes as its pixels do.
    data = faxcodec.encode(page)
    assert faxcodec.encode(image) == data
    assert faxcodec.encode(image.convert("L")) == data
    # Pillow (libtiff inside) reads our TIFF, and we read Pillow's.
    ours = tmp_path / "ours.tif"
    faxcodec.write_tiff(ours, [page], coding="g4")
    with Image.open(ours) as im:
        assert im.info.get("compression") == "group4"
        assert np.array_equal(~np.asarray(im.convert("1"), dtype=bool), page)
    theirs = tmp_path / "theirs.tif"
    image.save(theirs, compression="group4")
    [read] = faxcodec.read_tiff(theirs)
    assert np.array_equal(read.pixels, page)


@pytest.mark.parametrize("coding", CODINGS)
def test_multi_page_tiff(tmp_path, coding):
    pages = [text_page(1728, 300, seed=s) for s in range(3)]
    path = tmp_path / "three.tif"
    faxcodec.write_tiff(path, [pages[0], faxcodec.Page(pages[1]), faxcodec.Page(pages[2]).to_pil()], coding=coding)
    back = faxcodec.read_tiff(path)
    assert len(back) == 3
    for want, got in zip(pages, back):
        assert np.array_equal(got.pixels, want)
        assert got.report["coding"] == coding and got.report["error"] is None
    with Image.open(path) as im:  # the peer agrees, page by page
        for i, want in enumerate(pages):
            im.seek(i)
            assert np.array_equal(~np.asarray(im.convert("1"), dtype=bool), want)


# A page in 16-row strips (libtiff's tiffcp codes them afresh): each strip is
# decoded into its rows of the page.
@pytest.mark.parametrize("coding,tiffcp", [("g4", "g4"), ("g3-1d", "g3:1d"), ("g3-2d", "g3:2d")])
def test_tiff_in_strips(tmp_path, coding, tiffcp):
    page = text_page(1728, 200, seed=7)
    one = tmp_path / "one.tif"
    strips = tmp_path / "strips.tif"
    faxcodec.write_tiff(one, [page], coding=coding)
    subprocess.run(["tiffcp", "-r", "16", "-c", tiffcp, str(one), str(strips)], check=True)
    [read] = faxcodec.read_tiff(strips)
    assert read.report["error"] is None and read.report["rows"] == 200
    assert np.array_equal(read.pixels, page)


def test_errors(sample_g4):
    with pytest.raises(ValueError, match="width out of range"):
        faxcodec.decode(sample_g4, coding="g4", width=0)
    with pytest.raises(ValueError, match="unknown coding"):
        faxcodec.decode(sample_g4, coding="g5", width=1728)
    with pytest.raises(ValueError, match="coding error"):
        faxcodec.decode(b"\x01\xff\xff\xff", coding="g4", width=1728)  # seven zeros: no EOFB
    with pytest.raises(ValueError, match="no rows"):
        faxcodec.decode(b"", coding="g4", width=1728)
    with pytest.raises(ValueError, match="unknown damage policy"):
        faxcodec.decode(sample_g4, coding="g4", width=1728, damage="sometimes")
    with pytest.raises(ValueError, match="invalid argument"):
        faxcodec.encode(np.zeros((4, 8), dtype=bool), coding="g3-2d", k=0)
    with pytest.raises(ValueError, match="2-D"):
        faxcodec.encode(np.zeros((2, 3, 4), dtype=bool))
    with pytest.raises(ValueError, match="not recognised|cannot tell"):
        faxcodec.probe(bytes(range(256)) * 8)
    with pytest.raises(ValueError):
        faxcodec.read_tiff(__file__)


def test_torn_stream_keeps_rows(sample_g4):
    whole = faxcodec.decode(sample_g4, coding="g4", width=1728).pixels
    torn = faxcodec.decode(sample_g4[: len(sample_g4) // 2], coding="g4", width=1728, height=2292)
    rows = torn.report["rows"]
    assert 0 < rows < 2292
    assert torn.report["stopped_by_damage"] and torn.report["error"]
    assert torn.pixels.shape == (2292, 1728)
    assert np.array_equal(torn.pixels[:rows], whole[:rows])
    assert not torn.pixels[rows:].any()


# Each stream form through encode and decode; the end marker the report
# names is the one the form carries (EOL-less and MH-RLE rows have none and
# are told their height).
@pytest.mark.parametrize("coding,options,marker", [
    ("g3-1d", {}, "rtc"),
    ("g3-1d", {"rtc": False}, "data_end"),
    ("g3-2d", {"k": 1}, "rtc"),
    ("g3-2d", {"k": 9, "lsb": True}, "rtc"),
    ("g4", {"byte_aligned": True}, "eofb"),
    ("g3-1d", {"eol": False}, "none"),
    ("g3-2d", {"eol": False, "k": 3, "byte_aligned": True}, "none"),
    ("mh-rle", {}, "none"),
    ("mh-rlew", {"lsb": True}, "none"),
])
def test_stream_forms_round_trip(coding, options, marker):
    page = text_page(1001, 70, seed=4)
    data = faxcodec.encode(page, coding=coding, **options)
    decode_options = {k: v for k, v in options.items() if k in ("lsb", "byte_aligned", "eol")}
    height = page.shape[0] if marker == "none" else None
    back = faxcodec.decode(data, coding=coding, width=1001, height=height, **decode_options)
    assert np.array_equal(back.pixels, page)
    assert back.report["end_marker"] == marker
    assert back.report["damaged_rows"] == 0 and back.report["first_damaged_row"] is None
    assert back.report["bytes_used"] + back.report["bytes_after_end"] == len(data)
    if options.get("byte_aligned"):
        # The aligned rows are another stream, read as aligned only.
        assert data != faxcodec.encode(page, coding=coding, lsb=options.get("lsb", False))
    if options.get("eol") is False:
        # Rows without EOLs: another stream, which a decoder expecting EOLs
        # does not read as the page.
        assert data != faxcodec.encode(page, coding=coding, k=options.get("k", 4))
        try:
            with_eols = faxcodec.decode(data, coding=coding, width=1001, height=height,
                                        byte_aligned=options.get("byte_aligned", False))
        except ValueError:
            pass  # not a row decodes: refused outright
        else:
            assert with_eols.report["damaged_rows"] > 0 or not np.array_equal(with_eols.pixels, page)


def test_damage_stop_and_resync():
    page = text_page(1728, 200, seed=8)
    data = bytearray(faxcodec.encode(page, coding="g3-1d"))
    middle = len(data) // 2
    data[middle:middle + 4] = b"\xff" * 4
    stop = faxcodec.decode(bytes(data), coding="g3-1d", width=1728)
    first = stop.report["first_damaged_row"]
    assert stop.report["stopped_by_damage"] and stop.report["error"]
    assert first is not None and stop.report["rows"] == first
    assert stop.report["first_damage_kind"] != "none"
    assert np.array_equal(stop.pixels[:first], page[:first])

    resync = faxcodec.decode(bytes(data), coding="g3-1d", width=1728, damage="resync")
    report = resync.report
    assert report["error"] is None and not report["stopped_by_damage"]
    assert report["rows"] == 200 and resync.pixels.shape == page.shape
    assert report["first_damaged_row"] == first and report["damaged_rows"] >= 1
    assert report["end_marker"] == "rtc"
    # Every row that differs from the page is a copy of the row above it.
    differing = [y for y in range(200) if not np.array_equal(resync.pixels[y], page[y])]
    assert 1 <= len(differing) <= report["damaged_rows"]
    assert all(np.array_equal(resync.pixels[y], resync.pixels[y - 1]) for y in differing)
    assert np.array_equal(resync.pixels[:first], page[:first])

    white = faxcodec.decode(bytes(data), coding="g3-1d", width=1728, damage="resync", bad_rows="white")
    assert white.report["damaged_rows"] == report["damaged_rows"]
    assert all(not white.pixels[y].any() for y in differing)
    assert all(np.array_equal(white.pixels[y], page[y]) for y in range(200) if y not in differing)
    limited = faxcodec.decode(bytes(data), coding="g3-1d", width=1728, damage="resync",
                              max_bad_rows=report["longest_damaged_run"])
    assert limited.report["error"] is None and limited.report["rows"] == 200
    with pytest.raises(ValueError, match="bad_rows"):
        faxcodec.decode(bytes(data), coding="g3-1d", width=1728, damage="resync", bad_rows="grey")


def test_black_is_1_false_inverts(sample_g4):
    normal = faxcodec.decode(sample_g4, coding="g4", width=1728)
    inverted = faxcodec.decode(sample_g4, coding="g4", width=1728, black_is_1=False)
    assert np.array_equal(inverted.pixels, ~normal.pixels)


def test_thread_pool_decode(sample_g4):
    pages = [text_page(1728, 500, seed=s) for s in range(8)]
    streams = [faxcodec.encode(p, coding=CODINGS[i % 3]) for i, p in enumerate(pages)]
    jobs = [(i % 8, streams[i % 8]) for i in range(64)]

    def work(job):
        i, data = job
        return i, faxcodec.decode(data, coding=CODINGS[i % 3], width=1728).pixels

    with ThreadPoolExecutor(max_workers=8) as pool:
        for i, pixels in pool.map(work, jobs):
            assert np.array_equal(pixels, pages[i])


def test_gil_released_while_decoding():
    """While one thread decodes a long page, another runs Python code. With
    the GIL held the other thread could run only before the decode entered
    the codec or once it returned (each within a switch interval or two); it
    must run in the first half of the decode too."""
    import threading
    import time

    page = text_page(4864, 6000, seed=9)
    data = faxcodec.encode(page)
    started, done = threading.Event(), threading.Event()
    span = []

    def work():
        started.set()
        t0 = time.perf_counter()
        faxcodec.decode(data, coding="g4", width=4864)
        span.extend([t0, time.perf_counter()])
        done.set()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    seen = []
    while not done.is_set():
        seen.append(time.perf_counter())
    worker.join()
    t0, t1 = span
    margin = 2 * sys.getswitchinterval()
    assert t1 - t0 > 3 * margin, "the decode was too short to tell"
    assert any(t0 + margin < t < (t0 + t1) / 2 for t in seen)


@pytest.mark.parametrize("coding", CODINGS)
@pytest.mark.parametrize("black_is_1", [True, False])
def test_packed_is_the_bool_page_packed(coding, black_is_1):
    # Width 203: the last byte of each row holds pad bits, which stay 0.
    page = text_page(203, 70, seed=4)
    data = faxcodec.encode(page, coding=coding)
    plain = faxcodec.decode(data, coding=coding, width=203, black_is_1=black_is_1)
    packed = faxcodec.decode(data, coding=coding, width=203, black_is_1=black_is_1, packed=True)
    assert packed.packed and not plain.packed
    assert packed.pixels.dtype == np.uint8 and packed.pixels.shape == (70, 26)
    assert (packed.width, packed.height) == (plain.width, plain.height) == (203, 70)
    assert np.array_equal(packed.pixels, np.packbits(plain.pixels, axis=1))
    assert np.array_equal(packed.unpacked(), plain.pixels)
    assert packed.report == plain.report
    assert np.array_equal(np.asarray(packed.to_pil()), np.asarray(plain.to_pil()))
    if black_is_1:
        assert faxcodec.encode(packed, coding=coding) == data
    # A given height fills the rows past the stream's end white; a torn
    # stream gives the rows before the damage and says why, as decode does.
    tall = faxcodec.decode(data, coding=coding, width=203, height=80, black_is_1=black_is_1, packed=True)
    white = 0 if black_is_1 else 0xFF
    assert np.array_equal(tall.pixels[:70], packed.pixels)
    assert np.all(tall.pixels[70:, :25] == white)
    torn = data[: len(data) // 2]
    a = faxcodec.decode(torn, coding=coding, width=203, black_is_1=black_is_1)
    b = faxcodec.decode(torn, coding=coding, width=203, black_is_1=black_is_1, packed=True)
    assert b.report == a.report and b.report["error"] is not None
    assert np.array_equal(b.unpacked(), a.pixels)
    for bad, message in [(b"\x01\xff\xff\xff", "coding error"), (b"", "no rows")]:
        with pytest.raises(ValueError, match=message):
            faxcodec.decode(bad, coding="g4", width=203, packed=True)
    with pytest.raises(ValueError, match="width out of range"):
        faxcodec.decode(data, coding=coding, width=0, packed=True)
