"""How arrays cross the module boundary: shapes, dtypes, strides, copies and shape errors."""
import copy
from types import SimpleNamespace

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors

W = np.array([0.1, -0.2, 0.3], dtype=np.float32)
ROT = kelna.SO3.Exp(W)
POSE = kelna.SE3(np.array([0.1, -0.2, 0.3, 1.0, 2.0, 3.0], dtype=np.float32))
SPHERE = kelna.S2(2.0, 0.0, 3.0, 4.0)

# The float classes and their double twins, each with the dtype of its results.
KINDS = {
    "float": SimpleNamespace(dtype=np.float32, SO3=kelna.SO3, SE3=kelna.SE3, S2=kelna.S2, A_matrix=kelna.A_matrix),
    "double": SimpleNamespace(dtype=np.float64, SO3=kelna.SO3d, SE3=kelna.SE3d, S2=kelna.S2d, A_matrix=kelna.A_matrixd),
}


def samples(k):
    """An element of each class of a kind and a rotation vector of its dtype."""
    w = W.astype(k.dtype)
    return w, k.SO3.Exp(w), k.SE3(np.array([0.1, -0.2, 0.3, 1.0, 2.0, 3.0], dtype=k.dtype)), k.S2(2.0, 0.0, 3.0, 4.0)


def results(k):
    """Every result that is an array, with the shape it must have."""
    w, rot, pose, sphere = samples(k)
    return [
        ("SO3.R", lambda: rot.R(), (3, 3)),
        ("SO3.matrix", lambda: rot.matrix(), (3, 3)),
        ("SO3.adjoint", lambda: rot.adjoint(), (3, 3)),
        ("SO3.hat", lambda: k.SO3.hat(w), (3, 3)),
        ("SO3.vee", lambda: k.SO3.vee(rot.R()), (3,)),
        ("SO3.Exp_m3", lambda: k.SO3.Exp_m3(w, 0.5), (3, 3)),
        ("SO3.log", lambda: rot.log()[0], (3, 3)),
        ("SO3.log_vee", lambda: rot.log_vee(), (3,)),
        ("SO3.quaternion", lambda: rot.quaternion(), (4,)),
        ("SO3.coeffs", lambda: rot.coeffs(), (4,)),
        ("SO3 @ p", lambda: rot @ w, (3,)),
        ("SE3.T", lambda: pose.T(), (4, 4)),
        ("SE3.matrix", lambda: pose.matrix(), (4, 4)),
        ("SE3.R", lambda: pose.R(), (3, 3)),
        ("SE3.t", lambda: pose.t(), (3,)),
        ("SE3.translation", lambda: pose.translation(), (3,)),
        ("SE3.quaternion", lambda: pose.quaternion(), (4,)),
        ("SE3.adjoint", lambda: pose.adjoint(), (6, 6)),
        ("SE3.log", lambda: pose.log(), (4, 4)),
        ("SE3.log_vee", lambda: pose.log_vee(), (6,)),
        ("SE3 @ p", lambda: pose @ w, (3,)),
        ("SE3 @ v", lambda: pose @ np.ones(4), (4,)),
        ("SE3.transform", lambda: pose.transform(w), (3,)),
        ("S2.vec", lambda: sphere.vec, (3,)),
        ("S2.S2_hat", lambda: sphere.S2_hat(), (3, 3)),
        ("S2.S2_Bx", lambda: sphere.S2_Bx(), (3, 2)),
        ("S2.S2_Nx_yy", lambda: sphere.S2_Nx_yy(), (2, 3)),
        ("S2.S2_Mx", lambda: sphere.S2_Mx(np.zeros(2)), (3, 2)),
        ("A_matrix", lambda: k.A_matrix(w), (3, 3)),
    ]


def kind_cases(table):
    return [(kind, *case) for kind, k in KINDS.items() for case in table(k)]


def kind_ids(table):
    return [f"{kind}:{case[0]}" for kind, k in KINDS.items() for case in table(k)]


@pytest.mark.parametrize("kind,name,result,shape", kind_cases(results), ids=kind_ids(results))
def test_results_are_arrays_of_the_kinds_dtype_and_the_library_shapes(kind, name, result, shape):
    a = result()
    assert isinstance(a, np.ndarray)
    assert a.dtype == KINDS[kind].dtype
    assert a.shape == shape
    assert a.flags.c_contiguous


