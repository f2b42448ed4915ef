"""init_log and init_log_dir from Python, checked on glog's own flag variables.

The flags are read through ctypes from the libglog that the module already loaded (dlopen of
the same soname returns that instance). glog declares FLAGS_log_dir as a std::string&, so its
symbol holds the string's address; a libstdc++ std::string begins with a pointer to its
NUL-terminated characters.
"""
import ctypes

import pytest

import kelna

try:
    glog = ctypes.CDLL("libglog.so.1")
    logbufsecs = ctypes.c_int.in_dll(glog, "_ZN3fLI16FLAGS_logbufsecsE")
    minloglevel = ctypes.c_int.in_dll(glog, "_ZN3fLI17FLAGS_minloglevelE")
    alsologtostderr = ctypes.c_bool.in_dll(glog, "_ZN3fLB21FLAGS_alsologtostderrE")
    log_dir_string = ctypes.c_void_p.in_dll(glog, "_ZN3fLS13FLAGS_log_dirB5cxx11E").value
    assert log_dir_string is not None
    log_dir = ctypes.c_char_p.from_address(log_dir_string)
except (OSError, ValueError) as missing:
    pytest.skip(f"glog's flags are not reachable through ctypes: {missing}", allow_module_level=True)


# Other values than the functions write, so each assertion sees a store, not a leftover.
def set_other_values():
    logbufsecs.value, minloglevel.value, alsologtostderr.value = 30, 2, False


def expect_three_flags_set():
    assert (logbufsecs.value, minloglevel.value, alsologtostderr.value) == (0, 0, True)


def test_init_log_dir_sets_all_four_and_init_log_keeps_the_directory():
    set_other_values()
    kelna.init_log_dir("/tmp/kelna-logs-é")
    expect_three_flags_set()
    assert log_dir.value == "/tmp/kelna-logs-é".encode()
    set_other_values()
    kelna.init_log()
    expect_three_flags_set()
    assert log_dir.value == "/tmp/kelna-logs-é".encode()
    kelna.init_log_dir(dir="")
    assert log_dir.value == b""


def test_init_log_dir_takes_a_string():
    with pytest.raises(TypeError):
        kelna.init_log_dir(3)
