"""SO3Array, SE3Array, S2Array and the stack overloads: each gives, element by element, the bits of the
single operation, and the arrays behave as sequences and as values."""
import copy
import pickle

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, bits, rng, rotation_vectors

N = 40
GEN = rng()
W = rotation_vectors(GEN, N)
W2 = rotation_vectors(GEN, N)[::-1].copy()
XI = np.concatenate([W, GEN.normal(size=(N, 3))], axis=1).astype(np.float32)
XI2 = np.concatenate([W2, GEN.normal(size=(N, 3))], axis=1).astype(np.float32)
P = (GEN.normal(size=(N, 3)) * 3).astype(np.float32)
V4 = GEN.normal(size=(N, 4)).astype(np.float32)
ROTS, ROTS2 = kelna.SO3.Exp(W), kelna.SO3.Exp(W2)
POSES, POSES2 = kelna.SE3.Exp(XI), kelna.SE3.Exp(XI2)
ONE_ROT, ONE_POSE = kelna.SO3.Exp(W[3]), kelna.SE3(XI[3])
D2 = (GEN.normal(size=(N, 2)) * 0.5).astype(np.float32)
SPHERES, SPHERES2 = kelna.S2Array(2.0, P), kelna.S2Array(2.0, W)


def stacked(results):
    """The single results stacked along a new leading axis (elements stay elements)."""
    results = list(results)
    if isinstance(results[0], kelna.SO3):
        return kelna.SO3Array(results)
    if isinstance(results[0], kelna.SE3):
        return kelna.SE3Array(results)
    if isinstance(results[0], kelna.S2):
        return kelna.S2Array(results)
    if isinstance(results[0], tuple):
        return tuple(np.stack(parts) for parts in zip(*results))
    return np.stack([np.asarray(r) for r in results])


def assert_same(batch, single):
    if isinstance(single, tuple):
        for b, s in zip(batch, single):
            np.testing.assert_array_equal(np.asarray(b).view(np.uint8), np.asarray(s).view(np.uint8))
    elif isinstance(single, (kelna.SO3Array, kelna.SE3Array, kelna.S2Array)):
        assert type(batch) is type(single) and batch == single
    else:
        assert batch.dtype == single.dtype and batch.shape == single.shape
        np.testing.assert_array_equal(batch.view(np.uint8), single.view(np.uint8))


def each(f, *stacks):
    return stacked(f(*args) for args in zip(*stacks))


