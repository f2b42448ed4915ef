"""The Python package kelna, built by the project's CMake build through scikit-build: the wheel
holds kelna/ (the re-exporting __init__.py, the type stub, py.typed), the compiled module
kelna/_kelna and libkelna beside it, found through the module's $ORIGIN run path."""
import re
import sys
from pathlib import Path

from skbuild import setup

VERSION = re.search(r"project\(kelna VERSION ([0-9.]+)",
                    Path(__file__).with_name("CMakeLists.txt").read_text()).group(1)

setup(
    name="kelna",
    version=VERSION,
    description="Rigid-body geometry in single precision: SO3, SE3, S2, with numpy arrays",
    packages=["kelna"],
    package_dir={"kelna": "python/package/kelna"},
    package_data={"kelna": ["__init__.pyi", "py.typed"]},
    license="MIT",
    license_files=["LICENSE"],
    classifiers=["License :: OSI Approved :: MIT License"],
    python_requires=">=3.8",
    install_requires=["numpy"],
    # CMake installs the module and libkelna into kelna/ of its install tree, which setup() takes
    # as python/package/kelna, the package's own folder.
    cmake_install_dir="python/package",
    cmake_args=[
        f"-DPython_EXECUTABLE={sys.executable}",
        "-DKELNA_PYTHON_WHEEL=ON",
        "-DKELNA_INSTALL=OFF",
        "-DKELNA_BUILD_TESTS=OFF",
        "-DKELNA_BUILD_PYTHON=ON",
    ],
)
