"""SO3 from Python: constructors, static maps, operators, in-place members, printing."""
import copy

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors


def test_constructors_pick_the_cxx_overload_by_shape_or_keyword():
    M = np.arange(9, dtype=np.float32).reshape(3, 3)  # no rotation: stored as it is
    assert_same_bits(kelna.SO3(M).R(), M)
    assert_same_bits(kelna.SO3(M=M).matrix(), M)
    w = np.array([0.1, -0.2, 0.3], dtype=np.float32)
    assert_same_bits(kelna.SO3(w).R(), kelna.SO3(w=w).R())
    assert not np.array_equal(kelna.SO3(w).R(), np.eye(3))


def test_copies_are_independent():
    a = kelna.SO3.Exp([0.1, -0.2, 0.3])
    before = a.R()
    for b in (kelna.SO3(a), copy.copy(a), copy.deepcopy(a)):
        b.update([0.5, 0.0, 0.0])
        assert not np.array_equal(b.R(), before)
    assert_same_bits(a.R(), before)


def test_hat_layout_and_vee_round_trip_bit_for_bit():
    np.testing.assert_array_equal(kelna.SO3.hat([1, 2, 3]), [[0, -3, 2], [3, 0, -1], [-2, 1, 0]])
    for v in rotation_vectors(rng(), 100):
        assert_same_bits(kelna.SO3.vee(kelna.SO3.hat(v)), v)


def test_exp_and_log_round_trip():
    for w in rotation_vectors(rng(), 100):
        if not 0.01 < np.linalg.norm(w) < 2.5:
            continue  # coarse below a few 1e-4 rad (float trace), ill-conditioned near pi
        r = kelna.SO3.Exp(w)
        np.testing.assert_allclose(r.log_vee(), w, atol=5e-6)
        W, theta = r.log()
        assert isinstance(theta, float)
        assert theta == pytest.approx(np.linalg.norm(w.astype(np.float64)), abs=5e-6)
        assert_same_bits(W, kelna.SO3.hat(r.log_vee()))


def test_static_exp_overloads_and_exp_m3():
    w = np.array([0.3, 0.0, 0.0], dtype=np.float32)
    assert_same_bits(kelna.SO3.Exp(w, 0.0).R(), np.eye(3))
    np.testing.assert_allclose(kelna.SO3.Exp(w, 2.0).R(), kelna.SO3.Exp(2 * w).R(), atol=1e-6)
    np.testing.assert_allclose(kelna.SO3.Exp_m3(w, 2.0), kelna.SO3.Exp(2 * w).R(), atol=1e-6)
    assert_same_bits(kelna.SO3.Exp(w=w, dt=1.0).R(), kelna.SO3.Exp(w, 1.0).R())


def test_matmul_composes_and_rotates_and_mul_scales():
    gen = rng()
    ws = rotation_vectors(gen, 40)
    for wa, wb in zip(ws[::2], ws[1::2]):
        a, b = kelna.SO3.Exp(wa), kelna.SO3.Exp(wb)
        p = gen.normal(size=3).astype(np.float32)
        ab = a @ b
        assert isinstance(ab, kelna.SO3)
        np.testing.assert_allclose(ab.R(), a.R() @ b.R(), atol=1e-6)
        np.testing.assert_allclose(ab @ p, a @ (b @ p), atol=1e-5)
        np.testing.assert_allclose(a @ p, a.R() @ p, atol=1e-6)
        assert_same_bits((a * 2.0).R(), 2 * a.R())  # doubling is exact
        assert_same_bits((a * 2).R(), (a * 2.0).R())
        assert_same_bits(a.inverse().R(), a.R().T)
        assert_same_bits(a.adjoint(), a.R().T)
        assert a.distance(b) == pytest.approx(np.linalg.norm((a @ b.inverse()).log_vee()), rel=1e-6)


def test_in_place_members_change_the_object_and_return_none():
    w = np.array([0.0, 0.0, 0.4], dtype=np.float32)
    start = kelna.SO3.Exp([0.3, 0.0, 0.0])
    delta = kelna.SO3(w).R()
    left, right, replaced = kelna.SO3(start), kelna.SO3(start), kelna.SO3(start)
    assert left.update(w) is None and right.updateRhs(w) is None
    assert replaced.exp(kelna.SO3.hat(w)) is None
    np.testing.assert_allclose(left.R(), delta @ start.R(), atol=1e-6)
    np.testing.assert_allclose(right.R(), start.R() @ delta, atol=1e-6)
    assert_same_bits(replaced.R(), delta)


def test_quaternion_is_x_y_z_w():
    r = kelna.SO3.Exp([0.0, 0.0, 0.5])
    np.testing.assert_allclose(r.quaternion(), [0, 0, np.sin(0.25), np.cos(0.25)], atol=1e-7)
    np.testing.assert_allclose(r.coeffs(), r.quaternion(), atol=1e-7)
    assert r.yaw() == pytest.approx(0.5, abs=1e-7)
    np.testing.assert_allclose((kelna.SO3(np.eye(3)) * 2.0).coeffs(), [0, 0, 0, np.sqrt(7) / 2])
