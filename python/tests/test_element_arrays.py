"""SO3Array, SE3Array, S2Array and the stack overloads: each gives, element by element, the bits of the
single operation, and the arrays behave as sequences and as values."""
import copy
import pickle
from types import SimpleNamespace

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, own_bits, rng, rotation_vectors

# The float classes and their double twins, each with the dtype of its numbers.
KINDS = {
    "float": SimpleNamespace(dtype=np.float32, SO3=kelna.SO3, SE3=kelna.SE3, S2=kelna.S2, SO3Array=kelna.SO3Array,
                             SE3Array=kelna.SE3Array, S2Array=kelna.S2Array, A_matrix=kelna.A_matrix),
    "double": SimpleNamespace(dtype=np.float64, SO3=kelna.SO3d, SE3=kelna.SE3d, S2=kelna.S2d, SO3Array=kelna.SO3dArray,
                              SE3Array=kelna.SE3dArray, S2Array=kelna.S2dArray, A_matrix=kelna.A_matrixd),
}
ARRAYS = tuple(a for k in KINDS.values() for a in (k.SO3Array, k.SE3Array, k.S2Array))


def stacked(results):
    """The single results stacked along a new leading axis (elements stay elements)."""
    results = list(results)
    for k in KINDS.values():
        for element, array in ((k.SO3, k.SO3Array), (k.SE3, k.SE3Array), (k.S2, k.S2Array)):
            if isinstance(results[0], element):
                return array(results)
    if isinstance(results[0], tuple):
        return tuple(np.stack(parts) for parts in zip(*results))
    return np.stack([np.asarray(r) for r in results])


def assert_same(batch, single):
    if isinstance(single, tuple):
        for b, s in zip(batch, single):
            np.testing.assert_array_equal(np.asarray(b).view(np.uint8), np.asarray(s).view(np.uint8))
    elif isinstance(single, ARRAYS):
        assert type(batch) is type(single) and batch == single
    else:
        assert batch.dtype == single.dtype and batch.shape == single.shape
        np.testing.assert_array_equal(batch.view(np.uint8), single.view(np.uint8))


def each(f, *stacks):
    return stacked(f(*args) for args in zip(*stacks))


