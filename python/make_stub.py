"""Writes the type stub package/kelna/__init__.pyi. SO3 and SE3 (and their arrays) share their
members, as groups.cpp binds them once for both: their sections come from one template and a
table of what differs, so a new group or member is one entry here. The double classes SO3d, SE3d
and S2d (and their arrays) are the float classes' sections with the names and dtype swapped, as
the bindings are the same templates. python.stub_in_step (CTest)
fails when the committed stub differs from this script's output; after a change, run
    /usr/bin/python3 python/make_stub.py
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
STUB = os.path.join(HERE, "package", "kelna", "__init__.pyi")

HEADER = '''\
# Type stub of the package kelna (the compiled module kelna._kelna, re-exported), written by
# python/make_stub.py. Arrays go in as anything numpy reads as numbers (ArrayLike) and come out as
# float32 ndarrays (float64 from the double classes SO3d, SE3d, S2d and their arrays). numpy's
# types carry no shape, so where the result's kind follows the input's shape (SO3.Exp of a (3,)
# array is an SO3, of an (N, 3) array an SO3Array), a Python list of floats or of lists picks the
# overload, and an ndarray gives the union of both. kelna's classes have __array__, so numpy's
# ArrayLike includes them: the overloads of @ taking an element first are marked as overlapping.
import types
from typing import Any, ClassVar, Iterator, Literal, Sequence, SupportsIndex, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
_testing: types.ModuleType

_Floats = NDArray[np.float32]
_Doubles = NDArray[np.float64]
_Vector = Sequence[float]
_Vectors = Sequence[Sequence[float]]
_Index = slice | Sequence[int] | Sequence[bool] | NDArray[np.integer[Any]] | NDArray[np.bool_]
# One element, or many: an array of them or a list.
_OneSO3 = SO3 | SO3Array | Sequence[SO3]
_ManySO3 = SO3Array | Sequence[SO3]
_OneSE3 = SE3 | SE3Array | Sequence[SE3]
_ManySE3 = SE3Array | Sequence[SE3]
_OneSO3d = SO3d | SO3dArray | Sequence[SO3d]
_ManySO3d = SO3dArray | Sequence[SO3d]
_OneSE3d = SE3d | SE3dArray | Sequence[SE3d]
_ManySE3d = SE3dArray | Sequence[SE3d]
'''

VALUE = '''\
    def __eq__(self, other: object) -> bool: ...
    def __copy__(self) -> {cls}: ...
    def __deepcopy__(self, memo: dict[int, object]) -> {cls}: ...
    def __getstate__(self) -> tuple[bytes]: ...
    def __setstate__(self, state: tuple[bytes]) -> None: ...
    def __reduce_ex__(self, protocol: int) -> tuple[object, tuple[type], tuple[bytes]]: ...  # type: ignore[override]
'''

HEAD = '''\
class {cls}:
    __array_ufunc__: ClassVar[None]
    __hash__: ClassVar[None]  # type: ignore[assignment]
'''

SEQUENCE = '''\
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int | np.integer[Any]) -> {G}: ...
    @overload
    def __getitem__(self, index: _Index) -> {A}: ...
    def __setitem__(self, index: SupportsIndex | _Index, value: {value}) -> None: ...
    def __iter__(self) -> Iterator[{G}]: ...
'''

# What both the element and the array of a group have; {X} is the class itself.
SHARED = '''\
    def R(self) -> _Floats: ...
    def matrix(self) -> _Floats: ...
    def adjoint(self) -> _Floats: ...
    def log_vee(self) -> _Floats: ...
    def quaternion(self) -> _Floats: ...
    def normalized(self) -> {X}: ...
    def update(self, {inc}: ArrayLike) -> None: ...
    def updateRhs(self, {inc}: ArrayLike) -> None: ...
    def exp(self, {omega}: ArrayLike) -> None: ...
    def apply(self, p: ArrayLike) -> _Floats: ...
    @overload
    def inverse(self, jacobians: Literal[False] = ...) -> {X}: ...
    @overload
    def inverse(self, jacobians: Literal[True]) -> tuple[{X}, _Floats]: ...
    @overload
    def inv(self, jacobians: Literal[False] = ...) -> {X}: ...
    @overload
    def inv(self, jacobians: Literal[True]) -> tuple[{X}, _Floats]: ...
    @overload
    def act(self, p: ArrayLike, jacobians: Literal[False] = ...) -> _Floats: ...
    @overload
    def act(self, p: ArrayLike, jacobians: Literal[True]) -> tuple[_Floats, _Floats, _Floats]: ...
    def as_matrix(self) -> _Floats: ...
'''

ELEMENT = '''\
    def distance(self, other: {G}) -> float: ...
    @overload
    def __matmul__(self, other: {G}) -> {G}: ...  # type: ignore[misc]
    @overload
    def __matmul__(self, other: {A}) -> {A}: ...  # type: ignore[misc]
    @overload
    def __matmul__(self, other: ArrayLike) -> _Floats: ...
    @overload
    @staticmethod
    def interpolate(a: {G}, b: {G}, s: float) -> {G}: ...
    @overload
    @staticmethod
    def interpolate(a: _Many{G}, b: _One{G}, s: ArrayLike) -> {A}: ...
    @overload
    @staticmethod
    def interpolate(a: _One{G}, b: _Many{G}, s: ArrayLike) -> {A}: ...
    @overload
    @staticmethod
    def interpolate(a: {G}, b: {G}, s: Sequence[float] | NDArray[Any]) -> {A}: ...
    @staticmethod
    def Log({elem}: {G} | {A}) -> _Floats: ...
    @overload
    @staticmethod
    def identity(n: None = ...) -> {G}: ...
    @overload
    @staticmethod
    def identity(n: int) -> {A}: ...
    @overload
    @staticmethod
    def random(n: None = ..., seed: int | None = ...) -> {G}: ...
    @overload
    @staticmethod
    def random(n: int, seed: int | None = ...) -> {A}: ...
    def print(self) -> None: ...
    def print_lie(self) -> None: ...
    def __str__(self) -> str: ...
    def isclose(self, other: {G}, atol: float = ...) -> bool: ...
    def __array__(self, dtype: object = ..., copy: object = ...) -> _Floats: ...
'''

PAIR_WITH_JACOBIANS = '''\
    @overload
    @staticmethod
    def {name}(a: {G}, b: {G}, jacobians: Literal[False] = ...) -> {G}: ...
    @overload
    @staticmethod
    def {name}(a: {G}, b: {G}, jacobians: Literal[True]) -> tuple[{G}, _Floats, _Floats]: ...
    @overload
    @staticmethod
    def {name}(a: _Many{G}, b: _One{G}, jacobians: Literal[False] = ...) -> {A}: ...
    @overload
    @staticmethod
    def {name}(a: _One{G}, b: _Many{G}, jacobians: Literal[False] = ...) -> {A}: ...
    @overload
    @staticmethod
    def {name}(a: _Many{G}, b: _One{G}, jacobians: Literal[True]) -> tuple[{A}, _Floats, _Floats]: ...
    @overload
    @staticmethod
    def {name}(a: _One{G}, b: _Many{G}, jacobians: Literal[True]) -> tuple[{A}, _Floats, _Floats]: ...
'''

DIFFERENCE = '''\
    @overload
    @staticmethod
    def {name}(a: _One{G}, b: _One{G}, jacobians: Literal[False] = ...) -> _Floats: ...
    @overload
    @staticmethod
    def {name}(a: _One{G}, b: _One{G}, jacobians: Literal[True]) -> tuple[_Floats, _Floats, _Floats]: ...
'''

ARRAY = '''\
    def distance(self, other: _One{G}) -> {distance}: ...
    @overload
    def __matmul__(self, other: _One{G}) -> {A}: ...  # type: ignore[misc]
    @overload
    def __matmul__(self, other: ArrayLike) -> _Floats: ...
    @staticmethod
    def identity(n: int) -> {A}: ...
    @staticmethod
    def concatenate(arrays: Sequence[_One{G}]) -> {A}: ...
    def mean(self, weights: ArrayLike | None = ...) -> {G}: ...
    @overload
    def slerp(self, key_times: ArrayLike, times: float) -> {G}: ...
    @overload
    def slerp(self, key_times: ArrayLike, times: ArrayLike) -> {G} | {A}: ...
    def isclose(self, other: _One{G}, atol: float = ...) -> NDArray[np.bool_]: ...
    def __array__(self, dtype: object = ..., copy: object = ...) -> _Floats: ...
'''


def one_or_many(name, arg, one, many, extra="", before=""):
    """A static factory whose result is an element for one input and an array for a stack."""
    return "".join(f"    @overload\n    @staticmethod\n    def {name}({before}{arg}: {t}{extra}) -> {r}: ...\n"
                   for t, r in ((one, "{G}"), (many, "{A}"), ("ArrayLike", "{G} | {A}")))


def overloads(lines):
    return "".join(f"    @overload\n    def __init__(self, {args}) -> None: ...\n" for args in lines)


# Each group: its names and sizes, its constructors, and the members only it has.
GROUPS = [
    dict(G="SO3", A="SO3Array", tangent="w", inc="w", omega="Omega", elem="R", distance="_Floats",
         init=["x: SO3 | ArrayLike", "*, other: SO3", "*, M: ArrayLike", "*, w: ArrayLike", "*, q: ArrayLike"],
         array_init=["x: SO3Array | Sequence[SO3] | ArrayLike", "*, other: SO3Array", "*, elements: Sequence[SO3]",
                     "*, M: ArrayLike", "*, w: ArrayLike", "*, q: ArrayLike"],
         statics=(one_or_many("from_matrix", "M", "_Vectors", "Sequence[_Vectors]")
                  + one_or_many("from_rotvec", "w", "_Vector", "_Vectors")
                  + one_or_many("from_quat", "q", "_Vector", "_Vectors", ", normalize: bool = ...")
                  + one_or_many("from_euler", "angles", "_Vector", "_Vectors", ", degrees: bool = ...", "seq: str, ")
                  + one_or_many("Exp", "w", "_Vector", "_Vectors", ", dt: float | None = ...")
                  + "    @staticmethod\n    def hat(v: ArrayLike) -> _Floats: ...\n"
                  + "    @staticmethod\n    def vee(M: ArrayLike) -> _Floats: ...\n"
                  + "    @staticmethod\n    def Exp_m3(w: ArrayLike, dt: float) -> _Floats: ...\n"),
         both="    def as_rotvec(self) -> _Floats: ...\n"
              "    def as_quat(self, canonical: bool = ...) -> _Floats: ...\n"
              "    def as_euler(self, seq: str, degrees: bool = ...) -> _Floats: ...\n"
              "    def __mul__(self, s: float) -> {X}: ...\n"
              "    def coeffs(self) -> _Floats: ...\n",
         element="    def magnitude(self) -> float: ...\n"
                 "    def log(self) -> tuple[_Floats, float]: ...\n"
                 "    def yaw(self) -> float: ...\n",
         array="    def magnitude(self) -> _Floats: ...\n"
               "    def log(self) -> tuple[_Floats, NDArray[np.float64]]: ...\n"
               "    def yaw(self) -> _Floats: ...\n"),
    dict(G="SE3", A="SE3Array", tangent="xi", inc="delta", omega="M", elem="T", distance="NDArray[np.float64]",
         init=["x: SE3 | ArrayLike", "x: SO3 | ArrayLike, t: ArrayLike", "*, other: SE3", "*, M: ArrayLike",
               "*, xi: ArrayLike", "*, rotation: SO3, t: ArrayLike", "*, R: ArrayLike, t: ArrayLike",
               "*, q: ArrayLike, t: ArrayLike"],
         array_init=["x: SE3Array | Sequence[SE3] | ArrayLike", "x: SO3Array | ArrayLike, t: ArrayLike",
                     "*, other: SE3Array", "*, elements: Sequence[SE3]", "*, M: ArrayLike", "*, xi: ArrayLike",
                     "*, rotations: SO3Array, t: ArrayLike", "*, R: ArrayLike, t: ArrayLike",
                     "*, q: ArrayLike, t: ArrayLike"],
         statics=(one_or_many("from_matrix", "M", "_Vectors", "Sequence[_Vectors]")
                  + one_or_many("from_Rt", "R", "SO3 | _Vectors", "SO3Array | Sequence[_Vectors]", ", t: ArrayLike")
                  .replace("R: SO3 | _Vectors, t: ArrayLike", "R: SO3 | _Vectors, t: _Vector")
                  .replace("R: ArrayLike, t", "R: SO3 | SO3Array | ArrayLike, t")
                  + one_or_many("from_twist", "xi", "_Vector", "_Vectors")
                  + one_or_many("Exp", "xi", "_Vector", "_Vectors")),
         both="    def T(self) -> _Floats: ...\n"
              "    def t(self) -> _Floats: ...\n"
              "    def translation(self) -> _Floats: ...\n"
              "    def as_twist(self) -> _Floats: ...\n"
              "    def transform(self, p: ArrayLike) -> _Floats: ...\n"
              "    def log(self) -> _Floats: ...\n",
         element="    def so3(self) -> SO3: ...\n",
         array="    def so3(self) -> SO3Array: ...\n"),
]


def group_sections(g):
    names = {k: v for k, v in g.items() if isinstance(v, str)}
    element, array = dict(names, X=g["G"]), dict(names, X=g["A"])
    jacobian_statics = "".join(PAIR_WITH_JACOBIANS.format(name=n, **names) for n in ("compose", "between"))
    jacobian_statics += "".join(DIFFERENCE.format(name=n, **names) for n in ("rminus", "lminus"))
    jacobian_statics += "".join(f"    @staticmethod\n    def {n}({g['tangent']}: ArrayLike) -> _Floats: ...\n"
                                for n in ("Jr", "Jl", "Jr_inv", "Jl_inv"))
    text = HEAD.format(cls=g["G"]) + overloads(g["init"]) + SHARED.format(**element) + ELEMENT.format(**names)
    text += jacobian_statics + g["statics"].format(**names) + g["both"].format(**element) + g["element"]
    text += VALUE.format(cls=g["G"]) + "\n"
    text += HEAD.format(cls=g["A"]) + overloads(g["array_init"])
    text += SEQUENCE.format(value=f"_One{g['G']}", **names) + SHARED.format(**array) + ARRAY.format(**names)
    text += g["both"].format(**array) + g["array"] + VALUE.format(cls=g["A"]) + "\n"
    return text


SPHERES = '''\
class S2:
    __hash__: ClassVar[None]  # type: ignore[assignment]
    __array_ufunc__: ClassVar[None]
    vec: _Floats
    @property
    def length(self) -> float: ...
''' + overloads(["length: S2", "length: float, x: float, y: float, z: float", "length: float, x: ArrayLike",
                 "length: float, *, direction: ArrayLike", "*, other: S2"]) + '''\
    def S2_hat(self) -> _Floats: ...
    def S2_Bx(self) -> _Floats: ...
    def update(self, delta: ArrayLike) -> None: ...
    def S2_Nx_yy(self) -> _Floats: ...
    def S2_Mx(self, delta: ArrayLike) -> _Floats: ...
    def __str__(self) -> str: ...
    @overload
    def boxminus(self, other: S2, jacobian: Literal[False] = ...) -> _Floats: ...
    @overload
    def boxminus(self, other: S2, jacobian: Literal[True]) -> tuple[_Floats, _Floats]: ...
    def isclose(self, other: S2, atol: float = ...) -> bool: ...
''' + VALUE.format(cls="S2") + '''
class S2Array:
    __hash__: ClassVar[None]  # type: ignore[assignment]
    __array_ufunc__: ClassVar[None]
    vec: _Floats
    @property
    def length(self) -> _Floats: ...
''' + overloads(["length: S2Array | Sequence[S2]", "length: float, direction: ArrayLike"]) + SEQUENCE.format(
    G="S2", A="S2Array", value="S2 | S2Array | Sequence[S2]") + '''\
    def S2_hat(self) -> _Floats: ...
    def S2_Bx(self) -> _Floats: ...
    def update(self, delta: ArrayLike) -> None: ...
    def S2_Nx_yy(self) -> _Floats: ...
    def S2_Mx(self, delta: ArrayLike) -> _Floats: ...
    @overload
    def boxminus(self, other: S2Array | S2, jacobian: Literal[False] = ...) -> _Floats: ...
    @overload
    def boxminus(self, other: S2Array | S2, jacobian: Literal[True]) -> tuple[_Floats, _Floats]: ...
    @staticmethod
    def concatenate(arrays: Sequence[S2 | S2Array | Sequence[S2]]) -> S2Array: ...
    def isclose(self, other: S2Array | S2, atol: float = ...) -> NDArray[np.bool_]: ...
''' + VALUE.format(cls="S2Array") + "\n"

FUNCTIONS = '''\
def A_matrix(v: ArrayLike) -> _Floats: ...
def A_matrixd(v: ArrayLike) -> _Doubles: ...
def batch_instruction_set() -> str: ...
def init_log() -> None: ...
def init_log_dir(dir: str) -> None: ...
'''


# What only the double classes have: the exact widening of a float class or array, and the
# rounding back. FLOAT_OF_ keeps a float class's name through doubled().
WIDENING = {
    "class SO3:\n": ("    @overload\n    def __init__(self, x: FLOAT_OF_SO3) -> None: ...\n", "FLOAT_OF_SO3"),
    "class SO3Array:\n": ("    @overload\n    def __init__(self, x: FLOAT_OF_SO3Array) -> None: ...\n",
                          "FLOAT_OF_SO3Array"),
    "class SE3:\n": ("    @overload\n    def __init__(self, x: FLOAT_OF_SE3) -> None: ...\n", "FLOAT_OF_SE3"),
    "class SE3Array:\n": ("    @overload\n    def __init__(self, x: FLOAT_OF_SE3Array) -> None: ...\n",
                          "FLOAT_OF_SE3Array"),
    "class S2:\n": ("    @overload\n    def __init__(self, length: FLOAT_OF_S2) -> None: ...\n", "FLOAT_OF_S2"),
    "class S2Array:\n": ("    @overload\n    def __init__(self, length: FLOAT_OF_S2Array) -> None: ...\n",
                         "FLOAT_OF_S2Array"),
}


def doubled(text):
    """The double classes' sections from the float ones': SO3 -> SO3d, SO3Array -> SO3dArray, ...,
    float32 results -> float64, with the widening constructors and cast_float() added."""
    for head, (init, cast) in WIDENING.items():
        section = re.search(re.escape(head) + r"(?:    .*\n)*?(?=    @overload\n    def __init__)", text)
        text = text[:section.end()] + init + text[section.end():]
        text = text.replace(head, head + f"    def cast_float(self) -> {cast}: ...\n", 1)
    text = re.sub(r"\b(_One|_Many)?(SO3|SE3|S2)(Array)?\b", r"\1\2d\3", text)
    return text.replace("_Floats", "_Doubles").replace("FLOAT_OF_", "")


def stub():
    classes = "".join(group_sections(g) for g in GROUPS) + SPHERES
    return HEADER + "\n" + classes + doubled(classes) + FUNCTIONS


if __name__ == "__main__":
    text = stub()
    if sys.argv[1:] == ["--check"]:
        with open(STUB, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{STUB} differs from what python/make_stub.py writes: run it")
    else:
        with open(STUB, "w", encoding="utf-8") as f:
            f.write(text)
