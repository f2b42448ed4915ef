"""How arrays cross the module boundary: shapes, dtypes, strides, copies and shape errors."""
import copy

import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors

W = np.array([0.1, -0.2, 0.3], dtype=np.float32)
ROT = kelna.SO3.Exp(W)
POSE = kelna.SE3(np.array([0.1, -0.2, 0.3, 1.0, 2.0, 3.0], dtype=np.float32))
SPHERE = kelna.S2(2.0, 0.0, 3.0, 4.0)

# Every result that is an array, with the shape it must have.
RESULTS = [
    ("SO3.R", lambda: ROT.R(), (3, 3)),
    ("SO3.matrix", lambda: ROT.matrix(), (3, 3)),
    ("SO3.adjoint", lambda: ROT.adjoint(), (3, 3)),
    ("SO3.hat", lambda: kelna.SO3.hat(W), (3, 3)),
    ("SO3.vee", lambda: kelna.SO3.vee(ROT.R()), (3,)),
    ("SO3.Exp_m3", lambda: kelna.SO3.Exp_m3(W, 0.5), (3, 3)),
    ("SO3.log", lambda: ROT.log()[0], (3, 3)),
    ("SO3.log_vee", lambda: ROT.log_vee(), (3,)),
    ("SO3.quaternion", lambda: ROT.quaternion(), (4,)),
    ("SO3.coeffs", lambda: ROT.coeffs(), (4,)),
    ("SO3 @ p", lambda: ROT @ W, (3,)),
    ("SE3.T", lambda: POSE.T(), (4, 4)),
    ("SE3.matrix", lambda: POSE.matrix(), (4, 4)),
    ("SE3.R", lambda: POSE.R(), (3, 3)),
    ("SE3.t", lambda: POSE.t(), (3,)),
    ("SE3.translation", lambda: POSE.translation(), (3,)),
    ("SE3.quaternion", lambda: POSE.quaternion(), (4,)),
    ("SE3.adjoint", lambda: POSE.adjoint(), (6, 6)),
    ("SE3.log", lambda: POSE.log(), (4, 4)),
    ("SE3.log_vee", lambda: POSE.log_vee(), (6,)),
    ("SE3 @ p", lambda: POSE @ W, (3,)),
    ("SE3 @ v", lambda: POSE @ np.ones(4), (4,)),
    ("SE3.transform", lambda: POSE.transform(W), (3,)),
    ("S2.vec", lambda: SPHERE.vec, (3,)),
    ("S2.S2_hat", lambda: SPHERE.S2_hat(), (3, 3)),
    ("S2.S2_Bx", lambda: SPHERE.S2_Bx(), (3, 2)),
    ("S2.S2_Nx_yy", lambda: SPHERE.S2_Nx_yy(), (2, 3)),
    ("S2.S2_Mx", lambda: SPHERE.S2_Mx(np.zeros(2)), (3, 2)),
    ("A_matrix", lambda: kelna.A_matrix(W), (3, 3)),
]


@pytest.mark.parametrize("name,result,shape", RESULTS, ids=[r[0] for r in RESULTS])
def test_results_are_float32_arrays_of_the_library_shapes(name, result, shape):
    a = result()
    assert isinstance(a, np.ndarray)
    assert a.dtype == np.float32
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