def samples(k):
    """Seeded elements, arrays and inputs of one kind, and its cases: (name, the call on whole
    stacks, the same through the single operation per element)."""
    N = 40
    GEN = rng()
    W = rotation_vectors(GEN, N, k.dtype)
    W2 = rotation_vectors(GEN, N, k.dtype)[::-1].copy()
    XI = np.concatenate([W, GEN.normal(size=(N, 3))], axis=1).astype(k.dtype)
    XI2 = np.concatenate([W2, GEN.normal(size=(N, 3))], axis=1).astype(k.dtype)
    P = (GEN.normal(size=(N, 3)) * 3).astype(k.dtype)
    V4 = GEN.normal(size=(N, 4)).astype(k.dtype)
    ROTS, ROTS2 = k.SO3.Exp(W), k.SO3.Exp(W2)
    POSES, POSES2 = k.SE3.Exp(XI), k.SE3.Exp(XI2)
    ONE_ROT, ONE_POSE = k.SO3.Exp(W[3]), k.SE3(XI[3])
    D2 = (GEN.normal(size=(N, 2)) * 0.5).astype(k.dtype)
    SPHERES, SPHERES2 = k.S2Array(2.0, P), k.S2Array(2.0, W)


    CASES = [
        ("SO3.Exp", lambda: k.SO3.Exp(W), lambda: each(k.SO3.Exp, W)),
        ("SO3.Exp dt", lambda: k.SO3.Exp(W, 0.3), lambda: each(lambda w: k.SO3.Exp(w, 0.3), W)),
        ("SO3.Exp_m3", lambda: k.SO3.Exp_m3(W, 0.3), lambda: each(lambda w: k.SO3.Exp_m3(w, 0.3), W)),
        ("SO3.hat", lambda: k.SO3.hat(W), lambda: each(k.SO3.hat, W)),
        ("SO3.vee", lambda: k.SO3.vee(ROTS.R()), lambda: each(k.SO3.vee, ROTS.R())),
        ("SO3.Log", lambda: k.SO3.Log(ROTS), lambda: each(k.SO3.Log, ROTS)),
        ("SO3Array(w)", lambda: k.SO3Array(W), lambda: each(k.SO3, W)),
        ("SO3Array(M)", lambda: k.SO3Array(M=ROTS.R()), lambda: each(k.SO3, ROTS.R())),
        ("SO3Array(q)", lambda: k.SO3Array(q=V4), lambda: each(lambda q: k.SO3(q=q), V4)),
        ("SO3Array.R", lambda: ROTS.R(), lambda: each(k.SO3.R, ROTS)),
        ("SO3Array.matrix", lambda: ROTS.matrix(), lambda: each(k.SO3.matrix, ROTS)),
        ("SO3Array.adjoint", lambda: ROTS.adjoint(), lambda: each(k.SO3.adjoint, ROTS)),
        ("SO3Array.inverse", lambda: ROTS.inverse(), lambda: each(k.SO3.inverse, ROTS)),
        ("SO3Array.normalized", lambda: (ROTS * 1.1).normalized(), lambda: each(lambda r: r.normalized(), ROTS * 1.1)),
        ("SO3Array.log", lambda: ROTS.log(), lambda: each(k.SO3.log, ROTS)),
        ("SO3Array.log_vee", lambda: ROTS.log_vee(), lambda: each(k.SO3.log_vee, ROTS)),
        ("SO3Array.quaternion", lambda: ROTS.quaternion(), lambda: each(k.SO3.quaternion, ROTS)),
        ("SO3Array.coeffs", lambda: ROTS.coeffs(), lambda: each(k.SO3.coeffs, ROTS)),
        ("SO3Array.yaw", lambda: ROTS.yaw(), lambda: np.array([r.yaw() for r in ROTS], dtype=k.dtype)),
        ("SO3Array.distance", lambda: ROTS.distance(ROTS2),
         lambda: np.array([a.distance(b) for a, b in zip(ROTS, ROTS2)], dtype=k.dtype)),
        ("SO3Array.distance one", lambda: ROTS.distance(ONE_ROT),
         lambda: np.array([a.distance(ONE_ROT) for a in ROTS], dtype=k.dtype)),
        ("SO3Array * s", lambda: ROTS * 0.5, lambda: each(lambda r: r * 0.5, ROTS)),
        ("SO3Array @ SO3Array", lambda: ROTS @ ROTS2, lambda: each(lambda a, b: a @ b, ROTS, ROTS2)),
        ("SO3Array @ SO3", lambda: ROTS @ ONE_ROT, lambda: each(lambda a: a @ ONE_ROT, ROTS)),
        ("SO3 @ SO3Array", lambda: ONE_ROT @ ROTS, lambda: each(lambda b: ONE_ROT @ b, ROTS)),
        ("SO3Array @ points", lambda: ROTS @ P, lambda: each(lambda r, p: r @ p, ROTS, P)),
        ("SO3Array @ point", lambda: ROTS @ P[0], lambda: each(lambda r: r @ P[0], ROTS)),
        ("SO3 @ points", lambda: ONE_ROT @ P, lambda: each(lambda p: ONE_ROT @ p, P)),
        ("SE3.Exp", lambda: k.SE3.Exp(XI), lambda: each(k.SE3.Exp, XI)),
        ("SE3.Log", lambda: k.SE3.Log(POSES), lambda: each(k.SE3.Log, POSES)),
        ("SE3Array(xi)", lambda: k.SE3Array(XI), lambda: each(k.SE3, XI)),
        ("SE3Array(M)", lambda: k.SE3Array(M=POSES.T()), lambda: each(k.SE3, POSES.T())),
        ("SE3Array(R, t)", lambda: k.SE3Array(ROTS.R(), P), lambda: each(k.SE3, ROTS.R(), P)),
        ("SE3Array(q, t)", lambda: k.SE3Array(q=V4, t=P), lambda: each(lambda q, t: k.SE3(q=q, t=t), V4, P)),
        ("SE3Array(SO3Array, t)", lambda: k.SE3Array(ROTS, P), lambda: each(k.SE3, ROTS, P)),
        ("SE3Array.T", lambda: POSES.T(), lambda: each(k.SE3.T, POSES)),
        ("SE3Array.matrix", lambda: POSES.matrix(), lambda: each(k.SE3.matrix, POSES)),
        ("SE3Array.R", lambda: POSES.R(), lambda: each(k.SE3.R, POSES)),
        ("SE3Array.t", lambda: POSES.t(), lambda: each(k.SE3.t, POSES)),
        ("SE3Array.translation", lambda: POSES.translation(), lambda: each(k.SE3.translation, POSES)),
        ("SE3Array.so3", lambda: POSES.so3(), lambda: each(k.SE3.so3, POSES)),
        ("SE3Array.quaternion", lambda: POSES.quaternion(), lambda: each(k.SE3.quaternion, POSES)),
        ("SE3Array.inverse", lambda: POSES.inverse(), lambda: each(k.SE3.inverse, POSES)),
        ("SE3Array.normalized", lambda: POSES.normalized(), lambda: each(lambda a: a.normalized(), POSES)),
        ("SE3Array.adjoint", lambda: POSES.adjoint(), lambda: each(k.SE3.adjoint, POSES)),
        ("SE3Array.log", lambda: POSES.log(), lambda: each(k.SE3.log, POSES)),
        ("SE3Array.log_vee", lambda: POSES.log_vee(), lambda: each(k.SE3.log_vee, POSES)),
        ("SE3Array.distance", lambda: POSES.distance(POSES2),
         lambda: np.array([a.distance(b) for a, b in zip(POSES, POSES2)])),
        ("SE3Array.distance one", lambda: POSES.distance(ONE_POSE),
         lambda: np.array([a.distance(ONE_POSE) for a in POSES])),
        ("SE3Array @ SE3Array", lambda: POSES @ POSES2, lambda: each(lambda a, b: a @ b, POSES, POSES2)),
        ("SE3Array @ SE3", lambda: POSES @ ONE_POSE, lambda: each(lambda a: a @ ONE_POSE, POSES)),
        ("SE3 @ SE3Array", lambda: ONE_POSE @ POSES, lambda: each(lambda b: ONE_POSE @ b, POSES)),
        ("SE3Array @ points", lambda: POSES @ P, lambda: each(lambda a, p: a @ p, POSES, P)),
        ("SE3Array.transform", lambda: POSES.transform(P), lambda: each(k.SE3.transform, POSES, P)),
        ("SE3Array @ point", lambda: POSES @ P[0], lambda: each(lambda a: a @ P[0], POSES)),
        ("SE3Array @ vectors", lambda: POSES @ V4, lambda: each(lambda a, v: a @ v, POSES, V4)),
        ("SE3 @ points", lambda: ONE_POSE @ P, lambda: each(lambda p: ONE_POSE @ p, P)),
        ("SE3.transform points", lambda: ONE_POSE.transform(P), lambda: each(ONE_POSE.transform, P)),
        ("SE3 @ vectors", lambda: ONE_POSE @ V4, lambda: each(lambda v: ONE_POSE @ v, V4)),
        ("A_matrix", lambda: k.A_matrix(W), lambda: each(k.A_matrix, W)),
        ("S2Array(length, direction)", lambda: k.S2Array(2.0, P), lambda: each(lambda d: k.S2(2.0, d), P)),
        ("S2Array.vec", lambda: SPHERES.vec, lambda: each(lambda s: s.vec, SPHERES)),
        ("S2Array.length", lambda: SPHERES.length, lambda: np.array([s.length for s in SPHERES], dtype=k.dtype)),
        ("S2Array.S2_hat", lambda: SPHERES.S2_hat(), lambda: each(k.S2.S2_hat, SPHERES)),
        ("S2Array.S2_Bx", lambda: SPHERES.S2_Bx(), lambda: each(k.S2.S2_Bx, SPHERES)),
        ("S2Array.S2_Nx_yy", lambda: SPHERES.S2_Nx_yy(), lambda: each(k.S2.S2_Nx_yy, SPHERES)),
        ("S2Array.S2_Mx", lambda: SPHERES.S2_Mx(D2), lambda: each(k.S2.S2_Mx, SPHERES, D2)),
        ("S2Array.S2_Mx one", lambda: SPHERES.S2_Mx(D2[0]), lambda: each(lambda s: s.S2_Mx(D2[0]), SPHERES)),
        ("S2Array.boxminus", lambda: SPHERES.boxminus(SPHERES2), lambda: each(k.S2.boxminus, SPHERES, SPHERES2)),
        ("S2Array.boxminus jacobian", lambda: SPHERES.boxminus(SPHERES2, jacobian=True),
         lambda: each(lambda a, b: a.boxminus(b, jacobian=True), SPHERES, SPHERES2)),
    ]


    def group_cases(k, W, XI, ROTS, ROTS2, POSES, POSES2):
        """The Jacobians, differences and interpolation of both groups."""
        cases = []
        for name, group, tangents, a, b in (("SO3", k.SO3, W, ROTS, ROTS2), ("SE3", k.SE3, XI, POSES, POSES2)):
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


    CASES += group_cases(k, W, XI, ROTS, ROTS2, POSES, POSES2)

    IN_PLACE = [
        ("SO3Array.update", lambda: in_place(ROTS, "update", W2), lambda: each(lambda r, w: in_place(r, "update", w), ROTS, W2)),
        ("SO3Array.update one", lambda: in_place(ROTS, "update", W2[0]), lambda: each(lambda r: in_place(r, "update", W2[0]), ROTS)),
        ("SO3Array.updateRhs", lambda: in_place(ROTS, "updateRhs", W2), lambda: each(lambda r, w: in_place(r, "updateRhs", w), ROTS, W2)),
        ("SO3Array.updateRhs one", lambda: in_place(ROTS, "updateRhs", W2[0]), lambda: each(lambda r: in_place(r, "updateRhs", W2[0]), ROTS)),
        ("SO3Array.exp", lambda: in_place(ROTS, "exp", k.SO3.hat(W2)), lambda: each(lambda r, w: in_place(r, "exp", k.SO3.hat(w)), ROTS, W2)),
        ("SE3Array.update", lambda: in_place(POSES, "update", XI2), lambda: each(lambda a, d: in_place(a, "update", d), POSES, XI2)),
        ("SE3Array.update one", lambda: in_place(POSES, "update", XI2[0]), lambda: each(lambda a: in_place(a, "update", XI2[0]), POSES)),
        ("SE3Array.updateRhs", lambda: in_place(POSES, "updateRhs", XI2), lambda: each(lambda a, d: in_place(a, "updateRhs", d), POSES, XI2)),
        ("SE3Array.updateRhs one", lambda: in_place(POSES, "updateRhs", XI2[0]), lambda: each(lambda a: in_place(a, "updateRhs", XI2[0]), POSES)),
        ("S2Array.update", lambda: in_place(SPHERES, "update", D2), lambda: each(lambda s, d: in_place(s, "update", d), SPHERES, D2)),
        ("S2Array.update one", lambda: in_place(SPHERES, "update", D2[0]), lambda: each(lambda s: in_place(s, "update", D2[0]), SPHERES)),
        ("SE3Array.exp", lambda: in_place(POSES, "exp", POSES2.log()), lambda: each(lambda a, L: in_place(a, "exp", L), POSES, POSES2.log())),
    ]
    return SimpleNamespace(**locals())


