# SPDX-License-Identifier: MIT
"""What a hostile or unlucky caller meets: a failed write_tiff keeps the old
file, TIFF headers cannot make read_tiff allocate what their data cannot
code, a short page is never clean, views that do not run forward are read in
their own order, sizes past 32 bits are refused, and the batch neither
clashes nor leaves temporaries."""
import os

import numpy as np
import pytest
from PIL import Image

import faxcodec
from conftest import ccitt_tiff, text_page
from faxcodec import batch


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


@pytest.mark.parametrize("pages,message", [
    ([np.zeros((10, 1728), bool), np.zeros((10, 40000), bool)], "width out of range"),
    ([np.zeros((10, 1728), bool)] * 3 + [np.broadcast_to(np.zeros(8, bool), (2**32, 8))], "4294967296 rows"),
    ([np.zeros((1, 8), bool)] * 65536, "65536 pages"),
])
def test_write_tiff_failure_keeps_the_old_file(tmp_path, pages, message):
    path = tmp_path / "old.tif"
    path.write_bytes(b"the old file")
    os.chmod(path, 0o640)
    with pytest.raises(ValueError, match=message):
        faxcodec.write_tiff(path, pages)
    assert path.read_bytes() == b"the old file"
    assert leftovers(tmp_path, ["old.tif"]) == []
    # Once it succeeds it replaces the file, keeping its mode.
    faxcodec.write_tiff(path, pages[:1])
    assert oct(os.stat(path).st_mode & 0o777) == oct(0o640)
    assert faxcodec.read_tiff(path)[0].report["error"] is None
    assert leftovers(tmp_path, ["old.tif"]) == []


def test_write_tiff_numbers_every_page_in_sixteen_bits(tmp_path):
    path = tmp_path / "many.tif"
    faxcodec.write_tiff(path, [np.zeros((1, 8), bool)] * 65535)
    with Image.open(path) as im:
        for index in (0, 4463, 65534):
            im.seek(index)
            assert im.tag_v2[297] == (index, 65535)


# A header may claim any size; the pixels are never more rows than the
# file's bytes can code (a bit a row), and a page short of its height says so.
@pytest.mark.parametrize("width,height,strip,strip_bytes,rows", [
    (32764, 100000, b"\x00" * 12, None, 0),        # nothing but zeros: no row
    (32764, 100000, None, None, 60),               # 60 real rows, then EOFB
    (1728, 1000, None, 1 << 31, 60),               # a strip claiming 2 GiB
    (64, 256, None, None, 60),                     # EOFB at row 60 of 256
])
def test_read_tiff_bounds_what_the_header_claims(tmp_path, width, height, strip, strip_bytes, rows):
    page = text_page(width, 60, seed=3)
    if strip is None:
        strip = faxcodec.encode(page)
    path = tmp_path / "claim.tif"
    path.write_bytes(ccitt_tiff(width, height, strip, strip_bytes=strip_bytes))
    [read] = faxcodec.read_tiff(path)
    report = read.report
    assert report["rows"] == rows
    assert report["error"] is not None and report["stopped_by_damage"]
    assert f"{rows} of {height} rows decoded" in report["error"]
    assert read.pixels.shape[1] == width
    assert read.pixels.shape[0] == min(height, 8 * os.path.getsize(path))
    assert np.array_equal(read.pixels[:rows], page[:rows])
    assert not read.pixels[rows:].any()


def test_read_tiff_whole_page_is_clean(tmp_path):
    page = text_page(64, 256, seed=5)
    path = tmp_path / "whole.tif"
    path.write_bytes(ccitt_tiff(64, 256, faxcodec.encode(page)))
    [read] = faxcodec.read_tiff(path)
    assert read.report["error"] is None and read.report["rows"] == 256
    assert np.array_equal(read.pixels, page)


VIEW_PAGE = text_page(64, 40, seed=6)


def stream_views():
    """The page's stream as views whose bytes, in the view's own order, are
    the stream: read from their first byte forward they are not."""
    data = np.frombuffer(faxcodec.encode(VIEW_PAGE), np.uint8)
    spaced = np.full(2 * len(data), 0xFF, np.uint8)
    spaced[::2] = data
    padded = np.zeros(len(data) + len(data) % 2, np.uint8)
    padded[: len(data)] = data
    pairs = np.full((len(padded) // 2, 4), 0xFF, np.uint8)
    pairs[:, 1:3] = padded.reshape(-1, 2)
    return [
        ("reversed", memoryview(data[::-1].copy())[::-1]),
        ("every other byte", memoryview(spaced)[::2]),
        ("two columns of four", memoryview(pairs[:, 1:3])),
    ]


@pytest.mark.parametrize("name,view", stream_views())
def test_views_that_do_not_run_forward(name, view):
    for packed in (False, True):
        got = faxcodec.decode(view, coding="g4", width=64, packed=packed)
        assert got.report["error"] is None and got.report["rows"] == 40
        assert np.array_equal(got.unpacked(), VIEW_PAGE)
    assert faxcodec.probe(view)["width"] == 64
    # The extension itself never reads such a view in place.
    with pytest.raises(ValueError, match="contiguous"):
        faxcodec._faxcodec.decode(view, "g4", 64, None, False, False, True, True, "stop", "previous", 0)
    with pytest.raises(ValueError, match="contiguous"):
        faxcodec._faxcodec.probe(view)


@pytest.mark.parametrize("shape,message", [
    ((2**32 + 5, 1728), "4294967301 rows"),
    ((3, 2**32 + 100), "4294967396 columns"),
    ((2**32, 8), "4294967296 rows"),
    ((2, 40000), "width out of range"),
])
def test_sizes_past_what_the_codec_counts(tmp_path, shape, message):
    pixels = np.broadcast_to(np.zeros(shape[1], bool), shape)
    with pytest.raises(ValueError, match=message):
        faxcodec.encode(pixels)
    with pytest.raises(ValueError, match=message):
        faxcodec.write_tiff(tmp_path / "big.tif", [pixels])
    assert os.listdir(tmp_path) == []


def test_batch_refuses_clashing_outputs(tmp_path):
    page = text_page(1728, 50, seed=2)
    inputs = []
    for folder in ("d1", "d2"):
        (tmp_path / folder).mkdir()
        inputs.append(tmp_path / folder / "a.g4")
        inputs[-1].write_bytes(faxcodec.encode(page))
    out = tmp_path / "out"
    with pytest.raises(ValueError, match="a.pbm"):
        batch.convert(inputs, out, fmt="pbm", coding="g4", width=1728)
    assert not out.exists()
    # Apart, each makes its own.
    results = batch.convert(inputs[:1], out, fmt="pbm", coding="g4", width=1728)
    assert results[0]["error"] is None and os.listdir(out) == ["a.pbm"]


def test_batch_writer_failure_leaves_no_temporary(tmp_path, monkeypatch):
    source = tmp_path / "a.g4"
    source.write_bytes(faxcodec.encode(text_page(1728, 50, seed=2)))
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.pbm").write_bytes(b"the old output")

    def failing_writer(path, *rows):
        with open(path, "wb") as f:
            f.write(b"P4\n")
        raise OSError("disk full")

    # Pages are read as packed rows and written as they are.
    monkeypatch.setattr(batch, "_write_packed_pbm", failing_writer)
    result = batch.convert_one(source, out, fmt="pbm", coding="g4", width=1728)
    assert result["error"] == "disk full"
    assert os.listdir(out) == ["a.pbm"] and (out / "a.pbm").read_bytes() == b"the old output"
