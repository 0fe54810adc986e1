# SPDX-License-Identifier: MIT
"""faxcodec.batch.convert: one output per input, on local processes and on
a Dask LocalCluster with two worker processes."""
import numpy as np
import pytest
from PIL import Image

import faxcodec
from faxcodec.batch import convert
from conftest import text_page


def make_inputs(folder, count, width=1728, height=240):
    """`count` raw G4 streams, each a different page; returns (paths, pages)."""
    base = text_page(width, height, seed=1)
    paths, pages = [], []
    for i in range(count):
        page = np.roll(base, i * 7, axis=1)
        page[i % height, : (i % width) + 1] = True  # a mark that tells the pages apart
        path = folder / f"page-{i:04d}.g4"
        path.write_bytes(faxcodec.encode(page))
        paths.append(path)
        pages.append(page)
    return paths, pages


def check_png(result, page):
    assert result["error"] is None, result
    assert result["pages"] == 1 and result["rows"] == page.shape[0]
    with Image.open(result["output"]) as im:
        assert im.mode == "1"
        assert np.array_equal(~np.asarray(im, dtype=bool), page)


def test_local_processes_probe_and_formats(tmp_path):
    (tmp_path / "in").mkdir()
    paths, pages = make_inputs(tmp_path / "in", 12)
    out = tmp_path / "out"
    # No decode keywords: every stream is probed.
    results = convert(paths, out, fmt="png")
    assert [r["input"] for r in results] == [str(p) for p in paths]
    for r, page in zip(results, pages):
        check_png(r, page)
    # Group 3 rows without EOLs are probed as such and decode whole.
    no_eol = tmp_path / "in" / "no-eol.g3"
    no_eol.write_bytes(faxcodec.encode(pages[0], coding="g3-2d", eol=False))
    [r] = convert([no_eol], out, fmt="png")
    check_png(r, pages[0])
    # A multi-page TIFF keeps its pages in fmt "tif"; PBM is P4 with 1 = black.
    tiff = tmp_path / "in" / "two.tif"
    faxcodec.write_tiff(tiff, pages[:2], coding="g3-2d")
    [r] = convert([tiff], out, fmt="tif")
    assert r["error"] is None and r["pages"] == 2
    assert [np.array_equal(p.pixels, want) for p, want in zip(faxcodec.read_tiff(r["output"]), pages)] == [True, True]
    # To png or pbm a multi-page input writes NAME-1..N, as the CLI does.
    for fmt in ("pbm", "png"):
        [r] = convert([tiff], out, fmt=fmt)
        assert r["error"] is None and r["pages"] == 2, r
        assert r["output"] == [str(out / f"two-{n}.{fmt}") for n in (1, 2)]
        for name, want in zip(r["output"], pages):
            with Image.open(name) as im:
                assert np.array_equal(~np.asarray(im.convert("1"), dtype=bool), want)
    [r] = convert([paths[0]], out, fmt="pbm", coding="g4", width=1728)
    raw = open(r["output"], "rb").read()
    assert raw.startswith(b"P4\n1728 240\n")
    assert np.array_equal(np.unpackbits(np.frombuffer(raw[12:], np.uint8)).reshape(240, 1728).astype(bool), pages[0])
    # A broken input is reported in its own result; the others still convert.
    bad = tmp_path / "in" / "bad.g4"
    bad.write_bytes(b"\x01\xff\xff\xff")
    results = convert([bad, paths[1]], out, fmt="png", coding="g4", width=1728)
    assert results[0]["error"] and results[0]["output"] is None
    check_png(results[1], pages[1])
    with pytest.raises(ValueError):
        convert(paths, out, fmt="jpeg")


def test_dask_local_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    (tmp_path / "in").mkdir()
    paths, pages = make_inputs(tmp_path / "in", 300)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        results = convert(paths, tmp_path / "out", fmt="png", client=client, coding="g4", width=1728)
        workers = set(client.run(lambda: __import__("os").getpid()).values())
    assert len(workers) == 2
    assert len(results) == 300
    for r, page in zip(results, pages):
        check_png(r, page)
