# SPDX-License-Identifier: MIT
"""Every one-segment stream of the shared corpus decodes in Python to the
CLI's pixels, with the CLI's report (its info --json), under the CLI's
default damage handling."""
import csv
import json
import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import faxcodec

SOURCE = pathlib.Path(os.environ.get("FAXCODEC_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CORPUS = pathlib.Path(os.environ.get("FAXCODEC_CORPUS_DIR") or SOURCE.parent / "shared" / "corpus")
CLI = os.environ.get("FAXCODEC_CLI")


def cases():
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        return []
    with open(manifest, newline="") as f:
        return [row for row in csv.DictReader(f, delimiter="\t") if row["segments"] == "1"]


def options(case):
    """(the CLI's flags, decode's keywords) for the case's stream form."""
    coding, width, height = case["coding"], int(case["width"]), int(case["height"])
    flags = ["--coding", coding, "--width", str(width)]
    kw = {"coding": coding, "width": width, "lsb": case["fill_order"] == "lsb", "damage": "auto"}
    # Told the fill order either way: info probes it otherwise.
    flags.append("--lsb" if kw["lsb"] else "--msb")
    if case["byte_aligned_rows"] == "1" and coding != "mh-rle":
        flags.append("--byte-aligned")
        kw["byte_aligned"] = True
    if coding.startswith("g3") and case["eol_present"] == "0":
        # Rows without EOLs have no end marker: the height says where the page ends.
        flags += ["--no-eol", "--height", str(height)]
        kw.update(eol=False, height=height)
    return flags, kw


def read_pbm(path):
    data = path.read_bytes()
    magic, w, h, body = data.split(maxsplit=3)
    assert magic == b"P4"
    w, h = int(w), int(h)
    stride = (w + 7) // 8
    rows = np.frombuffer(body[: stride * h], np.uint8).reshape(h, stride)
    return np.unpackbits(rows, axis=1, count=w).astype(bool)


@pytest.mark.skipif(not CLI, reason="the CLI was not built")
@pytest.mark.parametrize("case", cases(), ids=lambda c: c["name"])
def test_python_decodes_each_corpus_stream_as_the_cli_does(tmp_path, case):
    stream = CORPUS / case["stream_file"]
    flags, kw = options(case)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", faxcodec.DamagedPage)
        try:
            page = faxcodec.decode(stream.read_bytes(), **kw)
        except ValueError:
            page = None
    out = tmp_path / "cli.pbm"
    code = subprocess.run([CLI, "decode", *flags, str(stream), "-o", str(out)], capture_output=True).returncode
    if page is None:  # nothing decodes: the CLI writes nothing either
        assert code in (2, 3) and not out.exists()
        return
    assert np.array_equal(page.pixels, read_pbm(out))
    assert code == (3 if page.report["error"] or page.report["damaged_rows"] else 0)
    # The report, where info can be told the same (it takes no --height, so
    # not for rows without EOLs) and gives one (not for a stream whose
    # first rows do not decode).
    if "--height" in flags:
        return
    info = subprocess.run([CLI, "info", "--json", *flags, str(stream)], capture_output=True, text=True)
    if not info.stdout:
        assert info.returncode == 3 and page.report["error"]
        return
    want = json.loads(info.stdout)["report"]
    keys = ["rows", "damaged_rows", "longest_damaged_run", "first_damage_kind", "stopped_by_damage",
            "first_damage_byte", "end_marker"]
    # The CLI's report counts no bytes after where damage stopped a page.
    if not want["stopped_by_damage"]:
        keys.append("bytes_after_end")
    for key in keys:
        got = page.report[key]
        if key == "end_marker":  # spelt "data end", "RTC", "EOFB" there
            got = {"data_end": "data end", "rtc": "RTC", "eofb": "EOFB"}.get(got, got)
        assert (0 if got is None else got) == want[key], key
