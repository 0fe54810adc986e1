#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package as a user installs it: `pip install --no-build-isolation
# ./python` (offline: nothing but Debian's setuptools, pybind11, numpy) into a
# throwaway virtual environment that sees Debian's packages, then, from
# outside the checkout, the bundled page decodes to the pixels the CLI
# writes (when a CLI is given) and codes back to its own bytes.
#   scripts/test-python-install.sh [path/to/faxcodec-cli]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work" "$root/python/build" "$root"/python/*.egg-info' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$root" && "$work/venv/bin/pip" install -q --no-build-isolation --no-index ./python)
cd "$work"
"$work/venv/bin/python" - "$root/samples/fax-page.g4" "$cli" <<'PY'
import subprocess, sys
import numpy as np
import faxcodec
assert "site-packages" in faxcodec.__file__, faxcodec.__file__
sample, cli = sys.argv[1], sys.argv[2]
data = open(sample, "rb").read()
page = faxcodec.decode(data, coding="g4", width=1728)
assert page.pixels.shape == (2292, 1728) and page.report["error"] is None, page.report
assert faxcodec.encode(page.pixels) == data
if cli:
    subprocess.run([cli, "decode", "--coding", "g4", "--width", "1728", sample, "-o", "cli.pbm"], check=True)
    magic, w, h, body = open("cli.pbm", "rb").read().split(maxsplit=3)
    assert (magic, int(w), int(h)) == (b"P4", 1728, 2292)
    cli_pixels = np.unpackbits(np.frombuffer(body[: 216 * 2292], np.uint8)).reshape(2292, 1728).astype(bool)
    assert np.array_equal(cli_pixels, page.pixels)
# The stubs and the marker that tells type checkers they are there.
import pathlib
package = pathlib.Path(faxcodec.__file__).parent
missing = [n for n in ("py.typed", "__init__.pyi", "batch.pyi") if not (package / n).is_file()]
assert not missing, missing
# python -m faxcodec works from the installed package.
done = subprocess.run([sys.executable, "-m", "faxcodec", "info", sample], capture_output=True, text=True)
assert done.returncode == 0 and "g4, 1728 x 2292" in done.stdout, (done.returncode, done.stdout, done.stderr)
print("installed faxcodec", faxcodec.__version__, "decodes the sample as the CLI does")
PY