KIND_SAMPLES = {name: samples(k) for name, k in KINDS.items()}
F = KIND_SAMPLES["float"]  # the float samples, for the tests of what the two kinds share in code
N, W, W2, XI, P, V4 = F.N, F.W, F.W2, F.XI, F.P, F.V4
ROTS, ROTS2, POSES, POSES2, ONE_ROT, ONE_POSE = F.ROTS, F.ROTS2, F.POSES, F.POSES2, F.ONE_ROT, F.ONE_POSE
SPHERES, SPHERES2 = F.SPHERES, F.SPHERES2


def cases(attribute):
    """Every kind's cases, named kind:case."""
    return [(kind, *case) for kind, d in KIND_SAMPLES.items() for case in getattr(d, attribute)]


def case_ids(attribute):
    return [f"{kind}:{case[0]}" for kind, d in KIND_SAMPLES.items() for case in getattr(d, attribute)]


def single_result(single):
    # Single operations bound by their own change may not be in this build yet.
    try:
        return single()
    except (AttributeError, TypeError) as missing:
        pytest.skip(f"single operation not bound: {missing}")


# The batch Exp and Log take sines, cosines and arctangents from SLEEF (kelna/batch.hpp): an
# element may differ from the single operation's by an ulp or two of its scalar.
SLEEF_CASES = {"SO3.Exp", "SO3.Log", "SE3.Exp", "SE3.Log", "SE3Array(xi)"}


