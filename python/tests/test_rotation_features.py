"""The factories and the features a scipy Rotation user reaches for, against independent float64
results computed here with numpy (and against scipy itself where it is installed)."""
import itertools

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors, scipy_transform

GEN = rng()
N = 64
W = rotation_vectors(GEN, N)
XI = np.concatenate([W, GEN.normal(size=(N, 3))], axis=1).astype(np.float32)
ROTS = kelna.SO3.Exp(W)
POSES = kelna.SE3.Exp(XI)

# Every Euler sequence: extrinsic (lower case) and intrinsic (upper case), Tait-Bryan and proper.
SEQUENCES = [s for p in itertools.product("xyz", repeat=3) if p[0] != p[1] and p[1] != p[2]
             for s in ("".join(p), "".join(p).upper())]


def axis_rotation(axis, angle):
    c, s = np.cos(angle), np.sin(angle)
    i, j = [(1, 2), (2, 0), (0, 1)][axis]
    R = np.eye(3)
    R[i, i] = R[j, j] = c
    R[i, j], R[j, i] = -s, s
    return R


def euler_reference(seq, angles):
    """Extrinsic: the first axis acts first, about the fixed axes; intrinsic the reverse order."""
    mats = [axis_rotation("xyz".index(c.lower()), a) for c, a in zip(seq, angles)]
    return mats[0] @ mats[1] @ mats[2] if seq.isupper() else mats[2] @ mats[1] @ mats[0]


def quaternion_matrix(q):
    x, y, z, w = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def test_factories_return_an_element_for_one_input_and_an_array_for_a_stack():
    q = GEN.normal(size=(N, 4))
    cases = [
        (kelna.SO3.from_rotvec, W, kelna.SO3, kelna.SO3Array),
        (kelna.SO3.from_quat, q, kelna.SO3, kelna.SO3Array),
        (kelna.SO3.from_matrix, ROTS.R(), kelna.SO3, kelna.SO3Array),
        (lambda a: kelna.SO3.from_euler("xyz", a), W, kelna.SO3, kelna.SO3Array),
        (kelna.SE3.from_twist, XI, kelna.SE3, kelna.SE3Array),
        (kelna.SE3.from_matrix, POSES.T(), kelna.SE3, kelna.SE3Array),
        (lambda a: kelna.SE3.from_Rt(ROTS.R() if a.ndim == 2 else ROTS.R()[5], a), XI[:, 3:],
         kelna.SE3, kelna.SE3Array),
    ]
    for make, inputs, single, array in cases:
        many = make(inputs)
        assert isinstance(make(inputs[0]), single) and isinstance(many, array) and len(many) == N
        assert make(inputs[5]) == many[5]


def test_factories_read_what_they_say():
    assert kelna.SO3.from_rotvec(W) == kelna.SO3.Exp(W) and kelna.SO3.from_rotvec(W[1]) == kelna.SO3.Exp(W[1])
    assert kelna.SO3.from_matrix(ROTS.R()) == ROTS
    assert kelna.SE3.from_twist(XI) == kelna.SE3.Exp(XI)
    assert kelna.SE3.from_matrix(POSES.T()) == POSES
    assert kelna.SE3.from_Rt(ROTS, XI[:, 3:]) == kelna.SE3Array(ROTS, XI[:, 3:])
    one_rotation_many_t = kelna.SE3.from_Rt(ROTS[2], XI[:, 3:])
    assert_same_bits(one_rotation_many_t.R(), np.broadcast_to(ROTS[2].R(), (N, 3, 3)))
    assert_same_bits(one_rotation_many_t.t(), XI[:, 3:])
    # Quaternions are normalised unless asked not to be: [1, 0, 0, 1] has det 1, raw det 5.
    q = np.array([1.0, 0.0, 0.0, 1.0])
    assert np.linalg.det(kelna.SO3.from_quat(q).R()) == pytest.approx(1.0, abs=1e-6)
    assert np.linalg.det(kelna.SO3.from_quat(q, normalize=False).R()) == pytest.approx(5.0)
    assert kelna.SO3.from_quat(q, normalize=False) == kelna.SO3(q)
    qs = GEN.normal(size=(N, 4))
    np.testing.assert_allclose(kelna.SO3.from_quat(qs).R(), [quaternion_matrix(x) for x in qs], atol=3e-7)


