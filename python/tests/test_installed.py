"""The installed module, in a prefix that was moved after installing, loads the installed
libkelna through its relative run path, not the build tree's."""
import os

import pytest

import kelna

PREFIX = os.environ.get("KELNA_INSTALLED_PREFIX")
pytestmark = pytest.mark.skipif(not PREFIX, reason="KELNA_INSTALLED_PREFIX is set by CTest")


def test_module_and_library_come_from_the_installed_prefix():
    prefix = os.path.realpath(PREFIX) + os.sep
    assert os.path.realpath(kelna.__file__).startswith(prefix)
    with open("/proc/self/maps") as maps:
        libraries = {line.split()[-1] for line in maps if "libkelna.so" in line}
    assert libraries and all(os.path.realpath(path).startswith(prefix) for path in libraries)
    assert kelna.SO3.hat([1, 2, 3])[0, 1] == -3