def test_copies_of_stored_members_are_read_only_and_results_are_new():
    r = kelna.SO3.Exp(W)
    stored = [r.R(), r.matrix(), POSE.T(), POSE.R(), POSE.t(), POSE.matrix(), POSE.translation(),
              kelna.SO3Array([r]).R(), kelna.SE3Array([POSE]).T(), kelna.SE3Array([POSE]).t()]
    for a in stored:
        with pytest.raises(ValueError, match="read-only"):
            a[0] = 5.0
    before = r.R()
    a = r.as_matrix()
    a.fill(0.0)  # a result of its own, writable
    r.log_vee()[0] = 1.0
    assert_same_bits(r.R(), before)


def test_float64_and_integer_input_round_like_numpy_astype():
    gen = rng()
    for _ in range(20):
        w64 = gen.normal(size=3)  # float64, most values not representable in float32
        w32 = w64.astype(np.float32)
        assert_same_bits(kelna.SO3.hat(w64), kelna.SO3.hat(w32))
        assert_same_bits(kelna.SO3.Exp(w64).R(), kelna.SO3.Exp(w32).R())
        assert_same_bits(kelna.SO3.Exp(w64, 0.1).R(), kelna.SO3.Exp(w32, np.float32(0.1)).R())
    assert_same_bits(kelna.SO3.hat([1, 2, 3]), kelna.SO3.hat(np.array([1.0, 2.0, 3.0])))
    assert_same_bits(kelna.SO3(np.eye(3, dtype=np.int64)).R(), np.eye(3))


def test_strided_views_give_the_matrix_they_show():
    M = kelna.SO3.Exp(np.array([0.4, 0.5, -0.6])).R()
    for view in (M.T, np.asfortranarray(M), M[::-1][::-1], np.eye(4, dtype=np.float32)[:3, :3]):
        assert_same_bits(kelna.SO3(view).R(), np.ascontiguousarray(view))
    padded = np.zeros((3, 6), dtype=np.float32)
    padded[:, ::2] = M
    assert_same_bits(kelna.SO3(padded[:, ::2]).R(), M)


def bad_shapes(k):
    """A callable, a badly shaped argument and the text the ValueError must hold."""
    w, rot, pose, sphere = samples(k)
    return [
        ("hat long", lambda a: k.SO3.hat(a), np.zeros(4), "v must have shape (3,) or (N, 3), got (4,)"),
        ("hat column", lambda a: k.SO3.hat(a), np.zeros((3, 1)), "v must have shape (3,) or (N, 3), got (3, 1)"),
        ("hat scalar", lambda a: k.SO3.hat(a), 1.0, "v must have shape (3,) or (N, 3), got ()"),
        ("hat empty", lambda a: k.SO3.hat(a), [], "v must have shape (3,) or (N, 3), got (0,)"),
        ("vee", lambda a: k.SO3.vee(a), np.zeros(9), "M must have shape (3, 3) or (N, 3, 3), got (9,)"),
        ("SO3()", lambda a: k.SO3(a), np.zeros((3, 4)), "M must have shape (3, 3) or w must have shape (3,) or q must have shape (4,), got (3, 4)"),
        ("SO3(w=)", lambda a: k.SO3(w=a), np.zeros((3, 3)), "w must have shape (3,), got (3, 3)"),
        ("SO3.exp", lambda a: rot.exp(a), np.zeros(3), "Omega must have shape (3, 3), got (3,)"),
        ("SO3.Exp", lambda a: k.SO3.Exp(a), np.zeros(2), "w must have shape (3,) or (N, 3), got (2,)"),
        ("SO3.Exp dt", lambda a: k.SO3.Exp(a, 1.0), np.zeros(6), "w must have shape (3,) or (N, 3), got (6,)"),
        ("SO3.Exp_m3", lambda a: k.SO3.Exp_m3(a, 1.0), np.zeros((1, 2)), "w must have shape (3,) or (N, 3), got (1, 2)"),
        ("SO3.update", lambda a: rot.update(a), np.zeros(4), "w must have shape (3,), got (4,)"),
        ("SO3.updateRhs", lambda a: rot.updateRhs(a), np.zeros(4), "w must have shape (3,), got (4,)"),
        ("SO3 @", lambda a: rot @ a, np.zeros(4), "p must have shape (3,) or (N, 3), got (4,)"),
        ("SE3()", lambda a: k.SE3(a), np.zeros((3, 3)), "M must have shape (4, 4) or xi must have shape (6,), got (3, 3)"),
        ("SE3(xi=)", lambda a: k.SE3(xi=a), np.zeros((4, 4)), "xi must have shape (6,), got (4, 4)"),
        ("SE3(R, t)", lambda a: k.SE3(a, np.zeros(3)), np.zeros(3), "R must have shape (3, 3) or q must have shape (4,), got (3,)"),
        ("SE3(R, t) t", lambda a: k.SE3(np.eye(3), a), np.zeros(4), "t must have shape (3,), got (4,)"),
        ("SE3(q=, t=)", lambda a: k.SE3(q=a, t=np.zeros(3)), np.zeros(3), "q must have shape (4,), got (3,)"),
        ("SE3(SO3, t)", lambda a: k.SE3(rot, a), np.zeros((3, 1)), "t must have shape (3,), got (3, 1)"),
        ("SE3 @", lambda a: pose @ a, np.zeros(6), "p must have shape (3,) or (N, 3) or v must have shape (4,) or (N, 4), got (6,)"),
        ("SE3.transform", lambda a: pose.transform(a), np.zeros(4), "p must have shape (3,) or (N, 3), got (4,)"),
        ("SE3.exp", lambda a: k.SE3(pose).exp(a), np.zeros(6), "M must have shape (4, 4), got (6,)"),
        ("SE3.update", lambda a: k.SE3(pose).update(a), np.zeros(3), "delta must have shape (6,), got (3,)"),
        ("SE3.updateRhs", lambda a: k.SE3(pose).updateRhs(a), np.zeros(7), "delta must have shape (6,), got (7,)"),
        ("S2()", lambda a: k.S2(1.0, a), np.zeros(2), "direction must have shape (3,), got (2,)"),
        ("S2.update", lambda a: k.S2(sphere).update(a), np.zeros(3), "delta must have shape (2,), got (3,)"),
        ("S2.S2_Mx", lambda a: sphere.S2_Mx(a), np.zeros((2, 1)), "delta must have shape (2,), got (2, 1)"),
        ("S2.vec", lambda a: setattr(k.S2(sphere), "vec", a), np.zeros(4), "vec must have shape (3,), got (4,)"),
        ("A_matrix", lambda a: k.A_matrix(a), np.zeros((3, 4)), "v must have shape (3,) or (N, 3), got (3, 4)"),
    ]