def test_conversions_round_trip_and_canonical_quaternions():
    np.testing.assert_allclose(ROTS.as_rotvec(), W, atol=2e-6)
    assert_same_bits(ROTS.as_rotvec(), kelna.SO3.Log(ROTS))
    assert_same_bits(ROTS[3].as_rotvec(), kelna.SO3.Log(ROTS[3]))
    assert_same_bits(POSES.as_twist(), kelna.SE3.Log(POSES))
    assert_same_bits(ROTS.as_matrix(), ROTS.R()) and ROTS.as_matrix().flags.writeable
    assert_same_bits(POSES.as_matrix(), POSES.T())
    q = ROTS.as_quat()
    assert_same_bits(q, ROTS.quaternion())
    canonical = ROTS.as_quat(canonical=True)
    assert (canonical[:, 3] >= 0).all()
    np.testing.assert_array_equal(np.abs(canonical), np.abs(q))
    assert_same_bits(ROTS[7].as_quat(canonical=True), canonical[7])
    np.testing.assert_allclose(ROTS.magnitude(), np.linalg.norm(W.astype(np.float64), axis=1), atol=2e-6)
    assert ROTS[4].magnitude() == pytest.approx(float(np.linalg.norm(W[4])), abs=2e-6)


@pytest.mark.parametrize("seq", SEQUENCES)
def test_euler_angles_against_the_product_of_axis_rotations(seq):
    angles = GEN.uniform(-3.0, 3.0, size=(20, 3))
    angles[:, 1] = GEN.uniform(0.1, 3.0, size=20) if seq[0].lower() == seq[2].lower() else GEN.uniform(-1.5, 1.5, size=20)
    r = kelna.SO3.from_euler(seq, angles)
    np.testing.assert_allclose(r.R(), [euler_reference(seq, a) for a in angles], atol=3e-7)
    np.testing.assert_allclose(r.as_euler(seq), angles, atol=5e-4)  # float R near the pole of b
    degrees = kelna.SO3.from_euler(seq, np.degrees(angles[0]), degrees=True)
    np.testing.assert_allclose(degrees.R(), r[0].R(), atol=3e-7)
    np.testing.assert_allclose(r[0].as_euler(seq, degrees=True), np.degrees(angles[0]), atol=0.03)
    # At gimbal lock the third angle is 0 and the first takes the rest of the rotation.
    middle = 0.0 if seq[0].lower() == seq[2].lower() else np.pi / 2
    for b in (middle, np.pi - middle if middle == 0.0 else -middle):
        locked = kelna.SO3.from_euler(seq, [0.7, b, -0.4])
        again = kelna.SO3.from_euler(seq, locked.as_euler(seq))
        np.testing.assert_allclose(again.R(), locked.R(), atol=1e-6)


def test_euler_sequences_are_checked():
    for seq in ("xy", "xxy", "xYz", "abc", "xyzx"):
        with pytest.raises(ValueError, match="seq"):
            kelna.SO3.from_euler(seq, [0.1, 0.2, 0.3])


def test_euler_angles_match_scipy():
    Rotation = scipy_transform().Rotation
    for seq in SEQUENCES:
        angles = GEN.uniform(-1.0, 1.0, size=(10, 3)) + [0.0, 1.5 if seq[0].lower() == seq[2].lower() else 0.0, 0.0]
        np.testing.assert_allclose(kelna.SO3.from_euler(seq, angles).R(), Rotation.from_euler(seq, angles).as_matrix(), atol=3e-7)
        mine = kelna.SO3.from_euler(seq, angles).as_euler(seq)
        np.testing.assert_allclose(mine, Rotation.from_euler(seq, angles).as_euler(seq), atol=2e-4)