def numbers(result):
    if isinstance(result, (kelna.SO3Array, kelna.SO3dArray)):
        return [result.R()]
    if isinstance(result, (kelna.SE3Array, kelna.SE3dArray)):
        return [result.T(), result.R(), result.t()]
    return [result]


@pytest.mark.skipif(not kelna._testing.exact_bits, reason="built with FMA: exact bits hold only for the default (non-FMA) build")
@pytest.mark.parametrize("kind,name,batch,single", cases("CASES"), ids=case_ids("CASES"))
def test_every_stack_gives_the_bits_of_the_single_operation(kind, name, batch, single):
    if name not in SLEEF_CASES:
        assert_same(batch(), single_result(single))
        return
    ulp = np.finfo(KINDS[kind].dtype).eps
    for b, s in zip(numbers(batch()), numbers(single_result(single))):
        assert b.dtype == KINDS[kind].dtype
        np.testing.assert_allclose(b, s, rtol=4 * ulp, atol=2 * ulp)  # a few ulps near 1
        assert np.mean(own_bits(b) == own_bits(s)) > 0.8  # the same computation, bar the libm calls


def in_place(array, member, *args):
    changed = copy.copy(array)
    assert getattr(changed, member)(*args) is None
    return changed


@pytest.mark.parametrize("kind,name,batch,single", cases("IN_PLACE"), ids=case_ids("IN_PLACE"))
def test_in_place_members_change_every_element_as_the_single_member_does(kind, name, batch, single):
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


