"""Jacobians, differences, interpolation, normalisation and box-minus from Python."""
import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors


def twists(gen, n):
    return np.concatenate([rotation_vectors(gen, n), gen.uniform(-2, 2, size=(n, 3)).astype(np.float32)], axis=1)


def rodrigues(w):
    """exp(hat(w)) in double, for the central differences below."""
    t = np.linalg.norm(w)
    if t == 0.0:
        return np.eye(3)
    x, y, z = w / t
    K = np.array([[0, -z, y], [z, 0, -x], [-y, x, 0]])
    return np.eye(3) + np.sin(t) * K + 2.0 * np.sin(t / 2) ** 2 * K @ K


def test_rotation_jacobians_match_central_differences_and_invert():
    h = 1e-5
    for w in rotation_vectors(rng(), 50):
        wd = w.astype(np.float64)
        R_t = rodrigues(wd).T
        Jr = np.empty((3, 3))
        for j in range(3):
            e = np.zeros(3)
            e[j] = h
            S = R_t @ (rodrigues(wd + e) - rodrigues(wd - e)) / (2 * h)
            Jr[:, j] = 0.5 * np.array([S[2, 1] - S[1, 2], S[0, 2] - S[2, 0], S[1, 0] - S[0, 1]])
        np.testing.assert_allclose(kelna.SO3.Jr(w), Jr, atol=5e-7)
        np.testing.assert_allclose(kelna.SO3.Jr_inv(w), np.linalg.inv(Jr), atol=5e-7)
        assert_same_bits(kelna.SO3.Jl(w), kelna.SO3.Jr(-w))
        assert_same_bits(kelna.SO3.Jl_inv(w=w), kelna.SO3.Jr_inv(-w))


def test_twist_left_jacobian_is_adjoint_times_right():
    for xi in twists(rng(), 50):
        Jr, Jl = kelna.SE3.Jr(xi), kelna.SE3.Jl(xi=xi)
        assert Jr.shape == (6, 6) and Jr.dtype == np.float32
        np.testing.assert_allclose(Jl, kelna.SE3.Exp(xi).adjoint() @ Jr, atol=2e-6)
        np.testing.assert_allclose(kelna.SE3.Jr_inv(xi) @ Jr, np.eye(6), atol=2e-6)
        assert_same_bits(kelna.SE3.Jl_inv(xi), kelna.SE3.Jr_inv(-xi))


@pytest.mark.parametrize("group, tangent", [(kelna.SO3, rotation_vectors), (kelna.SE3, twists)])
def test_differences_return_tau_and_on_request_their_jacobians(group, tangent):
    gen = rng()
    for tau, beta in zip(tangent(gen, 20), tangent(gen, 20)):
        if np.linalg.norm(tau[:3]) > 3.0:
            continue  # Log is ill-conditioned near pi
        b = group.Exp(beta)
        a = b @ group.Exp(tau)
        np.testing.assert_allclose(group.rminus(a, b), tau, atol=2e-6)
        r, J_a, J_b = group.rminus(a, b, jacobians=True)
        assert_same_bits(r, group.rminus(a=a, b=b))
        assert_same_bits(J_a, group.Jr_inv(r))
        assert_same_bits(J_b, -group.Jl_inv(r))
        l, J_a, J_b = group.lminus(group.Exp(tau) @ b, b, jacobians=True)
        np.testing.assert_allclose(l, tau, atol=2e-6)
        assert_same_bits(J_b, -J_a)


@pytest.mark.parametrize("group, tangent", [(kelna.SO3, rotation_vectors), (kelna.SE3, twists)])
def test_interpolate_runs_from_a_to_b(group, tangent):
    gen = rng()
    for tau, beta in zip(tangent(gen, 20), tangent(gen, 20)):
        if np.linalg.norm(tau[:3]) > 3.0:
            continue
        a = group.Exp(beta)
        b = a @ group.Exp(tau)
        assert_same_bits(group.interpolate(a, b, 0.0).matrix(), a.matrix())
        np.testing.assert_allclose(group.interpolate(a, b, s=1.0).matrix(), b.matrix(), atol=4e-6)
        m = group.interpolate(a, b, 0.5)
        np.testing.assert_allclose((m @ a.inverse() @ m).matrix(), b.matrix(), atol=4e-6)


def test_quaternion_constructor_and_normalized():
    q = np.array([0.3, -1.2, 0.25, 2.0], dtype=np.float32)  # (x, y, z, w), not normalised
    assert_same_bits(kelna.SO3(q).R(), kelna.SE3(q, [1, 2, 3]).R())
    assert_same_bits(kelna.SO3(q=q).R(), kelna.SO3(q).R())
    N = kelna.SO3(q).normalized().R().astype(np.float64)
    np.testing.assert_allclose(N.T @ N, np.eye(3), atol=4e-7)
    assert np.linalg.det(N) == pytest.approx(1.0, abs=4e-7)
    M = kelna.SE3(kelna.SO3(q).R(), [1, 2, 3])
    assert_same_bits(M.normalized().R(), kelna.SO3(q).normalized().R())
    assert_same_bits(M.normalized().t(), M.t())


def test_boxminus_undoes_update_and_its_jacobian_at_the_point_is_s2_nx_yy():
    gen = rng()
    for _ in range(50):
        other = kelna.S2(gen.uniform(0.5, 2.0), gen.normal(size=3))
        delta = gen.uniform(-1.5, 1.5, size=2).astype(np.float32)
        moved = kelna.S2(other)
        moved.update(delta)
        np.testing.assert_allclose(moved.boxminus(other), delta, atol=2e-6)
        d, J = moved.boxminus(other, jacobian=True)
        assert_same_bits(d, moved.boxminus(other=other))
        assert J.shape == (2, 3)
        zero, J0 = other.boxminus(other, jacobian=True)
        np.testing.assert_array_equal(zero, [0, 0])
        np.testing.assert_allclose(J0, other.S2_Nx_yy(), atol=2e-7)