def test_identity_and_random():
    assert_same_bits(kelna.SO3.identity().R(), np.eye(3))
    assert kelna.SO3.identity(3) == kelna.SO3Array.identity(3) == kelna.SO3Array([kelna.SO3.identity()] * 3)
    assert_same_bits(kelna.SE3.identity(2).T(), np.broadcast_to(np.eye(4), (2, 4, 4)))
    assert len(kelna.SE3Array.identity(0)) == 0
    with pytest.raises(ValueError, match="n must be at least 0"):
        kelna.SO3.identity(-1)
    assert kelna.SO3.random(5, seed=3) == kelna.SO3.random(5, seed=3) != kelna.SO3.random(5, seed=4)
    assert kelna.SE3.random(seed=3) == kelna.SE3.random(seed=3)
    assert isinstance(kelna.SO3.random(), kelna.SO3)
    # Uniform on SO(3): E[R] = 0, and the angle has density (1 - cos t) / pi, mean pi/2 + 2/pi.
    many = kelna.SO3.random(20000, seed=1)
    R = many.R().astype(np.float64)
    assert np.abs(R.mean(axis=0)).max() < 0.02
    assert many.magnitude().mean() == pytest.approx(np.pi / 2 + 2 / np.pi, abs=0.02)
    assert np.abs(np.einsum("nij,nkj->nik", R, R) - np.eye(3)).max() < 1e-6


def test_interpolation_over_an_array_of_fractions_and_broadcasting():
    a, b = ROTS[3], ROTS[9]
    s = np.linspace(0.0, 1.0, 11)
    path = kelna.SO3.interpolate(a, b, s)
    assert path == kelna.SO3Array([kelna.SO3.interpolate(a, b, float(x)) for x in s.astype(np.float32)])
    assert kelna.SO3.interpolate(ROTS, b, 0.25) == kelna.SO3Array([kelna.SO3.interpolate(r, b, 0.25) for r in ROTS])
    per_element = kelna.SE3.interpolate(POSES, POSES[::-1], s.repeat(6)[:N])
    assert per_element[17] == kelna.SE3.interpolate(POSES[17], POSES[N - 18], float(np.float32(s.repeat(6)[17])))
    with pytest.raises(ValueError, match="s holds 11 elements, the array 64"):
        kelna.SO3.interpolate(ROTS, b, s)
    # Every pairwise member takes an array against one element, either way round.
    for name in ("rminus", "lminus", "between", "compose"):
        f = getattr(kelna.SO3, name)
        for batch, single in ((f(ROTS, b), [f(r, b) for r in ROTS]), (f(b, ROTS), [f(b, r) for r in ROTS])):
            if isinstance(batch, kelna.SO3Array):
                assert batch == kelna.SO3Array(single)
            else:
                assert_same_bits(batch, np.stack(single))
    np.testing.assert_array_equal(POSES.distance(POSES[1]), [p.distance(POSES[1]) for p in POSES])


def test_mean_is_the_karcher_mean():
    # Pairs c @ Exp(+-v) average to c (the Karcher condition holds by symmetry), far from the
    # chordal start for large v.
    c = kelna.SO3.Exp([0.3, -1.2, 0.5])
    v = (GEN.normal(size=(8, 3)) * 0.6).astype(np.float32)
    spread = kelna.SO3Array([c @ kelna.SO3.Exp(x) for x in v] + [c @ kelna.SO3.Exp(-x) for x in v])
    m = spread.mean()
    assert m.distance(c) < 1e-5 or np.linalg.norm(kelna.SO3.Log(c.inverse() @ m)) < 1e-5
    tau = kelna.SO3.rminus(spread, m).astype(np.float64).mean(axis=0)  # the first-order condition
    assert np.linalg.norm(tau) < 1e-6
    for scale in (0.01, 0.1, 0.8):  # concentrated ones stop early, by the bound on what is left
        cloud = c @ kelna.SO3.Exp((GEN.normal(size=(2000, 3)) * scale).astype(np.float32))
        assert np.linalg.norm(kelna.SO3.rminus(cloud, cloud.mean()).astype(np.float64).mean(axis=0)) < 1e-7
    weights = np.zeros(len(spread))
    weights[3] = 2.0
    assert np.linalg.norm(kelna.SO3.Log(spread.mean(weights).inverse() @ spread[3])) < 1e-6
    poses = kelna.SE3Array([kelna.SE3(c, [1.0, 2.0, 3.0]) @ kelna.SE3.Exp(s * x) for x in XI[:8] * 0.3 for s in (1, -1)])
    tau = kelna.SE3.rminus(poses, poses.mean()).astype(np.float64).mean(axis=0)
    assert np.linalg.norm(tau) < 1e-5
    with pytest.raises(ValueError, match="no elements"):
        ROTS[:0].mean()
    with pytest.raises(ValueError, match="weights holds 3 elements"):
        ROTS.mean([1.0, 2.0, 3.0])