@pytest.mark.parametrize("d", KIND_SAMPLES.values(), ids=KIND_SAMPLES.keys())
def test_arrays_are_values(d):
    ROTS, ROTS2, POSES, SPHERES, ONE_POSE, k = d.ROTS, d.ROTS2, d.POSES, d.SPHERES, d.ONE_POSE, d.k
    for a in (ROTS, POSES, SPHERES, kelna._testing.diverged(ONE_POSE, np.eye(4) * 2) @ POSES[:0]):
        for b in (copy.copy(a), copy.deepcopy(a), pickle.loads(pickle.dumps(a)), pickle.loads(pickle.dumps(a, 0))):
            assert b == a and b is not a
        with pytest.raises(TypeError):
            hash(a)
    diverged = k.SE3Array([kelna._testing.diverged(ONE_POSE, np.eye(4) * 2), ONE_POSE])
    back = pickle.loads(pickle.dumps(diverged))
    assert_same_bits(back[0].T(), np.eye(4) * 2, k.dtype)
    assert_same_bits(back[0].R(), ONE_POSE.R(), k.dtype)
    assert ROTS != ROTS[1:] and ROTS != ROTS2
    assert_same_bits(np.asarray(ROTS), ROTS.R(), k.dtype)
    assert_same_bits(np.asarray(POSES), POSES.T(), k.dtype)
    close = ROTS.isclose(k.SO3Array(ROTS.R() + k.dtype(1e-5)), atol=2e-5)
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
