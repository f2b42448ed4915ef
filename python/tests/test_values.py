"""SO3, SE3 and S2 as Python values: printing, repr, equality, isclose, np.asarray, pickling
and copies."""
import contextlib
import copy
import io
import pickle
import re

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, bits, rng, rotation_vectors

XI = np.array([0.1, -0.2, 0.3, 1.0, 2.0, 3.0], dtype=np.float32)


def values():
    """One of each class, with awkward floats: -0.0, a value needing nine digits, a subnormal."""
    M = np.array([[-0.0, 123456.7, 1e-9], [0.1, 1.0, -1e-40], [1, 2, 3]], dtype=np.float32)
    return [kelna.SO3(M), kelna.SO3.Exp([0.1, -0.2, 0.3]), kelna.SE3(XI),
            kelna._testing.diverged(kelna.SE3(XI), np.arange(16, dtype=np.float32).reshape(4, 4)),
            kelna.S2(-2.5, 0.1, 0.2, 0.3)]


def members(v):
    """Every stored float of a value, as bit patterns."""
    if isinstance(v, kelna.SO3):
        return [bits(v.R())]
    if isinstance(v, kelna.SE3):
        return [bits(v.T()), bits(v.R()), bits(v.t())]
    return [bits(v.vec), bits(np.float32(v.length))]


def assert_same_members(a, b):
    assert type(a) is type(b)
    for x, y in zip(members(a), members(b)):
        np.testing.assert_array_equal(x, y)


# Eigen's default format: each element right-aligned to the widest one, six significant digits.
PRINTED = [
    (np.eye(3), "1 0 0\n0 1 0\n0 0 1\n"),
    ([[1, -0.5, 0], [0, 1, 0], [0, 0, 1]], "   1 -0.5    0\n   0    1    0\n   0    0    1\n"),
    ([[-0.0, 123456.7, 1e-9], [np.nan, np.inf, -np.inf], [1, 2, 3]],
     "    -0 123457  1e-09\n   nan    inf   -inf\n     1      2      3\n"),
]


@pytest.mark.parametrize("M,text", PRINTED)
def test_so3_print_writes_eigen_text_to_sys_stdout(M, text):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        kelna.SO3(np.array(M, dtype=np.float32)).print()
    assert out.getvalue() == text


def test_print_lie_and_se3_print_reach_pytest_capture(capsys):
    kelna.SO3(np.eye(3)).print_lie()
    assert capsys.readouterr().out == "-0\n 0\n-0\n"
    pose = kelna.SE3(np.eye(3), [1, 2, 3])
    pose.print()
    assert capsys.readouterr().out == "1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n"
    pose.print_lie()
    assert capsys.readouterr().out == "-0\n 0\n-0\n 1\n 2\n 3\n"


def test_repr_is_one_line_naming_the_class_with_every_bit():
    assert repr(kelna.SO3(np.eye(3))) == "SO3([[1, 0, 0], [0, 1, 0], [0, 0, 1]])"
    assert repr(kelna.SE3(np.eye(3), [1, 2, 3])) == (
        "SE3([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]])")
    for v in values()[:3]:
        text = repr(v)
        assert "\n" not in text and text.startswith(type(v).__name__ + "(")
        # Nine significant digits give every float back, -0 included.
        shown = [float(x) for x in re.findall(r"[-+.\w]+", text[4:])]
        assert_same_bits(np.array(shown, dtype=np.float32), np.asarray(v).ravel())


def test_equality_is_exact_on_every_stored_member_and_values_are_unhashable():
    for v in values():
        assert v == copy.copy(v) and not v != copy.copy(v)
        assert v != 1.0 and v != "x"
        with pytest.raises(TypeError):
            hash(v)
    r = kelna.SO3.Exp([0.1, -0.2, 0.3])
    assert r == kelna.SO3(r.R())
    assert kelna.SO3(-np.zeros((3, 3))) == kelna.SO3(np.zeros((3, 3)))  # -0.0 == 0.0
    nan = np.full((3, 3), np.nan)
    assert kelna.SO3(nan) != kelna.SO3(nan)
    nudged = r.as_matrix()
    nudged[2, 1] = np.nextafter(nudged[2, 1], np.float32(2))
    assert r != kelna.SO3(nudged)
    # A pose whose T alone was changed is a different value, though R and t are the same.
    pose = kelna.SE3(XI)
    assert pose != kelna._testing.diverged(pose, pose.T() * 2)
    s = kelna.S2(1, 0, 0, 1)
    assert s != kelna.S2(2, 0, 0, 0.5) and s == kelna.S2(1, 0, 0, 5)


def test_isclose_takes_a_tolerance_on_every_stored_float():
    r = kelna.SO3.Exp([0.1, -0.2, 0.3])
    moved = kelna.SO3(r.R() + np.float32(1e-5))
    assert r.isclose(r, atol=0) and not r.isclose(moved) and r.isclose(moved, atol=2e-5)
    pose = kelna.SE3(XI)
    shifted = kelna.SE3(pose.R(), pose.t() + np.float32(1e-3))
    assert pose.isclose(shifted, atol=2e-3) and not pose.isclose(shifted, atol=5e-4)
    assert not kelna.SO3(np.full((3, 3), np.nan)).isclose(kelna.SO3(np.full((3, 3), np.nan)))
    assert kelna.S2(1, 0, 0, 1).isclose(kelna.S2(1, 0, 1e-7, 1))


def test_asarray_gives_the_matrix_but_arrays_do_not_absorb_values():
    r, pose = kelna.SO3.Exp([0.1, -0.2, 0.3]), kelna.SE3(XI)
    assert_same_bits(np.asarray(r), r.R())
    assert_same_bits(np.asarray(pose), pose.T())
    assert np.asarray(r, dtype=np.float64).dtype == np.float64
    with pytest.raises(TypeError):
        np.eye(3) @ r
    with pytest.raises(TypeError):
        kelna.SO3.vee(r)  # an SO3 is not accepted where a matrix is expected


def test_pickle_and_copies_keep_every_bit():
    for v in values():
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert_same_members(pickle.loads(pickle.dumps(v, protocol)), v)
        assert_same_members(copy.copy(v), v)
        assert_same_members(copy.deepcopy(v), v)
    diverged = values()[3]
    assert_same_bits(pickle.loads(pickle.dumps(diverged)).T(), np.arange(16).reshape(4, 4))
    assert_same_bits(pickle.loads(pickle.dumps(diverged)).R(), kelna.SE3(XI).R())


def test_copies_are_independent():
    for w in rotation_vectors(rng(), 10):
        a = kelna.SE3(np.concatenate([w, w]))
        b = pickle.loads(pickle.dumps(a))
        b.update(XI)
        assert a == kelna.SE3(np.concatenate([w, w])) and b != a
