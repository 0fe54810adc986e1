# SPDX-License-Identifier: MIT
"""faxcodec.read and what came with it: inputs of every kind, TIFF pages
with their resolution, damaged and truncated files read as the CLI reads
them, probing decode, coding names, and the errors Python users expect."""
import io
import json
import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import faxcodec
import faxcodec.batch
from conftest import ccitt_tiff, text_page

CLI = os.environ.get("FAXCODEC_CLI")
needs_cli = pytest.mark.skipif(not CLI, reason="the CLI was not built")


def cli_pages(path, *options):
    """The CLI's page reports of a TIFF or raw stream (info --json)."""
    done = subprocess.run([CLI, "info", "--json", *options, str(path)], capture_output=True, text=True)
    record = json.loads(done.stdout)
    return done.returncode, record.get("pages") or [{"report": record["report"]}]


def read_quietly(source, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", faxcodec.DamagedPage)
        return faxcodec.read(source, **options)


@pytest.fixture(scope="module")
def page():
    return text_page(864, 300, seed=5)


def damaged_g3(page, at=0.5):
    """A G3 1-D stream of `page` with a burst of bad bits part way."""
    data = bytearray(faxcodec.encode(page, coding="g3-1d"))
    cut = int(len(data) * at)
    data[cut:cut + 6] = b"\xff\x01\xff\x01\xff\x01"
    return bytes(data)


# ---- inputs of every kind ----

@pytest.mark.parametrize("kind", ["str", "path", "bytes", "bytearray", "memoryview", "file", "bytesio"])
def test_every_kind_of_source_gives_the_same_page(tmp_path, page, kind):
    tiff = tmp_path / "page.tif"
    faxcodec.write_tiff(tiff, [page], coding="g4", xres=100, yres=50)
    data = tiff.read_bytes()
    source = {"str": str(tiff), "path": tiff, "bytes": data, "bytearray": bytearray(data),
              "memoryview": memoryview(data), "file": None, "bytesio": io.BytesIO(data)}[kind]
    if kind == "file":
        with open(tiff, "rb") as f:
            [got] = faxcodec.read(f)
    else:
        [got] = faxcodec.read(source)
    assert np.array_equal(got.pixels, page)
    assert got.dpi == (100.0, 50.0) and got.number == 1 and got.report["coding"] == "g4"


@pytest.mark.parametrize("source, error, words", [
    ("missing.tif", FileNotFoundError, "missing.tif"),
    (".", IsADirectoryError, ""),
    (b"%PDF-1.4\n1 0 obj <<>> endobj\n", ValueError, "command-line tool"),
    (b"II*\x00\xff\xff\xff\x7f", ValueError, "not a TIFF libtiff can open"),
    (b"just some text, not a fax at all\n" * 4, ValueError, ""),
    (io.StringIO("text"), TypeError, "binary"),
    (12, TypeError, "path"),
])
def test_errors_are_the_ones_python_users_expect(tmp_path, monkeypatch, source, error, words):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=words):
        faxcodec.read(source)


def test_a_tiff_refuses_raw_stream_parameters(tmp_path, page):
    faxcodec.write_tiff(tmp_path / "p.tif", [page])
    with pytest.raises(ValueError, match="directory"):
        faxcodec.read(tmp_path / "p.tif", width=1728)
    with pytest.raises(ValueError, match="not a TIFF"):
        faxcodec.read_tiff(faxcodec.encode(page))


# ---- resolution ----

@pytest.mark.parametrize("save, dpi", [
    ({"dpi": (72, 72)}, (72.0, 72.0)),
    ({"dpi": (204, 98)}, (204.0, 98.0)),
    # 80 x 40 dots per centimetre.
    ({"x_resolution": 80, "y_resolution": 40, "resolution_unit": 3}, (203.2, 101.6)),
    ({}, None),
])
def test_read_gives_the_resolution_and_write_tiff_keeps_it(tmp_path, page, save, dpi):
    from PIL import Image

    Image.fromarray(~page).convert("1").save(tmp_path / "in.tif", compression="group4", **save)
    [got] = faxcodec.read(tmp_path / "in.tif")
    assert got.dpi == (pytest.approx(dpi) if dpi else None)
    assert np.array_equal(got.pixels, page)
    faxcodec.write_tiff(tmp_path / "out.tif", [got], coding="g3-2d")
    [again] = faxcodec.read(tmp_path / "out.tif")
    # A page of no resolution is written at the fax default.
    assert again.dpi == pytest.approx(dpi or faxcodec.DEFAULT_DPI)
    # Given, xres and yres replace every page's own.
    faxcodec.write_tiff(tmp_path / "given.tif", [got, again], xres=300, yres=150)
    assert [p.dpi for p in faxcodec.read(tmp_path / "given.tif")] == [(300.0, 150.0)] * 2


