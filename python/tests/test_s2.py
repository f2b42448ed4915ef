"""S2 and A_matrix from Python: constructors, fields, the out-parameter members as results."""
import copy

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors


def test_both_constructors_agree_and_take_the_length_first():
    a, b = kelna.S2(2, 0, 3, 4), kelna.S2(2.0, np.array([0.0, 3.0, 4.0]))
    assert a.length == 2.0
    assert_same_bits(a.vec, np.array([0, 1.2, 1.6], dtype=np.float32))
    assert_same_bits(b.vec, a.vec)
    assert_same_bits(kelna.S2(length=-1, direction=[1, 0, 0]).vec, [-1, -0.0, -0.0])


def test_vec_is_assignable_but_its_array_is_read_only_and_length_is_fixed():
    s = kelna.S2(1, 0, 0, 1)
    with pytest.raises(ValueError):
        s.vec[0] = 5.0  # would otherwise change a copy and nothing else
    s.vec = [0.0, 1.0, 0.0]
    assert_same_bits(s.vec, [0, 1, 0])
    with pytest.raises(AttributeError):
        s.length = 3.0
    assert s.length == 1.0


def test_out_parameter_members_return_their_matrix_and_leave_the_object_alone():
    s = kelna.S2(1, 0, 0, 1)
    assert_same_bits(s.S2_Bx(), [[1, 0], [0, 1], [0, 0]])
    assert_same_bits(s.S2_hat(), kelna.SO3.hat(s.vec))
    np.testing.assert_allclose(s.S2_Mx([0, 0]), [[0, 1], [-1, 0], [0, 0]], atol=0)
    np.testing.assert_allclose(s.S2_Nx_yy(), [[0, -1, 0], [1, 0, 0]], atol=0)
    np.testing.assert_allclose(s.S2_Mx([np.pi / 2, 0]), [[0, 2 / np.pi], [0, 0], [-1, 0]], atol=1e-6)
    assert_same_bits(s.vec, [0, 0, 1])
    assert s.length == 1.0


def test_nx_yy_inverts_mx_at_zero_and_update_keeps_the_length():
    gen = rng()
    for d in rotation_vectors(gen, 50):
        length = np.float32(gen.uniform(0.5, 3.0))
        s = kelna.S2(length, d)
        np.testing.assert_allclose(s.S2_Nx_yy() @ s.S2_Mx(np.zeros(2)), np.eye(2), atol=1e-5)
        moved = copy.deepcopy(s)
        assert moved.update(gen.normal(size=2)) is None
        assert moved.length == s.length
        assert np.linalg.norm(moved.vec) == pytest.approx(abs(length), rel=1e-5)
        if np.linalg.norm(d) > 1e-6:
            assert not np.array_equal(moved.vec, s.vec)


def test_repr_shows_length_and_vec_to_nine_digits():
    assert repr(kelna.S2(2, 0, 3, 4)) == "S2(length=2, vec=(0, 1.20000005, 1.60000002))"


def test_a_matrix():
    assert_same_bits(kelna.A_matrix(np.zeros(3)), np.eye(3))
    c, s = np.cos(1.0), np.sin(1.0)
    np.testing.assert_allclose(kelna.A_matrix([1, 0, 0]),
                               [[1, 0, 0], [0, s, -(1 - c)], [0, 1 - c, s]], atol=1e-6)