# (name, the call on whole stacks, the same through the single operation per element)
CASES = [
    ("SO3.Exp", lambda: kelna.SO3.Exp(W), lambda: each(kelna.SO3.Exp, W)),
    ("SO3.Exp dt", lambda: kelna.SO3.Exp(W, 0.3), lambda: each(lambda w: kelna.SO3.Exp(w, 0.3), W)),
    ("SO3.Exp_m3", lambda: kelna.SO3.Exp_m3(W, 0.3), lambda: each(lambda w: kelna.SO3.Exp_m3(w, 0.3), W)),
    ("SO3.hat", lambda: kelna.SO3.hat(W), lambda: each(kelna.SO3.hat, W)),
    ("SO3.vee", lambda: kelna.SO3.vee(ROTS.R()), lambda: each(kelna.SO3.vee, ROTS.R())),
    ("SO3.Log", lambda: kelna.SO3.Log(ROTS), lambda: each(kelna.SO3.Log, ROTS)),
    ("SO3Array(w)", lambda: kelna.SO3Array(W), lambda: each(kelna.SO3, W)),
    ("SO3Array(M)", lambda: kelna.SO3Array(M=ROTS.R()), lambda: each(kelna.SO3, ROTS.R())),
    ("SO3Array(q)", lambda: kelna.SO3Array(q=V4), lambda: each(lambda q: kelna.SO3(q=q), V4)),
    ("SO3Array.R", lambda: ROTS.R(), lambda: each(kelna.SO3.R, ROTS)),
    ("SO3Array.matrix", lambda: ROTS.matrix(), lambda: each(kelna.SO3.matrix, ROTS)),
    ("SO3Array.adjoint", lambda: ROTS.adjoint(), lambda: each(kelna.SO3.adjoint, ROTS)),
    ("SO3Array.inverse", lambda: ROTS.inverse(), lambda: each(kelna.SO3.inverse, ROTS)),
    ("SO3Array.normalized", lambda: (ROTS * 1.1).normalized(), lambda: each(lambda r: r.normalized(), ROTS * 1.1)),
    ("SO3Array.log", lambda: ROTS.log(), lambda: each(kelna.SO3.log, ROTS)),
    ("SO3Array.log_vee", lambda: ROTS.log_vee(), lambda: each(kelna.SO3.log_vee, ROTS)),
    ("SO3Array.quaternion", lambda: ROTS.quaternion(), lambda: each(kelna.SO3.quaternion, ROTS)),
    ("SO3Array.coeffs", lambda: ROTS.coeffs(), lambda: each(kelna.SO3.coeffs, ROTS)),
    ("SO3Array.yaw", lambda: ROTS.yaw(), lambda: np.array([r.yaw() for r in ROTS], dtype=np.float32)),
    ("SO3Array.distance", lambda: ROTS.distance(ROTS2),
     lambda: np.array([a.distance(b) for a, b in zip(ROTS, ROTS2)], dtype=np.float32)),
    ("SO3Array.distance one", lambda: ROTS.distance(ONE_ROT),
     lambda: np.array([a.distance(ONE_ROT) for a in ROTS], dtype=np.float32)),
    ("SO3Array * s", lambda: ROTS * 0.5, lambda: each(lambda r: r * 0.5, ROTS)),
    ("SO3Array @ SO3Array", lambda: ROTS @ ROTS2, lambda: each(lambda a, b: a @ b, ROTS, ROTS2)),
    ("SO3Array @ SO3", lambda: ROTS @ ONE_ROT, lambda: each(lambda a: a @ ONE_ROT, ROTS)),
    ("SO3 @ SO3Array", lambda: ONE_ROT @ ROTS, lambda: each(lambda b: ONE_ROT @ b, ROTS)),
    ("SO3Array @ points", lambda: ROTS @ P, lambda: each(lambda r, p: r @ p, ROTS, P)),
    ("SO3Array @ point", lambda: ROTS @ P[0], lambda: each(lambda r: r @ P[0], ROTS)),
    ("SO3 @ points", lambda: ONE_ROT @ P, lambda: each(lambda p: ONE_ROT @ p, P)),
    ("SE3.Exp", lambda: kelna.SE3.Exp(XI), lambda: each(kelna.SE3.Exp, XI)),
    ("SE3.Log", lambda: kelna.SE3.Log(POSES), lambda: each(kelna.SE3.Log, POSES)),
    ("SE3Array(xi)", lambda: kelna.SE3Array(XI), lambda: each(kelna.SE3, XI)),
    ("SE3Array(M)", lambda: kelna.SE3Array(M=POSES.T()), lambda: each(kelna.SE3, POSES.T())),
    ("SE3Array(R, t)", lambda: kelna.SE3Array(ROTS.R(), P), lambda: each(kelna.SE3, ROTS.R(), P)),
    ("SE3Array(q, t)", lambda: kelna.SE3Array(q=V4, t=P), lambda: each(lambda q, t: kelna.SE3(q=q, t=t), V4, P)),
    ("SE3Array(SO3Array, t)", lambda: kelna.SE3Array(ROTS, P), lambda: each(kelna.SE3, ROTS, P)),
    ("SE3Array.T", lambda: POSES.T(), lambda: each(kelna.SE3.T, POSES)),
    ("SE3Array.matrix", lambda: POSES.matrix(), lambda: each(kelna.SE3.matrix, POSES)),
    ("SE3Array.R", lambda: POSES.R(), lambda: each(kelna.SE3.R, POSES)),
    ("SE3Array.t", lambda: POSES.t(), lambda: each(kelna.SE3.t, POSES)),
    ("SE3Array.translation", lambda: POSES.translation(), lambda: each(kelna.SE3.translation, POSES)),
    ("SE3Array.so3", lambda: POSES.so3(), lambda: each(kelna.SE3.so3, POSES)),
    ("SE3Array.quaternion", lambda: POSES.quaternion(), lambda: each(kelna.SE3.quaternion, POSES)),
    ("SE3Array.inverse", lambda: POSES.inverse(), lambda: each(kelna.SE3.inverse, POSES)),
    ("SE3Array.normalized", lambda: POSES.normalized(), lambda: each(lambda a: a.normalized(), POSES)),
    ("SE3Array.adjoint", lambda: POSES.adjoint(), lambda: each(kelna.SE3.adjoint, POSES)),
    ("SE3Array.log", lambda: POSES.log(), lambda: each(kelna.SE3.log, POSES)),
    ("SE3Array.log_vee", lambda: POSES.log_vee(), lambda: each(kelna.SE3.log_vee, POSES)),
    ("SE3Array.distance", lambda: POSES.distance(POSES2),
     lambda: np.array([a.distance(b) for a, b in zip(POSES, POSES2)])),
    ("SE3Array.distance one", lambda: POSES.distance(ONE_POSE),
     lambda: np.array([a.distance(ONE_POSE) for a in POSES])),
    ("SE3Array @ SE3Array", lambda: POSES @ POSES2, lambda: each(lambda a, b: a @ b, POSES, POSES2)),
    ("SE3Array @ SE3", lambda: POSES @ ONE_POSE, lambda: each(lambda a: a @ ONE_POSE, POSES)),
    ("SE3 @ SE3Array", lambda: ONE_POSE @ POSES, lambda: each(lambda b: ONE_POSE @ b, POSES)),
    ("SE3Array @ points", lambda: POSES @ P, lambda: each(lambda a, p: a @ p, POSES, P)),
    ("SE3Array.transform", lambda: POSES.transform(P), lambda: each(kelna.SE3.transform, POSES, P)),
    ("SE3Array @ point", lambda: POSES @ P[0], lambda: each(lambda a: a @ P[0], POSES)),
    ("SE3Array @ vectors", lambda: POSES @ V4, lambda: each(lambda a, v: a @ v, POSES, V4)),
    ("SE3 @ points", lambda: ONE_POSE @ P, lambda: each(lambda p: ONE_POSE @ p, P)),
    ("SE3.transform points", lambda: ONE_POSE.transform(P), lambda: each(ONE_POSE.transform, P)),
    ("SE3 @ vectors", lambda: ONE_POSE @ V4, lambda: each(lambda v: ONE_POSE @ v, V4)),
    ("A_matrix", lambda: kelna.A_matrix(W), lambda: each(kelna.A_matrix, W)),
    ("S2Array(length, direction)", lambda: kelna.S2Array(2.0, P), lambda: each(lambda d: kelna.S2(2.0, d), P)),
    ("S2Array.vec", lambda: SPHERES.vec, lambda: each(lambda s: s.vec, SPHERES)),
    ("S2Array.length", lambda: SPHERES.length, lambda: np.array([s.length for s in SPHERES], dtype=np.float32)),
    ("S2Array.S2_hat", lambda: SPHERES.S2_hat(), lambda: each(kelna.S2.S2_hat, SPHERES)),
    ("S2Array.S2_Bx", lambda: SPHERES.S2_Bx(), lambda: each(kelna.S2.S2_Bx, SPHERES)),
    ("S2Array.S2_Nx_yy", lambda: SPHERES.S2_Nx_yy(), lambda: each(kelna.S2.S2_Nx_yy, SPHERES)),
    ("S2Array.S2_Mx", lambda: SPHERES.S2_Mx(D2), lambda: each(kelna.S2.S2_Mx, SPHERES, D2)),
    ("S2Array.S2_Mx one", lambda: SPHERES.S2_Mx(D2[0]), lambda: each(lambda s: s.S2_Mx(D2[0]), SPHERES)),
    ("S2Array.boxminus", lambda: SPHERES.boxminus(SPHERES2), lambda: each(kelna.S2.boxminus, SPHERES, SPHERES2)),
    ("S2Array.boxminus jacobian", lambda: SPHERES.boxminus(SPHERES2, jacobian=True),
     lambda: each(lambda a, b: a.boxminus(b, jacobian=True), SPHERES, SPHERES2)),
]


