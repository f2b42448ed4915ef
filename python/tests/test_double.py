"""SO3d, SE3d and S2d from Python: float64 kept from input to output, the accurate operations near
the identity, the conversions to and from the float classes, values that keep every bit, and
scipy's Rotation (float64) to double resolution."""
import copy
import pickle
import re

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors, scipy_transform

EPS = np.finfo(np.float64).eps
GEN = rng()
W = rotation_vectors(GEN, 200, np.float64)
XI = np.concatenate([W, GEN.normal(size=(200, 3)) * 10], axis=1)


def same(actual, expected):
    assert_same_bits(actual, expected, np.float64)


def test_float64_input_is_stored_and_computed_without_rounding_to_float32():
    M = GEN.normal(size=(3, 3))  # no float32 holds these
    same(kelna.SO3d(M).R(), M)
    T = np.vstack([GEN.normal(size=(3, 4)), [0, 0, 0, 1]])
    same(kelna.SE3d.from_matrix(T).T(), T)
    # A UTM-scale pose moves a point to double resolution; float32 would be off by ~0.1 m.
    t = np.array([512345.678901, 4123456.789012, 123.456789])
    pose = kelna.SE3d.from_Rt(np.eye(3), t)
    same(pose @ np.array([0.001, -0.002, 0.003]), t + [0.001, -0.002, 0.003])
    assert np.abs(kelna.SE3.from_Rt(np.eye(3), t).t() - t).max() > 0.01
    s = kelna.S2d(2.0, M[0])
    np.testing.assert_allclose(s.vec, 2.0 * M[0] / np.linalg.norm(M[0]), rtol=4 * EPS)


@pytest.mark.parametrize("angle", [1e-12, 1e-9, 1e-6, 1e-4, 4.5e-5, 1e-3, 0.5, 3.0, np.pi - 1e-9])
def test_log_log_vee_and_distance_are_accurate_at_every_angle(angle):
    axis = np.array([0.36, -0.48, 0.8])
    w = axis * angle
    r = kelna.SO3d.Exp(w)
    for got in (kelna.SO3d.Log(r), r.log_vee(), r.as_rotvec()):
        np.testing.assert_allclose(got, w, rtol=4 * EPS, atol=2e-15 if angle > 1e-3 else 0)
    assert r.distance(kelna.SO3d.identity()) == pytest.approx(angle, rel=4 * EPS, abs=2e-15 if angle > 1e-3 else 0)
    W_hat, theta = r.log()
    assert theta == pytest.approx(angle, rel=4 * EPS, abs=2e-15 if angle > 1e-3 else 0)
    same(W_hat, kelna.SO3d.hat(r.log_vee()))
    xi = np.concatenate([w, [1.0, -2.0, 3.0]])
    np.testing.assert_allclose(kelna.SE3d.Exp(xi).log_vee(), xi, rtol=8 * EPS, atol=4e-15 if angle > 1e-3 else 0)


def test_conversions_widen_exactly_and_round_back():
    r, p, s = kelna.SO3.Exp(W[5].astype(np.float32)), kelna.SE3(XI[5].astype(np.float32)), kelna.S2(-2.5, 0.1, 0.2, 0.3)
    for wide, narrow, kind in ((kelna.SO3d(r), r, kelna.SO3d), (kelna.SO3d(other=r), r, kelna.SO3d),
                               (kelna.SE3d(p), p, kelna.SE3d), (kelna.S2d(s), s, kelna.S2d)):
        assert type(wide) is kind and wide.cast_float() == narrow
    same(kelna.SO3d(r).R(), r.R())
    same(kelna.SE3d(p).T(), p.T())
    same(kelna.S2d(s).vec, s.vec)
    assert kelna.S2d(s).length == s.length
    # Rounding to nearest, not toward zero: the float nearest to each double.
    d = kelna.SO3d.Exp(W[7])
    assert_same_bits(d.cast_float().R(), d.R().astype(np.float32))
    rotations, poses = kelna.SO3.Exp(W[:9].astype(np.float32)), kelna.SE3.Exp(XI[:9].astype(np.float32))
    spheres = kelna.S2Array(2.0, W[:9].astype(np.float32))
    for wide, narrow, kind in ((kelna.SO3dArray(rotations), rotations, kelna.SO3dArray),
                               (kelna.SE3dArray(poses), poses, kelna.SE3dArray),
                               (kelna.S2dArray(spheres), spheres, kelna.S2dArray)):
        assert type(wide) is kind and len(wide) == 9 and wide.cast_float() == narrow
    same(kelna.SE3dArray(poses).T(), poses.T())


def test_the_float_and_double_classes_do_not_mix():
    r, rd = kelna.SO3.identity(), kelna.SO3d.identity()
    for call, message in ((lambda: rd @ r, "p must be an array of integers or floats, got a kelna.SO3"),
                          (lambda: kelna.SO3d.compose(rd, r), "b must be a kelna.SO3d or SO3dArray, got a kelna.SO3"),
                          (lambda: rd.distance(r), "other must be a kelna.SO3d, got a kelna.SO3"),
                          (lambda: kelna.SE3d.from_Rt(r, [0, 0, 0]), "R must be an array of integers or floats"),
                          (lambda: kelna.SO3dArray([rd, r]), "elements must hold only kelna.SO3d"),
                          (lambda: kelna.SO3d.Exp("abc"), "w must be an array of integers or floats, got a str"),
                          (lambda: kelna.SO3d.Exp([1.0, 2.0], 0.5), "w must have shape (3,) or (N, 3), got (2,)"),
                          (lambda: kelna.SO3d.Exp([1.0, 2.0, 3.0], "dt"), "dt must be a real number, got a str")):
        with pytest.raises((TypeError, ValueError)) as error:
            call()
        assert message in str(error.value)
    assert rd != r  # another class: never equal, however close


