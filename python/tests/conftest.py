# SPDX-License-Identifier: MIT
import os
import pathlib

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("FAXCODEC_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="session")
def sample_g4():
    return (SOURCE_DIR / "samples" / "fax-page.g4").read_bytes()


@pytest.fixture(scope="session")
def sample_dir():
    return SOURCE_DIR / "samples"


def text_page(width, height, seed):
    """Something like printed text: glyph-sized boxes on lines, with margins."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), dtype=bool)
    for top in range(4, max(5, height - 20), 28):
        x = width // 20
        while x < width - width // 20 - 16:
            w, h = rng.integers(5, 16), rng.integers(10, 20)
            glyph = rng.random((h, w)) < 0.45
            glyph[:, :2] = True
            page[top:top + h, x:x + w] = glyph[: max(0, min(h, height - top))]
            x += w + rng.integers(1, 4) + (rng.integers(6, 20) if rng.random() < 0.15 else 0)
    return page


def ccitt_tiff(width, height, strip, compression=4, strip_bytes=None):
    """A one-page little-endian TIFF around one coded strip, its header
    claiming `width` x `height` (and `strip_bytes` in the strip) whatever the
    strip holds."""
    import struct

    tags = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, compression), (262, 3, 0),
            (273, 4, 0), (278, 4, height), (279, 4, len(strip) if strip_bytes is None else strip_bytes)]
    ifd_size = 2 + 12 * len(tags) + 4
    data_at = 8 + ifd_size
    out = bytearray(b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(tags)))
    for tag, kind, value in tags:
        value = data_at if tag == 273 else value
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    out += struct.pack("<I", 0)
    return bytes(out + strip)