def group_cases():
    """The Jacobians, differences and interpolation of both groups."""
    cases = []
    for group, tangents, a, b in ((kelna.SO3, W, ROTS, ROTS2), (kelna.SE3, XI, POSES, POSES2)):
        name = group.__name__
        for jacobian in ("Jr", "Jl", "Jr_inv", "Jl_inv"):
            f = getattr(group, jacobian)
            cases.append((f"{name}.{jacobian}", lambda f=f, v=tangents: f(v), lambda f=f, v=tangents: each(f, v)))
        for minus in ("rminus", "lminus"):
            f = getattr(group, minus)
            cases.append((f"{name}.{minus}", lambda f=f, a=a, b=b: f(a, b), lambda f=f, a=a, b=b: each(f, a, b)))
            cases.append((f"{name}.{minus} jacobians", lambda f=f, a=a, b=b: f(a, b, jacobians=True),
                          lambda f=f, a=a, b=b: each(lambda x, y: f(x, y, jacobians=True), a, b)))
        cases.append((f"{name}.interpolate", lambda g=group, a=a, b=b: g.interpolate(a, b, 0.3),
                      lambda g=group, a=a, b=b: each(lambda x, y: g.interpolate(x, y, 0.3), a, b)))
    return cases


CASES += group_cases()


