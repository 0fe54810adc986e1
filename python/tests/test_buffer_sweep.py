# SPDX-License-Identifier: MIT
"""A seeded sweep of the buffers and shapes Python callers hand the codec.

Every view of a stream, however its bytes lie in memory (reversed, strided,
a column of a 2-D array, Fortran order, a memoryview with a step), decodes
as the bytes it holds in its own order; every array shape either encodes
and decodes back to itself or is refused with ValueError, never cut to 32
bits. Streams are cut and bit-flipped at random so damaged ones are swept
too. The seed is fixed: the same cases every run."""
import numpy as np
import pytest

import faxcodec
from conftest import text_page

CODINGS = ["g4", "g3-2d", "g3-1d"]


def views_of(stream, rng):
    """(name, view) pairs whose logical bytes are `stream`."""
    raw = np.frombuffer(stream, np.uint8)
    n = len(raw)
    step = int(rng.integers(2, 5))
    spread = np.full(n * step, 0xA5, np.uint8)
    spread[::step] = raw
    column = np.full((n, 3), 0x5A, np.uint8)
    column[:, 1] = raw
    out = [
        ("memoryview with a step", memoryview(spread)[::step]),
        ("reversed memoryview", memoryview(raw[::-1].copy())[::-1]),
        ("reversed array", raw[::-1].copy()[::-1]),
        ("column of a 2-D array", column[:, 1]),
        ("strided array", spread[::step]),
    ]
    for rows in (2, 3, 7):
        if n % rows == 0:
            out.append(("Fortran-ordered 2-D array", np.asfortranarray(raw.reshape(rows, n // rows))))
            break
    return out


def decoded(data, **params):
    try:
        page = faxcodec.decode(data, **params)
    except ValueError as e:
        return ("ValueError", str(e))
    return (page.pixels.tobytes(), page.pixels.shape, page.report)


def test_every_view_decodes_as_the_bytes_it_holds():
    rng = np.random.default_rng(20270104)
    for case in range(60):
        coding = CODINGS[case % 3]
        width = int(rng.choice([64, 200, 1728]))
        page = text_page(width, int(rng.integers(8, 60)), seed=case)
        stream = bytearray(faxcodec.encode(page, coding=coding))
        if case % 4 == 1:
            del stream[int(rng.integers(1, len(stream))):]
        if case % 4 == 2:
            for _ in range(int(rng.integers(1, 4))):
                at = int(rng.integers(0, len(stream)))
                stream[at] ^= 1 << int(rng.integers(0, 8))
        stream = bytes(stream)
        params = dict(coding=coding, width=width, damage="resync" if coding != "g4" and case % 2 else "stop")
        want = decoded(stream, **params)
        for name, view in views_of(stream, rng):
            assert np.asarray(view).tobytes() == stream, name
            assert decoded(view, **params) == want, f"case {case}, {coding}, {name}"
            assert decoded(view, packed=True, **params)[1:] == decoded(stream, packed=True, **params)[1:], name


ROW = np.zeros(8, bool)
ROW[3] = True


@pytest.mark.parametrize("shape", [
    (2**32 + 5, 8), (2**33, 8), (2**32, 8),     # rows past 32 bits
    (3, 2**32 + 100), (1, 2**32), (2, 40000),   # widths past what a page may be
])
def test_shapes_past_the_limits_are_refused(shape):
    pixels = np.broadcast_to(np.zeros(shape[1], bool), shape)
    with pytest.raises(ValueError):
        faxcodec.encode(pixels, coding="g4")


def test_shapes_within_the_limits_code_back_to_themselves():
    rng = np.random.default_rng(11)
    for case in range(40):
        h, w = int(rng.integers(1, 40)), int(rng.choice([1, 7, 8, 9, 255, 1728, 32764]))
        base = rng.random((h, w)) < 0.3
        # Each layout of the same pixels: C order, Fortran order, a step
        # through a wider array, broadcast rows.
        wide = np.zeros((h, 2 * w), bool)
        wide[:, ::2] = base
        layouts = [base, np.asfortranarray(base), wide[:, ::2], base.astype(np.uint8)]
        if h > 1:
            layouts.append(np.broadcast_to(base[0], (h, w)))
        for pixels in layouts:
            want = np.asarray(pixels, bool)
            coding = CODINGS[case % 3]
            stream = faxcodec.encode(pixels, coding=coding)
            back = faxcodec.decode(stream, coding=coding, width=w, height=h)
            assert back.pixels.shape == (h, w)
            assert np.array_equal(back.pixels, want), (case, coding, pixels.strides)
