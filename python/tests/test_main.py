# SPDX-License-Identifier: MIT
"""python -m faxcodec: the commands, their outputs and the CLI's exit codes
(checked against the CLI itself where it is built), and the batch's use of
the CPUs the process may run on."""
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import faxcodec
import faxcodec.batch
from conftest import ccitt_tiff, text_page

CLI = os.environ.get("FAXCODEC_CLI")


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "faxcodec", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd)


@pytest.fixture()
def files(tmp_path):
    page = text_page(864, 200, seed=3)
    g4 = tmp_path / "page.g4"
    g4.write_bytes(faxcodec.encode(page))
    data = bytearray(faxcodec.encode(page, coding="g3-1d"))
    data[len(data) // 2: len(data) // 2 + 6] = b"\xff\x01" * 3
    damaged = tmp_path / "damaged.g3"
    damaged.write_bytes(bytes(data))
    two = tmp_path / "two.tif"
    faxcodec.write_tiff(two, [page, ~page], xres=100, yres=100)
    (tmp_path / "page.g3").write_bytes(faxcodec.encode(page, coding="g3-1d"))  # its output's name is page.g4's
    text = tmp_path / "notes.txt"
    # Lines that differ (twenty equal lines of text decode as twenty equal
    # MH-RLE rows).
    text.write_text("".join(f"line {i}: not a fax at all, only some words\n" for i in range(40)))
    short = tmp_path / "short.tif"
    strip = faxcodec.encode(page)
    short.write_bytes(ccitt_tiff(864, 200, strip[: len(strip) // 3], strip_bytes=len(strip)))
    return {"page": page, "g4": g4, "damaged": damaged, "two": two, "text": text, "short": short,
            "dir": tmp_path}


# (arguments, exit code, the CLI's exit code where it differs: none now).
CASES = [
    (["decode", "{g4}", "-o", "{dir}/out.png"], 0, None),
    (["decode", "{g4}", "-o", "{dir}/out.pbm", "--coding", "G4", "--width", "864"], 0, None),
    (["decode", "{damaged}", "-o", "{dir}/out.png"], 3, None),
    (["decode", "{short}", "-o", "{dir}/out.png"], 3, None),
    (["decode", "{dir}/missing.g4", "-o", "{dir}/out.png"], 2, None),
    (["decode", "{text}", "-o", "{dir}/out.png"], 2, None),
    (["decode", "{two}", "-o", "{dir}/out.png"], 1, None),
    (["decode", "{g4}", "-o", "{dir}/out.png", "--coding", "g5"], 1, None),
    (["decode", "{g4}", "-o", "{dir}/out.png", "--damage", "sometimes"], 1, None),
    (["decode", "{g4}"], 1, None),
    (["info", "{g4}"], 0, None),
    (["info", "{two}"], 0, None),
    (["info", "{damaged}"], 3, None),
    (["info", "{text}"], 2, None),
    (["info", "{dir}/missing.g4"], 2, None),
    (["info", "{damaged}", "{dir}/missing.g4"], 2, None),
    (["encode", "{dir}/missing.png", "-o", "{dir}/x.g4"], 2, None),
    (["decode", "{g4}", "{two}", "-o", "{dir}/out/"], 0, None),
    (["decode", "{g4}", "{dir}/page.g3", "-o", "{dir}/out/"], 1, None),
    (["decode", "{g4}", "{dir}/missing.g4", "-o", "{dir}/out/"], 2, None),
    (["frobnicate"], 1, None),
]


@pytest.mark.parametrize("args, code, cli_code", CASES,
                         ids=[" ".join(a[:2]) + f"->{c}" for a, c, _ in CASES])
def test_exit_codes_are_the_clis(files, args, code, cli_code):
    args = [a.format(**files) for a in args]
    done = run(*args)
    assert done.returncode == code, done.stderr
    if code != 0:
        assert done.stderr.strip()
    if CLI:
        assert subprocess.run([CLI, *args], capture_output=True).returncode == (cli_code or code)


def test_decode_writes_each_page_and_keeps_the_resolution(files):
    d = files["dir"]
    assert run("decode", files["two"], "-o", d / "p-%d.png").returncode == 0
    for n, want in ((1, files["page"]), (2, ~files["page"])):
        with Image.open(d / f"p-{n}.png") as im:
            assert np.array_equal(~np.asarray(im, dtype=bool), want)
            assert im.info["dpi"] == pytest.approx((100, 100), abs=0.1)
    assert run("decode", files["two"], "-o", d / "both.tif").returncode == 0
    got = faxcodec.read(d / "both.tif")
    assert [p.dpi for p in got] == [(100.0, 100.0)] * 2
    assert np.array_equal(got[1].pixels, ~files["page"])


def test_decode_to_a_folder_names_outputs_as_the_cli_does(files):
    d = files["dir"]
    done = run("decode", files["g4"], files["two"], "-o", f"{d}/out/", "--format", "pbm")
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in (d / "out").iterdir()) == ["page.pbm", "two-1.pbm", "two-2.pbm"]
    # Inputs whose outputs share a name: refused before anything is written.
    done = run("decode", files["g4"], d / "page.g3", "-o", f"{d}/new/")
    assert done.returncode == 1 and "clash" in done.stderr
    assert not (d / "new").exists()


@pytest.mark.parametrize("name, coding", [("x.g4", "g4"), ("x.mmr", "g4"), ("x.G3", "g3-1d"), ("x.mr", "g3-2d")])
def test_encode_takes_the_coding_from_the_output_name(files, name, coding):
    d = files["dir"]
    Image.fromarray(~files["page"]).convert("1").save(d / "in.png")
    assert run("encode", d / "in.png", "-o", d / name).returncode == 0
    assert (d / name).read_bytes() == faxcodec.encode(files["page"], coding=coding)


def test_encode_without_a_coding_it_can_tell_is_a_usage_error(files):
    d = files["dir"]
    Image.fromarray(~files["page"]).convert("1").save(d / "in.png")
    done = run("encode", d / "in.png", "-o", d / "out.bin")
    assert done.returncode == 1 and "--coding" in done.stderr
    assert not (d / "out.bin").exists()


def test_info_json_gives_each_pages_report(files):
    import json

    done = run("info", "--json", files["two"], files["damaged"])
    records = [json.loads(line) for line in done.stdout.splitlines()]
    assert [(r["input"], r["page"]) for r in records] == [(str(files["two"]), 1), (str(files["two"]), 2),
                                                         (str(files["damaged"]), 1)]
    assert records[0]["dpi"] == [100.0, 100.0] and records[2]["report"]["damaged_rows"] >= 1
    assert done.returncode == 3


@pytest.mark.parametrize("affinity, inputs, workers", [({0, 1}, 8, 2), ({3}, 8, 1), (set(range(6)), 3, 3)])
def test_the_batch_starts_a_process_for_each_cpu_it_may_use(tmp_path, monkeypatch, affinity, inputs, workers):
    import concurrent.futures

    started = []

    class Recorder(concurrent.futures.ThreadPoolExecutor):
        def __init__(self, max_workers=None):
            started.append(max_workers)
            super().__init__(max_workers=max_workers)

    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: affinity)
    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", Recorder)
    page = text_page(256, 40, seed=1)
    paths = []
    for i in range(inputs):
        paths.append(tmp_path / f"in-{i}.g4")
        paths[-1].write_bytes(faxcodec.encode(np.roll(page, i, axis=1)))
    results = faxcodec.batch.convert(paths, tmp_path / "out", fmt="pbm", coding="g4", width=256)
    assert started == [workers]
    assert [r["error"] for r in results] == [None] * inputs