def single_result(single):
    # Single operations bound by their own change may not be in this build yet.
    try:
        return single()
    except (AttributeError, TypeError) as missing:
        pytest.skip(f"single operation not bound: {missing}")


# The batch Exp and Log take sines, cosines and arctangents from SLEEF (kelna/batch.hpp): an
# element may differ from the single operation's by a float ulp or two.
SLEEF_CASES = {"SO3.Exp", "SO3.Log", "SE3.Exp", "SE3.Log", "SE3Array(xi)"}


def floats(result):
    if isinstance(result, kelna.SO3Array):
        return [result.R()]
    if isinstance(result, kelna.SE3Array):
        return [result.T(), result.R(), result.t()]
    return [result]


@pytest.mark.skipif(not kelna._testing.exact_bits, reason="built with FMA: exact bits hold only for the default (non-FMA) build")
@pytest.mark.parametrize("name,batch,single", CASES, ids=[c[0] for c in CASES])
def test_every_stack_gives_the_bits_of_the_single_operation(name, batch, single):
    if name not in SLEEF_CASES:
        assert_same(batch(), single_result(single))
        return
    for b, s in zip(floats(batch()), floats(single_result(single))):
        np.testing.assert_allclose(b, s, rtol=4.8e-7, atol=2.4e-7)  # a few ulps near 1
        assert np.mean(bits(b) == bits(s)) > 0.8  # the same computation, bar the libm calls


def in_place(array, member, *args):
    changed = copy.copy(array)
    assert getattr(changed, member)(*args) is None
    return changed


