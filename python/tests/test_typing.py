"""mypy --strict against the type stub: it accepts a user's script over the whole API and flags
a wrong type. Run by the interpreter the module was built for, with the stub beside the module."""
import os
import subprocess
import sys

import pytest

import kelna

HERE = os.path.dirname(os.path.abspath(__file__))
pytest.importorskip("mypy")


def mypy_strict(*files):
    # An installed package is found where the interpreter's are; a build tree's through MYPYPATH
    # (which mypy refuses to point at site-packages).
    where = os.path.dirname(os.path.dirname(os.path.abspath(kelna.__file__)))
    env = dict(os.environ)
    if os.path.basename(where) not in ("site-packages", "dist-packages"):
        env["MYPYPATH"] = where
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           *files], capture_output=True, text=True, env=env, check=False)


def test_the_user_script_type_checks_and_runs():
    result = mypy_strict(os.path.join(HERE, "typing_user.py"))
    assert result.returncode == 0, result.stdout + result.stderr
    run = subprocess.run([sys.executable, os.path.join(HERE, "typing_user.py")], capture_output=True, text=True,
                         check=False)
    assert run.returncode == 0, run.stderr


def test_a_wrong_type_is_flagged(tmp_path):
    script = tmp_path / "wrong.py"
    script.write_text("import kelna\n"
                      "r: kelna.SO3 = kelna.SO3.from_rotvec([[0.1, 0.2, 0.3]])\n"
                      "p: kelna.SE3 = kelna.SE3.identity() @ kelna.SO3.identity()\n")
    result = mypy_strict(str(script))
    assert result.returncode == 1
    assert 'wrong.py:2: error: Incompatible types in assignment (expression has type "SO3Array"' in result.stdout
    assert "wrong.py:3: error" in result.stdout