def test_aliases_concatenate_and_the_new_members_with_jacobians():
    assert ROTS.inv() == ROTS.inverse() and POSES[2].inv() == POSES[2].inverse()
    p = GEN.normal(size=(N, 3)).astype(np.float32)
    assert_same_bits(POSES.apply(p), POSES @ p)
    assert_same_bits(ROTS[0].apply(p), ROTS[0] @ p)
    assert_same_bits(ROTS[0].act(p[1]), ROTS[0] @ p[1])
    assert kelna.SO3Array.concatenate([ROTS[:3], ROTS[3], [ROTS[4]], ROTS[5:]]) == ROTS
    assert kelna.SE3Array.concatenate([]) == kelna.SE3Array([])
    # The array forms give, element by element, what the single calls give.
    for G, xs in ((kelna.SO3, ROTS), (kelna.SE3, POSES)):
        q, J_x, J_p = xs.act(p, jacobians=True)
        for i in (0, 9, N - 1):
            single = xs[i].act(p[i], jacobians=True)
            for batch, one in zip((q, J_x, J_p), single):
                assert_same_bits(batch[i], one)
        inv, J = xs.inverse(jacobians=True)
        assert inv == xs.inverse()
        assert_same_bits(J[5], xs[5].inverse(jacobians=True)[1])
        for name in ("compose", "between"):
            out, J_a, J_b = getattr(G, name)(xs, xs[::-1], jacobians=True)
            one = getattr(G, name)(xs[4], xs[N - 5], jacobians=True)
            assert out[4] == one[0]
            assert_same_bits(J_a[4], one[1])
            assert_same_bits(J_b[4], one[2])
    assert kelna.SO3.compose(ROTS[1], ROTS[2]) == ROTS[1] @ ROTS[2]
    assert kelna.SE3.between(POSES[1], POSES[2]) == POSES[1].inverse() @ POSES[2]


def test_slerp_along_key_rotations_at_key_times():
    keys = ROTS[:5]
    key_times = np.array([0.0, 1.0, 1.5, 4.0, 5.0])
    times = np.array([0.0, 0.25, 1.0, 1.2, 3.99, 5.0])
    path = keys.slerp(key_times, times)
    # Each time in its interval [k_i, k_i+1]: the fraction of that interval, the last key at the end.
    spans = [(0, 0.0), (0, 0.25), (1, 0.0), (1, 0.4), (2, (3.99 - 1.5) / 2.5), (3, 1.0)]
    for got, (i, s) in zip(path, spans):
        expected = kelna.SO3.interpolate(keys[i], keys[i + 1], s)
        assert got.isclose(expected, atol=2e-6)
    assert keys.slerp(key_times, 1.0) == keys.slerp(key_times, [1.0])[0]
    assert isinstance(POSES[:3].slerp([0, 1, 2], 0.5), kelna.SE3)
    for bad_times, message in (([5.5], "times must lie within"), ([-1e-3], "times must lie within")):
        with pytest.raises(ValueError, match=message):
            keys.slerp(key_times, bad_times)
    with pytest.raises(ValueError, match="increase strictly"):
        keys.slerp([0, 1, 1, 2, 3], 0.5)
    with pytest.raises(ValueError, match=r"key_times must have shape \(5,\)"):
        keys.slerp([0, 1], 0.5)