IN_PLACE = [
    ("SO3Array.update", lambda: in_place(ROTS, "update", W2), lambda: each(lambda r, w: in_place(r, "update", w), ROTS, W2)),
    ("SO3Array.update one", lambda: in_place(ROTS, "update", W2[0]), lambda: each(lambda r: in_place(r, "update", W2[0]), ROTS)),
    ("SO3Array.updateRhs", lambda: in_place(ROTS, "updateRhs", W2), lambda: each(lambda r, w: in_place(r, "updateRhs", w), ROTS, W2)),
    ("SO3Array.updateRhs one", lambda: in_place(ROTS, "updateRhs", W2[0]), lambda: each(lambda r: in_place(r, "updateRhs", W2[0]), ROTS)),
    ("SO3Array.exp", lambda: in_place(ROTS, "exp", kelna.SO3.hat(W2)), lambda: each(lambda r, w: in_place(r, "exp", kelna.SO3.hat(w)), ROTS, W2)),
    ("SE3Array.update", lambda: in_place(POSES, "update", XI2), lambda: each(lambda a, d: in_place(a, "update", d), POSES, XI2)),
    ("SE3Array.update one", lambda: in_place(POSES, "update", XI2[0]), lambda: each(lambda a: in_place(a, "update", XI2[0]), POSES)),
    ("SE3Array.updateRhs", lambda: in_place(POSES, "updateRhs", XI2), lambda: each(lambda a, d: in_place(a, "updateRhs", d), POSES, XI2)),
    ("SE3Array.updateRhs one", lambda: in_place(POSES, "updateRhs", XI2[0]), lambda: each(lambda a: in_place(a, "updateRhs", XI2[0]), POSES)),
    ("S2Array.update", lambda: in_place(SPHERES, "update", D2), lambda: each(lambda s, d: in_place(s, "update", d), SPHERES, D2)),
    ("S2Array.update one", lambda: in_place(SPHERES, "update", D2[0]), lambda: each(lambda s: in_place(s, "update", D2[0]), SPHERES)),
    ("SE3Array.exp", lambda: in_place(POSES, "exp", POSES2.log()), lambda: each(lambda a, L: in_place(a, "exp", L), POSES, POSES2.log())),
]


@pytest.mark.parametrize("name,batch,single", IN_PLACE, ids=[c[0] for c in IN_PLACE])
def test_in_place_members_change_every_element_as_the_single_member_does(name, batch, single):
    assert_same(batch(), single())


def test_len_indexing_slicing_iteration_and_assignment():
    assert len(ROTS) == N and len(kelna.SO3.Exp(np.zeros((0, 3)))) == 0
    assert ROTS[0] == kelna.SO3Array(ROTS.R()[:1])[0] and ROTS[-1] == kelna.SO3(ROTS.R()[-1])
    assert POSES[::7] == kelna.SE3.Exp(XI[::7])  # a strided view of the twists, too
    assert POSES[::7] == kelna.SE3.Exp(np.ascontiguousarray(XI[::7]))
    assert ROTS[5:2] == kelna.SO3Array([])
    assert list(POSES) == [POSES[i] for i in range(N)]
    for bad in (N, -N - 1):
        with pytest.raises(IndexError):
            ROTS[bad]
    changed = copy.copy(ROTS)
    changed[2] = ONE_ROT
    assert changed[2] == ONE_ROT and ROTS[2] != ONE_ROT and changed[3] == ROTS[3]
    element, before = ROTS[1], ROTS[1]
    element.update([0.1, 0, 0])  # a copy: the array is unchanged
    assert ROTS[1] == before and element != before


def test_arrays_are_values():
    for a in (ROTS, POSES, SPHERES, kelna._testing.diverged(ONE_POSE, np.eye(4) * 2) @ POSES[:0]):
        for b in (copy.copy(a), copy.deepcopy(a), pickle.loads(pickle.dumps(a)), pickle.loads(pickle.dumps(a, 0))):
            assert b == a and b is not a
        with pytest.raises(TypeError):
            hash(a)
    diverged = kelna.SE3Array([kelna._testing.diverged(ONE_POSE, np.eye(4) * 2), ONE_POSE])
    back = pickle.loads(pickle.dumps(diverged))
    assert_same_bits(back[0].T(), np.eye(4) * 2)
    assert_same_bits(back[0].R(), ONE_POSE.R())
    assert ROTS != ROTS[1:] and ROTS != ROTS2
    assert_same_bits(np.asarray(ROTS), ROTS.R())
    assert_same_bits(np.asarray(POSES), POSES.T())
    close = ROTS.isclose(kelna.SO3Array(ROTS.R() + np.float32(1e-5)), atol=2e-5)
    assert close.dtype == bool and close.all()
    assert not ROTS.isclose(ROTS2).all()
    assert list(POSES.isclose(POSES[0])) == [True] + [False] * (N - 1)


