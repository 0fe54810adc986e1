#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Python decode of a page against the C API (not a test: prints figures).

    /usr/bin/python3 bench/python_vs_c.py [BUILD_DIR]   (default build/default)

Both decode the same raw stream the same number of times: the C API with
faxcodec_decode_image (bench/api_decode.c, into a packed bitmap) and
faxcodec.decode, into a numpy bool array (one byte per pixel) and with
packed=True into the C API's packed bitmap. They take turns for several
rounds (the machine is shared, so its load drifts); each side's figures are
its best and its lowest round median per page, and the Python figures
relative to the C one.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "default").resolve()
sys.path.insert(0, str(BUILD / "python"))
import faxcodec  # noqa: E402

CASES = [("fax-page.g4", "g4"), ("fax-page.g3-2d", "g3-2d"), ("fax-page.g3-1d", "g3-1d")]
N = 100
ROUNDS = 5


def python_times(data, coding, packed):
    times = []
    for _ in range(N):
        t0 = time.perf_counter()
        faxcodec.decode(data, coding=coding, width=1728, packed=packed)
        times.append((time.perf_counter() - t0) * 1e3)
    return min(times), statistics.median(times)


print(f"{'stream':16} {'C best':>8} {'C median':>9} {'Py best':>8} {'Py median':>9} {'Py/C':>6}"
      f" {'packed best':>12} {'packed median':>14} {'packed/C':>9}")
for name, coding in CASES:
    path = ROOT / "samples" / name
    data = path.read_bytes()
    c_best = c_median = py_best = py_median = pk_best = pk_median = float("inf")
    for _ in range(ROUNDS):
        out = subprocess.run([str(BUILD / "python" / "api_decode"), str(path), coding, "1728", str(N)],
                             check=True, capture_output=True, text=True).stdout.split()
        c_best, c_median = min(c_best, float(out[1])), min(c_median, float(out[3]))
        best, median = python_times(data, coding, False)
        py_best, py_median = min(py_best, best), min(py_median, median)
        best, median = python_times(data, coding, True)
        pk_best, pk_median = min(pk_best, best), min(pk_median, median)
    print(f"{name:16} {c_best:8.3f} {c_median:9.3f} {py_best:8.3f} {py_median:9.3f} {py_median / c_median:5.2f}x"
          f" {pk_best:12.3f} {pk_median:14.3f} {pk_median / c_median:8.2f}x")
print(f"(milliseconds per 1728 x 2292 page, medians relative to C's; {ROUNDS} rounds of {N} decodes each side, one thread; "
      f"{os.cpu_count()} cores)")