def test_multi_page_files_keep_each_pages_resolution_and_pages_picks(tmp_path, page):
    pages = [faxcodec.Page(np.roll(page, i, axis=1), dpi=(100 + i, 50 + i)) for i in range(3)]
    faxcodec.write_tiff(tmp_path / "three.tif", pages)
    got = faxcodec.read(tmp_path / "three.tif")
    assert [p.dpi for p in got] == [(100.0, 50.0), (101.0, 51.0), (102.0, 52.0)]
    assert [p.number for p in got] == [1, 2, 3]
    [second] = faxcodec.read(tmp_path / "three.tif", pages=[2])
    assert second.number == 2 and np.array_equal(second.pixels, pages[1].pixels)
    assert [p.number for p in faxcodec.read(tmp_path / "three.tif", pages=3)] == [3]
    with pytest.raises(ValueError, match="no page 4"):
        faxcodec.read(tmp_path / "three.tif", pages=[1, 4])


# ---- damage, truncation, and the CLI's reading of the same files ----

def damaged_tiff(tmp_path, page):
    path = tmp_path / "damaged.tif"
    path.write_bytes(ccitt_tiff(page.shape[1], page.shape[0], damaged_g3(page), compression=3))
    return path


def truncated_tiff(tmp_path, page):
    strip = faxcodec.encode(page, coding="g4")
    path = tmp_path / "truncated.tif"
    # The directory claims the whole strip; the file ends half way through it.
    path.write_bytes(ccitt_tiff(page.shape[1], page.shape[0], strip[: len(strip) // 2], strip_bytes=len(strip)))
    return path


def test_a_damaged_group3_page_is_resynced_by_default_and_stops_when_asked(tmp_path, page):
    path = damaged_tiff(tmp_path, page)
    with pytest.warns(faxcodec.DamagedPage) as caught:
        [resynced] = faxcodec.read(path)
    assert caught[0].message.page is resynced and str(path) in str(caught[0].message)
    r = resynced.report
    assert r["rows"] == page.shape[0] and r["damaged_rows"] >= 1
    assert r["first_damage_kind"] in ("invalid-code", "row-too-long", "row-too-short", "premature-eol")
    [stopped] = read_quietly(path, damage="stop")
    assert stopped.report["rows"] < page.shape[0] and stopped.report["error"]
    first = stopped.report["rows"]
    # Both keep the rows above the damage; the stopped page is white below it.
    assert np.array_equal(stopped.pixels[:first], page[:first])
    assert np.array_equal(resynced.pixels[:first], page[:first])
    assert not stopped.pixels[first + 1:].any()
    [white] = read_quietly(path, bad_rows="white")
    assert not white.pixels[r["first_damaged_row"]].any()


def test_a_truncated_tiff_gives_the_rows_its_bytes_hold(tmp_path, page):
    [got] = read_quietly(truncated_tiff(tmp_path, page))
    rows = got.report["rows"]
    assert 0 < rows < page.shape[0] and got.pixels.shape == page.shape
    assert np.array_equal(got.pixels[:rows], page[:rows]) and got.report["error"]


@needs_cli
@pytest.mark.parametrize("make, options", [
    (damaged_tiff, {}),
    (damaged_tiff, {"damage": "stop"}),
    # Both give the rows and exit 3, but the CLI's report leaves a page
    # whose data ends short of its height unmarked (no kind, no first
    # damaged row, not stopped); Python's marks it truncated.
    pytest.param(truncated_tiff, {}, marks=pytest.mark.xfail(strict=True, reason="the CLI's report of a short page")),
    (lambda tmp, page: write_raw(tmp, "damaged.g3", damaged_g3(page, 0.3)), {}),
    (lambda tmp, page: write_raw(tmp, "clean.g4", faxcodec.encode(page)), {}),
])
def test_python_and_the_cli_give_the_same_rows_and_reports(tmp_path, page, make, options):
    path = make(tmp_path, page)
    flags = [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    code, reports = cli_pages(path, *flags)
    pages = read_quietly(path, **options)
    assert len(pages) == len(reports)
    for got, want in zip(pages, reports):
        want = want["report"]
        for key in ("rows", "damaged_rows", "longest_damaged_run", "first_damage_kind", "stopped_by_damage"):
            assert got.report[key] == want[key], key
        # The CLI counts rows from 1.
        assert got.report["first_damaged_row"] == (None if want["first_damaged_row"] is None
                                                   else want["first_damaged_row"] - 1)
    damaged = any(p.report["error"] or p.report["damaged_rows"] for p in pages)
    assert code == (3 if damaged else 0)


def write_raw(folder, name, data):
    path = pathlib.Path(folder) / name
    path.write_bytes(data)
    return path


# ---- decode probes; coding names ----

FORMS = [  # (coding, encode's stream form)
    ("g4", {}), ("g3-1d", {}), ("g3-2d", {}), ("g4", {"byte_aligned": True}), ("g4", {"lsb": True}),
    ("g3-1d", {"eol": False}), ("g3-2d", {"eol": False}), ("g3-1d", {"eol": False, "byte_aligned": True}),
]


@pytest.mark.parametrize("coding, form", FORMS, ids=[f"{c}-{f}" for c, f in FORMS])
@pytest.mark.parametrize("given", [{}, {"coding": True}, {"width": True}, {"lsb": True}])
def test_decode_probes_what_it_is_not_told(page, coding, form, given):
    data = faxcodec.encode(page, coding=coding, **form)
    told = {"coding": coding, "width": page.shape[1], "lsb": form.get("lsb", False)}
    got = faxcodec.decode(data, **{k: told[k] for k in given})
    assert np.array_equal(got.pixels, page) and got.report["coding"] == coding


@pytest.mark.parametrize("name, canonical", [
    ("g4", "g4"), ("G4", "g4"), ("mmr", "g4"), ("MMR", "g4"),
    ("g3-1d", "g3-1d"), ("G3", "g3-1d"), ("mh", "g3-1d"), ("MH", "g3-1d"),
    ("g3-2d", "g3-2d"), ("MR", "g3-2d"), ("Mh-Rle", "mh-rle"), ("MH-RLEW", "mh-rlew"),
])
def test_coding_names_in_any_case_with_the_clis_aliases(page, name, canonical):
    assert faxcodec.coding_name(name) == canonical
    data = faxcodec.encode(page, coding=name)
    assert data == faxcodec.encode(page, coding=canonical)
    assert np.array_equal(faxcodec.decode(data, coding=name, width=page.shape[1]).pixels, page)


@pytest.mark.parametrize("name", ["", "g5", "g4 ", "g3-1", "mmr\x00", "mh-rlewx"])
def test_unknown_coding_names_are_refused(page, name):
    with pytest.raises(ValueError, match="unknown coding"):
        faxcodec.encode(page, coding=name)
    with pytest.raises(ValueError, match="unknown coding"):
        faxcodec.coding_name(name)


def test_version_and_stubs_cover_the_public_names():
    import ast

    assert faxcodec.__version__ == faxcodec.version and faxcodec.__version__.count(".") == 2
    folder = pathlib.Path(faxcodec.__file__).parent
    assert (folder / "py.typed").is_file()
    for module, public in (("__init__", faxcodec.__all__), ("batch", faxcodec.batch.__all__)):
        tree = ast.parse((folder / f"{module}.pyi").read_text())
        stubbed = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
        stubbed |= {t.id for n in tree.body if isinstance(n, (ast.AnnAssign, ast.Assign))
                    for t in ([n.target] if isinstance(n, ast.AnnAssign) else n.targets) if isinstance(t, ast.Name)}
        assert set(public) <= stubbed, set(public) - stubbed


def test_mutated_tiffs_give_pages_or_value_errors(page):
    """A seeded sweep over bytes of a three-page TIFF flipped, cut and
    overwritten (its directory entries, offsets and counts included): each
    read either gives pages of the width and height the directory claims
    (bounded by the data) or raises ValueError; nothing else escapes."""
    import random
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "three.tif"
        faxcodec.write_tiff(path, [page, ~page, page[:100]], coding="g3-2d")
        base = path.read_bytes()
    rng = random.Random(24)
    outcomes = {"pages": 0, "refused": 0}
    for _ in range(400):
        data = bytearray(base)
        for _ in range(rng.randint(1, 6)):
            # Most of the file's structure sits in its last few hundred
            # bytes (the directories follow the strips).
            at = rng.randrange(len(data)) if rng.random() < 0.5 else rng.randrange(max(0, len(data) - 600), len(data))
            data[at] = rng.randrange(256)
        if rng.random() < 0.2:
            data = data[: rng.randrange(8, len(data))]
        try:
            pages = read_quietly(bytes(data))
        except ValueError:
            outcomes["refused"] += 1
            continue
        outcomes["pages"] += 1
        for p in pages:
            assert p.pixels.ndim == 2 and p.pixels.dtype == bool
            assert p.report["rows"] <= p.pixels.shape[0] and p.number >= 1
    # The sweep reaches both outcomes (a sweep that only ever refuses shows
    # nothing of the page reading).
    assert outcomes["pages"] > 50 and outcomes["refused"] > 10, outcomes