# A callable, a badly shaped argument and the text the ValueError must hold.
BAD_SHAPES = [
    ("hat long", lambda a: kelna.SO3.hat(a), np.zeros(4), "v must have shape (3,) or (N, 3), got (4,)"),
    ("hat column", lambda a: kelna.SO3.hat(a), np.zeros((3, 1)), "v must have shape (3,) or (N, 3), got (3, 1)"),
    ("hat scalar", lambda a: kelna.SO3.hat(a), 1.0, "v must have shape (3,) or (N, 3), got ()"),
    ("hat empty", lambda a: kelna.SO3.hat(a), [], "v must have shape (3,) or (N, 3), got (0,)"),
    ("vee", lambda a: kelna.SO3.vee(a), np.zeros(9), "M must have shape (3, 3) or (N, 3, 3), got (9,)"),
    ("SO3()", lambda a: kelna.SO3(a), np.zeros((3, 4)), "M must have shape (3, 3) or w must have shape (3,) or q must have shape (4,), got (3, 4)"),
    ("SO3(w=)", lambda a: kelna.SO3(w=a), np.zeros((3, 3)), "w must have shape (3,), got (3, 3)"),
    ("SO3.exp", lambda a: ROT.exp(a), np.zeros(3), "Omega must have shape (3, 3), got (3,)"),
    ("SO3.Exp", lambda a: kelna.SO3.Exp(a), np.zeros(2), "w must have shape (3,) or (N, 3), got (2,)"),
    ("SO3.Exp dt", lambda a: kelna.SO3.Exp(a, 1.0), np.zeros(6), "w must have shape (3,) or (N, 3), got (6,)"),
    ("SO3.Exp_m3", lambda a: kelna.SO3.Exp_m3(a, 1.0), np.zeros((1, 2)), "w must have shape (3,) or (N, 3), got (1, 2)"),
    ("SO3.update", lambda a: ROT.update(a), np.zeros(4), "w must have shape (3,), got (4,)"),
    ("SO3.updateRhs", lambda a: ROT.updateRhs(a), np.zeros(4), "w must have shape (3,), got (4,)"),
    ("SO3 @", lambda a: ROT @ a, np.zeros(4), "p must have shape (3,) or (N, 3), got (4,)"),
    ("SE3()", lambda a: kelna.SE3(a), np.zeros((3, 3)), "M must have shape (4, 4) or xi must have shape (6,), got (3, 3)"),
    ("SE3(xi=)", lambda a: kelna.SE3(xi=a), np.zeros((4, 4)), "xi must have shape (6,), got (4, 4)"),
    ("SE3(R, t)", lambda a: kelna.SE3(a, np.zeros(3)), np.zeros(3), "R must have shape (3, 3) or q must have shape (4,), got (3,)"),
    ("SE3(R, t) t", lambda a: kelna.SE3(np.eye(3), a), np.zeros(4), "t must have shape (3,), got (4,)"),
    ("SE3(q=, t=)", lambda a: kelna.SE3(q=a, t=np.zeros(3)), np.zeros(3), "q must have shape (4,), got (3,)"),
    ("SE3(SO3, t)", lambda a: kelna.SE3(ROT, a), np.zeros((3, 1)), "t must have shape (3,), got (3, 1)"),
    ("SE3 @", lambda a: POSE @ a, np.zeros(6), "p must have shape (3,) or (N, 3) or v must have shape (4,) or (N, 4), got (6,)"),
    ("SE3.transform", lambda a: POSE.transform(a), np.zeros(4), "p must have shape (3,) or (N, 3), got (4,)"),
    ("SE3.exp", lambda a: kelna.SE3(POSE).exp(a), np.zeros(6), "M must have shape (4, 4), got (6,)"),
    ("SE3.update", lambda a: kelna.SE3(POSE).update(a), np.zeros(3), "delta must have shape (6,), got (3,)"),
    ("SE3.updateRhs", lambda a: kelna.SE3(POSE).updateRhs(a), np.zeros(7), "delta must have shape (6,), got (7,)"),
    ("S2()", lambda a: kelna.S2(1.0, a), np.zeros(2), "direction must have shape (3,), got (2,)"),
    ("S2.update", lambda a: kelna.S2(SPHERE).update(a), np.zeros(3), "delta must have shape (2,), got (3,)"),
    ("S2.S2_Mx", lambda a: SPHERE.S2_Mx(a), np.zeros((2, 1)), "delta must have shape (2,), got (2, 1)"),
    ("S2.vec", lambda a: setattr(kelna.S2(SPHERE), "vec", a), np.zeros(4), "vec must have shape (3,), got (4,)"),
    ("A_matrix", lambda a: kelna.A_matrix(a), np.zeros((3, 4)), "v must have shape (3,) or (N, 3), got (3, 4)"),
]


@pytest.mark.parametrize("name,call,arg,message", BAD_SHAPES, ids=[b[0] for b in BAD_SHAPES])
def test_a_wrong_shape_raises_value_error_naming_the_expected_shape(name, call, arg, message):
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