def test_repr_is_one_line_and_summarised():
    text = repr(ROTS)
    assert text.startswith("SO3Array([SO3([[") and text.endswith(f"], len={N})") and "\n" not in text
    assert text.count("SO3(") == 3
    assert repr(POSES[:2]) == f"SE3Array([{POSES[0]!r}, {POSES[1]!r}])"


def test_lengths_must_agree_and_shapes_are_checked():
    with pytest.raises(ValueError, match="other holds 39 elements, the array 40"):
        ROTS @ ROTS2[1:]
    with pytest.raises(ValueError, match="p holds 3 elements, the array 40"):
        POSES @ P[:3]
    with pytest.raises(ValueError, match="t holds 39 elements, the array 40"):
        kelna.SE3Array(ROTS.R(), P[1:])
    with pytest.raises(ValueError, match=r"w must have shape \(3,\) or \(N, 3\), got \(40, 4\)"):
        kelna.SO3.Exp(V4)
    with pytest.raises(ValueError, match=r"p must have shape \(3,\) or \(N, 3\), got \(2, 3, 3\)"):
        ONE_ROT @ np.zeros((2, 3, 3))
    with pytest.raises(TypeError, match="w must be an array of integers or floats"):
        kelna.SO3.Exp(np.array([[1, 2, None]]))


def test_element_lists_and_stacks_of_one_kind_only():
    assert kelna.SO3Array(list(ROTS)) == ROTS and kelna.SE3Array(tuple(POSES)) == POSES
    with pytest.raises(TypeError):
        kelna.SO3Array([ROTS[0], POSES[0]])
    with pytest.raises(TypeError):
        kelna.SO3Array(POSES)


def test_numpy_indexing_and_assignment():
    four = ROTS[:4]
    picked = ROTS[np.array([5, -1, 5])]
    assert picked == kelna.SO3Array([ROTS[5], ROTS[N - 1], ROTS[5]]) and ROTS[[]] == ROTS[:0]
    mask = np.arange(N) % 3 == 0
    assert POSES[mask] == POSES[::3] and SPHERES[list(mask)] == SPHERES[::3]
    assert ROTS[np.int64(-2)] == ROTS[N - 2]
    for bad, message in ((-5, "index -5 is out of range for 4 elements"), (4, "index 4 is out of range"),
                         (np.array([0, -9]), "index -9 is out of range")):
        with pytest.raises(IndexError, match=message):
            four[bad]
    with pytest.raises(IndexError, match="a boolean mask must have 4 elements, got 3"):
        four[np.array([True, False, True])]
    with pytest.raises(TypeError, match="index must be an int"):
        four[np.zeros((2, 2), dtype=int)]
    changed = copy.copy(ROTS)
    changed[1:4] = ONE_ROT  # one element into every selected place
    changed[[10, -1]] = ROTS2[:2]  # as many as are selected
    changed[changed.isclose(ROTS2[7], atol=0.0)] = ROTS[0]
    expected = list(ROTS)
    expected[1:4] = [ONE_ROT] * 3
    expected[10], expected[N - 1] = ROTS2[0], ROTS2[1]
    assert changed == kelna.SO3Array(expected)
    with pytest.raises(ValueError, match="value holds 2 elements, the index selects 3"):
        changed[:3] = ROTS[:2]
    with pytest.raises(TypeError, match="value must be a kelna.SO3"):
        changed[0] = ROTS[:1]
    with pytest.raises(TypeError, match="value must be a kelna.SO3 or SO3Array, got a kelna.SE3"):
        changed[0] = ONE_POSE
    shifted = copy.copy(ROTS)
    shifted[1:] = shifted[:-1]  # the source read before any element is written
    assert shifted[1:] == ROTS[:-1]