@pytest.mark.parametrize("kind,name,call,arg,message", kind_cases(bad_shapes), ids=kind_ids(bad_shapes))
def test_a_wrong_shape_raises_value_error_naming_the_expected_shape(kind, name, call, arg, message):
    with pytest.raises(ValueError) as error:
        call(arg)
    assert message in str(error.value)


def test_a_rejected_argument_changes_nothing():
    r = kelna.SO3.Exp(W)
    before = r.R()
    with pytest.raises(ValueError):
        r.update(np.zeros(4))
    assert_same_bits(r.R(), before)


def test_non_numeric_arguments_raise_type_error():
    for call in (lambda: kelna.SO3.hat("abc"), lambda: kelna.SO3.Exp(W, "dt"),
                 lambda: ROT @ "abc", lambda: ROT * W, lambda: POSE @ ROT,
                 lambda: np.eye(3) @ ROT, lambda: ROT.distance(POSE)):
        with pytest.raises(TypeError):
            call()


def test_poses_on_the_heap_are_16_byte_aligned():
    # Every way the module creates an SE3: constructors, results by value, copies.
    poses = []
    for w in rotation_vectors(rng(), 200):
        pose = kelna.SE3(kelna.SO3(w), w)
        poses += [pose, pose.inverse(), pose @ POSE, kelna.SE3(pose), copy.deepcopy(pose),
                  kelna.SE3(np.concatenate([w, w]))]
    assert all(kelna._testing.storage_address(p) % 16 == 0 for p in poses)


class Raising:
    """An array-like whose conversion fails with an exception of its own."""

    class Failure(Exception):
        pass

    def __array__(self, dtype=None, copy=None):
        raise Raising.Failure("from __array__")


# Operands that are no numbers, and the text the TypeError must hold.
NOT_NUMBERS = [
    ("bool", True, "p must be an array of integers or floats, got a bool"),
    ("bool array", np.array([True, False, True]), "got a numpy.ndarray of dtype bool"),
    ("complex", np.array([1j, 2, 3]), "got a numpy.ndarray of dtype complex128"),
    ("object", np.array([1, 2, None], dtype=object), "got a numpy.ndarray of dtype object"),
    ("str", "abc", "p must be an array of integers or floats, got a str"),
    ("strings", ["a", "b", "c"], "got a list read as dtype <U1"),
    ("ragged", [[1, 2, 3], [4]], "got a list"),
    ("pose", POSE, "got a kelna.SE3"),
    ("poses", [POSE], "got a list of kelna.SE3"),
]


