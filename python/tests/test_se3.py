"""SE3 from Python: the constructor overloads, operators, exp/log, increments, printing."""
import copy

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors

XI = np.array([0.1, -0.2, 0.3, 1.0, 2.0, 3.0], dtype=np.float32)


def test_every_constructor_overload_is_reachable():
    t = np.array([1, 2, 3], dtype=np.float32)
    T = np.array([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]], dtype=np.float32)
    for pose in (kelna.SE3(np.eye(3), t), kelna.SE3(R=np.eye(3), t=t),
                 kelna.SE3(kelna.SO3(np.eye(3)), t), kelna.SE3(rotation=kelna.SO3(np.eye(3)), t=t),
                 kelna.SE3([0, 0, 0, 1], t), kelna.SE3(q=[0, 0, 0, 5], t=t),
                 kelna.SE3(T), kelna.SE3(M=T), kelna.SE3(kelna.SE3(T))):
        assert_same_bits(pose.T(), T)
    assert_same_bits(kelna.SE3(XI).T(), kelna.SE3(xi=XI).T())
    bottom = T.copy()
    bottom[3] = [1, 2, 3, 4]
    assert_same_bits(kelna.SE3(bottom).matrix(), bottom)  # stored unchecked


def test_quaternion_in_and_out_is_x_y_z_w():
    # (1, 0, 0, 1) is not normalised, so R shows the raw coefficients' matrix.
    R = kelna.SE3([1, 0, 0, 1], np.zeros(3)).R()
    np.testing.assert_array_equal(R, [[1, 0, 0], [0, -1, -2], [0, 2, -1]])
    for w in rotation_vectors(rng(), 30):
        q = kelna.SO3.Exp(w).quaternion()
        back = kelna.SE3(q, w).quaternion()
        assert min(np.abs(back - q).max(), np.abs(back + q).max()) < 1e-6  # q and -q alike


def test_exp_log_round_trip():
    gen = rng()
    for w in rotation_vectors(gen, 100):
        if not 0.01 < np.linalg.norm(w) < 2.5:
            continue
        xi = np.concatenate([w, gen.normal(size=3)]).astype(np.float32)
        np.testing.assert_allclose(kelna.SE3(xi).log_vee(), xi, atol=2e-5)
    L = kelna.SE3(XI).log()
    assert_same_bits(L[3], np.zeros(4))
    assert_same_bits(L[:3, :3], kelna.SO3.hat(kelna.SE3(XI).log_vee()[:3]))


def test_matmul_composes_and_acts_on_points_and_homogeneous_vectors():
    gen = rng()
    ws = rotation_vectors(gen, 20)
    for wa, wb in zip(ws[::2], ws[1::2]):
        a = kelna.SE3(np.concatenate([wa, gen.normal(size=3)]))
        b = kelna.SE3(np.concatenate([wb, gen.normal(size=3)]))
        p = gen.normal(size=3).astype(np.float32)
        ab = a @ b
        assert isinstance(ab, kelna.SE3)
        np.testing.assert_allclose(ab.T(), a.T() @ b.T(), atol=1e-5)
        np.testing.assert_allclose(ab @ p, a @ (b @ p), atol=1e-5)
        assert_same_bits(a @ p, a.transform(p))
        v = np.append(p, 1.0)
        np.testing.assert_allclose(a @ v, a.T() @ v, atol=1e-5)
        np.testing.assert_allclose((a @ a.inverse()).T(), np.eye(4), atol=1e-5)
        assert isinstance(a.distance(b), float)
        assert a.distance(a) == pytest.approx(0.0, abs=1e-5)
        assert_same_bits(a.so3().R(), a.R())
        assert_same_bits(a.translation(), a.t())


def test_adjoint_blocks():
    A = kelna.SE3(np.eye(3), [1, 2, 3]).adjoint()
    assert_same_bits(A[3:, :3], kelna.SO3.hat([1, 2, 3]))
    assert_same_bits(A[:3, :3], np.eye(3))
    assert_same_bits(A[3:, 3:], np.eye(3))
    assert_same_bits(A[:3, 3:], np.zeros((3, 3)))


def test_in_place_members_change_the_object_and_return_none():
    start = kelna.SE3(XI)
    delta = np.array([0.0, 0.0, 0.4, 0.5, 0.0, 0.0], dtype=np.float32)
    D = kelna.SE3(delta).T()
    left, right, replaced = kelna.SE3(start), copy.copy(start), copy.deepcopy(start)
    assert left.update(delta) is None and right.updateRhs(delta) is None
    assert replaced.exp(kelna.SE3(delta).log()) is None
    np.testing.assert_allclose(left.T(), D @ start.T(), atol=1e-5)
    np.testing.assert_allclose(right.T(), start.T() @ D, atol=1e-5)
    np.testing.assert_allclose(replaced.T(), D, atol=1e-5)
    assert_same_bits(start.T(), kelna.SE3(XI).T())