def test_values_keep_every_bit_through_repr_pickle_and_copies():
    M = GEN.normal(size=(3, 3))
    M[0, 0] = -0.0
    M[1, 1] = 5e-324
    r = kelna.SO3d(M)
    p = kelna._testing.diverged(kelna.SE3d(XI[3]), GEN.normal(size=(4, 4)))
    s = kelna.S2d(-2.5, 0.1, 0.2, 0.3)
    # Seventeen significant digits give every double back.
    shown = [float(x) for x in re.findall(r"[-+.\w]+", repr(r)[5:])]
    same(np.array(shown), M.ravel())
    assert repr(s).startswith("S2d(length=-2.5, vec=(")
    assert repr(kelna.SE3dArray([p])).startswith("SE3dArray([SE3d([[")
    for v in (r, p, s, kelna.SO3dArray([r, r]), kelna.SE3dArray([p])):
        for copied in [copy.copy(v), copy.deepcopy(v)] + [pickle.loads(pickle.dumps(v, k))
                                                          for k in range(pickle.HIGHEST_PROTOCOL + 1)]:
            assert type(copied) is type(v) and copied == v and copied is not v
    back = pickle.loads(pickle.dumps(p))
    same(back.T(), p.T())
    same(back.R(), kelna.SE3d(XI[3]).R())
    assert r.isclose(kelna.SO3d(M + 1e-13)) and not r.isclose(kelna.SO3d(M + 1e-11))


def test_the_mean_is_the_karcher_mean_to_double_resolution():
    near = kelna.SO3d.from_rotvec(W[:50] * 0.3)
    m = near.mean()
    np.testing.assert_allclose(kelna.SO3d.Log(m.inverse() @ near).mean(axis=0), 0.0, atol=1e-15)
    weights = GEN.uniform(0.5, 2.0, size=50)
    poses = kelna.SE3d.Exp(XI[:50] * 0.3)
    tau = kelna.SE3d.Log(poses.mean(weights).inverse() @ poses)
    np.testing.assert_allclose(weights @ tau / weights.sum(), 0.0, atol=1e-14)


def test_poses_on_the_heap_keep_their_alignment():
    poses = [kelna.SE3d(xi) for xi in XI[:50]]
    poses += [p.inverse() for p in poses] + [copy.deepcopy(p) for p in poses] + list(kelna.SE3d.Exp(XI[:50]))
    alignment = kelna._testing.alignment(poses[0])
    assert all(kelna._testing.storage_address(p) % alignment == 0 for p in poses)


def test_twist_rows_at_any_offset_read_and_write_in_place_or_through_a_copy():
    # Rows of six doubles need not sit where Eigen's aligned 6-vectors would.
    buffer = np.zeros(6 * 50 + 1)
    view = buffer[1:].reshape(50, 6)
    view[:] = XI[:50]
    same(kelna.SE3d.Exp(view).T(), kelna.SE3d.Exp(np.ascontiguousarray(view)).T())
    same(kelna.SE3d.Log(kelna.SE3d.Exp(view)), kelna.SE3d.Exp(XI[:50]).as_twist())


def test_scipy_float64_agrees_to_double_resolution():
    scipy_rotation = scipy_transform()
    R = scipy_rotation.Rotation
    w = W[np.linalg.norm(W, axis=1) < np.pi - 1e-6]  # as_rotvec's sign is arbitrary at pi
    ours, theirs = kelna.SO3d.from_rotvec(w), R.from_rotvec(w)
    np.testing.assert_allclose(ours.as_matrix(), theirs.as_matrix(), rtol=0, atol=4 * EPS)
    np.testing.assert_allclose(ours.as_rotvec(), theirs.as_rotvec(), rtol=0, atol=1e-15 * np.pi)
    q = theirs.as_quat()
    np.testing.assert_allclose(ours.as_quat(canonical=True), q * np.sign(q[:, 3:]), rtol=0, atol=2 * EPS)
    np.testing.assert_allclose(ours.magnitude(), theirs.magnitude(), rtol=0, atol=1e-15 * np.pi)
    q = GEN.normal(size=(50, 4))  # normalised first by both
    np.testing.assert_allclose(kelna.SO3d.from_quat(q).as_matrix(), R.from_quat(q).as_matrix(), rtol=0, atol=4 * EPS)
    p = GEN.normal(size=(len(w), 3)) * 5
    np.testing.assert_allclose(ours.apply(p), theirs.apply(p), rtol=0, atol=4 * EPS * np.abs(p).max())
    np.testing.assert_allclose((ours @ ours[::-1]).as_matrix(), (theirs * theirs[::-1]).as_matrix(), rtol=0,
                               atol=8 * EPS)
    np.testing.assert_allclose(ours.inv().as_matrix(), theirs.inv().as_matrix(), rtol=0, atol=4 * EPS)
    angles = GEN.uniform(-1.5, 1.5, size=(50, 3))
    for seq in ("xyz", "ZYX", "zxz"):
        np.testing.assert_allclose(kelna.SO3d.from_euler(seq, angles).as_matrix(),
                                   R.from_euler(seq, angles).as_matrix(), rtol=0, atol=8 * EPS)
    times = np.linspace(0.0, 9.0, 37)
    np.testing.assert_allclose(ours[:10].slerp(np.arange(10.0), times).as_matrix(),
                               scipy_rotation.Slerp(np.arange(10.0), theirs[:10])(times).as_matrix(), atol=1e-14)
