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
