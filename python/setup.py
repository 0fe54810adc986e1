# SPDX-License-Identifier: MIT
"""Builds the faxcodec package: the extension comes from the project's own
CMake build (target faxcodec_python, over the static codec libraries and
libtiff), so it is compiled exactly as the build tree's copy that the tests
use. Needs the repository around this folder (pip builds it in place) and
Debian's cmake, ninja, pybind11-dev and libtiff-dev (scripts/install-deps.sh).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(faxcodec VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                               "-DCMAKE_BUILD_TYPE=Release",
                               "-DFAXCODEC_BUILD_TESTS=OFF", "-DFAXCODEC_BUILD_TOOLS=OFF",
                               "-DFAXCODEC_BUILD_EXAMPLES=OFF", "-DFAXCODEC_BUILD_PYTHON=ON",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("FAXCODEC_BUILD_JOBS", "6")
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "faxcodec_python", "-j", jobs])
        built = next((build_dir / "python" / "faxcodec").glob("_faxcodec*.so"))
        dest = pathlib.Path(self.get_ext_fullpath(ext.name))
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, dest)


setup(
    name="faxcodec",
    version=project_version(),
    description="CCITT Group 3 and Group 4 fax streams to and from 1-bit images (numpy, Pillow, Dask)",
    packages=["faxcodec"],
    # The type stubs and the PEP 561 marker that says they are there.
    package_data={"faxcodec": ["py.typed", "*.pyi"]},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"pil": ["Pillow"], "dask": ["distributed"]},
    ext_modules=[Extension("faxcodec._faxcodec", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