@pytest.mark.parametrize("name,operand,message", NOT_NUMBERS, ids=[c[0] for c in NOT_NUMBERS])
def test_operands_of_matmul_that_are_no_numbers_raise_type_error_naming_p(name, operand, message):
    for element in (ROT, kelna.SO3Array([ROT])):
        with pytest.raises(TypeError) as error:
            element @ operand
        assert message in str(error.value)


def test_exceptions_of_an_arguments_own_conversion_propagate_unchanged():
    for call in (lambda a: ROT @ a, lambda a: kelna.SO3.Exp(a), lambda a: kelna.SO3(a), lambda a: POSE.update(a)):
        with pytest.raises(Raising.Failure, match="from __array__"):
            call(Raising())


def test_wrong_types_of_other_arguments_name_them():
    cases = [
        (lambda: kelna.SO3.Exp(W, "dt"), "dt must be a real number, got a str"),
        (lambda: ROT * W, "s must be a real number, got a numpy.ndarray"),
        (lambda: ROT * True, "s must be a real number, got a bool"),
        (lambda: ROT.distance(POSE), "other must be a kelna.SO3, got a kelna.SE3"),
        (lambda: kelna.SO3.rminus(ROT, POSE), "b must be a kelna.SO3 or SO3Array, got a kelna.SE3"),
        (lambda: kelna.SO3.interpolate(ROT, ROT, "x"), "s must be a real number, got a str"),
        (lambda: kelna.SO3Array([ROT])[1.5], "index must be an int, a slice"),
        (lambda: kelna.SO3(1, 2), "SO3() takes x, or one of other=, M=, w=, q="),
        (lambda: kelna.SO3(v=W), "unexpected keyword argument 'v'"),
        (lambda: kelna.SO3.identity("3"), "n must be an int, got a str"),
        (lambda: ROT.inverse(jacobians="yes"), "jacobians must be a bool, got a str"),
        (lambda: kelna.SO3.rminus(ROT, ROT, jacobians=1), "jacobians must be a bool, got a int"),
        (lambda: ROT.isclose(ROT, atol="x"), "atol must be a real number, got a str"),
        (lambda: kelna.SO3.from_euler(3, W), "seq must be a str, got a int"),
        (lambda: SPHERE.boxminus(SPHERE, jacobian=None), "jacobian must be a bool, got a NoneType"),
        (lambda: kelna.SE3.random(2, seed=1.5), "seed must be an int, got a float"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as error:
            call()
        assert message in str(error.value)


def test_an_operand_with_its_own_rmatmul_gets_its_turn():
    class Right:
        def __rmatmul__(self, other):
            return "right"

    assert ROT @ Right() == "right" and kelna.SE3Array([POSE]) @ Right() == "right"


def test_unaligned_float32_input_is_read_as_an_aligned_copy():
    # Offset by one byte from an aligned buffer: float32 values no load may read in place.
    buffer = np.zeros(4 * 3 * 8 + 1, dtype=np.uint8)
    points = buffer[1:].view(np.float32).reshape(8, 3)
    assert not points.flags.aligned
    assert not kelna._testing.read_in_place(points) and kelna._testing.read_in_place(np.zeros((8, 3), np.float32))
    points[:] = np.arange(24, dtype=np.float32).reshape(8, 3) - 11.5
    aligned = np.array(points)
    assert_same_bits(POSE @ points, POSE @ aligned)
    assert_same_bits(kelna.SE3Array([POSE] * 8) @ points, kelna.SE3Array([POSE] * 8) @ aligned)
    assert_same_bits(kelna.SO3.Exp(points).R(), kelna.SO3.Exp(aligned).R())
    assert_same_bits(kelna.SO3.hat(points[0]), kelna.SO3.hat(aligned[0]))


def test_print_shows_the_one_line_repr(capsys):
    for value in (ROT, POSE, SPHERE, kelna.SO3Array([ROT, ROT])):
        print(value)
        assert capsys.readouterr().out == repr(value) + "\n"
        assert str(value) == repr(value) and "\n" not in str(value)
