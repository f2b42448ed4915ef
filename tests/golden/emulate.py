#!/usr/bin/python3
"""Float32 emulation of kelna's documented operation order: the source of every golden value the
unit tests hold.

Each operation is written out step by step as the library's documentation states it: every float
product and sum rounded on its own (numpy.float32 scalars), three-term sums and 3x3 products as
Eigen adds them, x0 + (x1 + x2), the 4x4 products of poses as ((x0 + x1) + x2) + x3, the scalar
steps that run in double in Python floats, and the C library's sincos, sincosf, sin, acos and
atan2 called through ctypes, so that their roundings are glibc's own.

    emulate.py --write   rewrite tests/golden/bits_table.inc and tests/golden/values.txt
    emulate.py --check   fail (and show a diff) unless both files are what the emulation derives
                         and every value of values.txt is a literal of the test file it names
    ./dev.sh golden      --write, then the library's own table (kelna_golden_dump) against it

A deliberate change of rounding is made here first; --write then shows it as a diff of numbers.
"""
import ctypes
import difflib
import math
import pathlib
import re
import sys

import numpy as np

F = np.float32
HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent
TABLE = HERE / "bits_table.inc"
VALUES = HERE / "values.txt"

_libm = ctypes.CDLL("libm.so.6")
_libm.sincos.argtypes = [ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double)]
_libm.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]
for _name in ("sin", "acos"):
    getattr(_libm, _name).argtypes = [ctypes.c_double]
    getattr(_libm, _name).restype = ctypes.c_double
_libm.atan2.argtypes = [ctypes.c_double, ctypes.c_double]
_libm.atan2.restype = ctypes.c_double


def sincos(x):
    s, c = ctypes.c_double(), ctypes.c_double()
    _libm.sincos(float(x), ctypes.byref(s), ctypes.byref(c))
    return s.value, c.value


def sincosf(x):
    s, c = ctypes.c_float(), ctypes.c_float()
    _libm.sincosf(ctypes.c_float(x), ctypes.byref(s), ctypes.byref(c))
    return F(s.value), F(c.value)


def f(x):
    """A float32 from a hex string, a Python float (rounded to nearest) or a float32."""
    return F(float.fromhex(x)) if isinstance(x, str) else F(x)


def d(x):
    """A float32 widened to double."""
    return float(x)


# ---------------------------------------------------------------------------------------------
# Matrices are lists of rows of float32; vectors are lists of float32.

ZERO, ONE = F(0.0), F(1.0)
EYE = [[ONE, ZERO, ZERO], [ZERO, ONE, ZERO], [ZERO, ZERO, ONE]]


def sum3(x0, x1, x2):
    return x0 + (x1 + x2)


def hat(v):
    x, y, z = v
    return [[ZERO, -z, y], [z, ZERO, -x], [-y, x, ZERO]]


def vee(M):
    return [-M[1][2], M[0][2], -M[0][1]]


def scale(s, M):
    return [[s * x for x in row] for row in M]


def add(A, B):
    return [[a + b for a, b in zip(ra, rb)] for ra, rb in zip(A, B)]


def transpose(A):
    return [list(col) for col in zip(*A)]


def matmul(A, B):
    """Eigen's coefficient-wise small product: inner length 2 as x0 + x1, 3 as x0 + (x1 + x2)."""
    inner = len(B)
    out = []
    for row in A:
        terms = [[row[k] * B[k][j] for k in range(inner)] for j in range(len(B[0]))]
        out.append([t[0] + t[1] if inner == 2 else sum3(*t) for t in terms])
    return out


def matvec(A, v):
    return [r[0] for r in matmul(A, [[x] for x in v])]


def matmul4(A, B):
    """Eigen's vectorised 4x4 product, one column of A at a time: ((x0 + x1) + x2) + x3."""
    return [[((A[i][0] * B[0][j] + A[i][1] * B[1][j]) + A[i][2] * B[2][j]) + A[i][3] * B[3][j]
             for j in range(4)] for i in range(4)]


def norm(v):
    """Eigen's norm: sqrtf(x0^2 + (x1^2 + x2^2))."""
    return np.sqrt(sum3(*(x * x for x in v)))


def rodrigues(I, K, a, b):
    """(I + a*K) + (b*K)*K, b scaling the left factor."""
    return add(add(I, scale(a, K)), matmul(scale(b, K), K))


# ---------------------------------------------------------------------------------------------
# The rotation group

def so3_exp_of_skew(K, w):
    """SO3::exp of the matrix K whose rotation vector vee(K) is w; SO3(w) is this with hat(w)."""
    theta = d(norm(w))
    if theta < 1e-12:
        return add(EYE, K)
    s, c = sincos(theta)
    return rodrigues(EYE, K, F(s / theta), F((1.0 - c) / theta / theta))


def so3(w):
    return so3_exp_of_skew(hat(w), w)


def so3_Exp(w, dt=None):
    """SO3::Exp(w) (threshold 1e-10) or SO3::Exp(w, dt) (1e-12 on |w|, angle |w|*dt in float)."""
    theta = norm(w)
    if d(theta) <= (1e-10 if dt is None else 1e-12):
        return [row[:] for row in EYE]
    axis = [x / theta for x in w]
    s, c = sincosf(theta if dt is None else theta * dt)
    return rodrigues(EYE, hat(axis), s, F(1.0 - d(c)))


def so3_Exp_m3(w, dt):
    phi = [x * dt for x in w]
    theta2 = sum3(*(x * x for x in phi))
    if d(theta2) < 1e-6:
        theta4 = theta2 * theta2
        A = F(1.0 - d(theta2 * F(0.16666667)) + d(theta4 * F(0.008333334)))
        B = F(0.5 - d(theta2 * F(0.041666668)) + d(theta4 * F(0.0013888889)))
    else:
        theta = d(np.sqrt(theta2))
        s, c = sincos(theta)
        A, B = F(s / theta), F((1.0 - c) / d(theta2))
    return rodrigues(EYE, hat(phi), A, B)


def symmetric_part_column(R, c):
    """Column i of (R + R^T)/2 - c*I, i the largest diagonal element (the lowest index on a tie)."""
    half = F(0.5)
    s01, s02, s12 = (R[0][1] + R[1][0]) * half, (R[0][2] + R[2][0]) * half, (R[1][2] + R[2][1]) * half
    if R[0][0] >= R[1][1] and R[0][0] >= R[2][2]:
        return [R[0][0] - c, s01, s02]
    if R[1][1] >= R[2][2]:
        return [s01, R[1][1] - c, s12]
    return [s02, s12, R[2][2] - c]


def so3_log(R):
    """(W, theta) of SO3::log for a finite R."""
    trace_minus_one = ((R[1][1] + R[2][2]) + R[0][0]) - ONE
    c = d(trace_minus_one) * 0.5
    if -0.99 <= c < 0.999999999:
        theta = _libm.acos(c)
        k = F(0.5 * theta / _libm.sin(theta))
        return [[(R[i][j] - R[j][i]) * k for j in range(3)] for i in range(3)], theta
    if -0.999999999 < c < -0.99:
        # The axis from the symmetric part, signed by v = vee(R - R^T); |u|, u . v in double.
        u = symmetric_part_column(R, F(c))
        v = [R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]]
        n = math.sqrt(sum3(*(d(x) * d(x) for x in u)))
        dot = sum3(*(d(x) * d(y) for x, y in zip(u, v)))
        theta = _libm.atan2(abs(dot), 2.0 * n * c)
        k = F(theta / n)
        return hat([(-k if dot < 0.0 else k) * x for x in u]), theta
    if c >= 0.999999999:
        return [[ZERO] * 3 for _ in range(3)], 0.0
    u = symmetric_part_column(R, F(-1.0))
    n = norm(u)
    w = [F(math.pi / d(n)) * x for x in u] if n > 0 else [ZERO] * 3
    return hat(w), math.pi


def so3_yaw(R):
    n = np.sqrt(R[0][0] * R[0][0] + R[1][0] * R[1][0])
    if d(n) < 1e-6:
        return ZERO
    return F(_libm.atan2(d(R[1][0]), d(R[0][0])))


# ---------------------------------------------------------------------------------------------
# The rigid-motion group; a pose is (R, t)

def se3_exp(Omega, rho):
    """SE3::exp of [Omega rho; *]: R = SO3(vee(Omega)), t = V * rho with V from all of Omega."""
    w = vee(Omega)
    R = so3(w)
    theta = d(np.sqrt((w[1] * w[1] + w[2] * w[2]) + w[0] * w[0]))
    if not theta > 1e-12:
        return R, list(rho)
    s, c = sincos(theta)
    a = F(((1.0 - c) / theta) / theta)
    b = F((((theta - s) / theta) / theta) / theta)
    V = add(add(scale(a, Omega), matmul(scale(b, Omega), Omega)), EYE)
    return R, matvec(V, rho)


def se3(xi):
    return se3_exp(hat(xi[:3]), xi[3:])


def matrix4(R, t):
    return [R[i] + [t[i]] for i in range(3)] + [[ZERO, ZERO, ZERO, ONE]]


def se3_inverse_t(R, t):
    return [-x for x in matvec(transpose(R), t)]


def se3_log_vee(R, t):
    W, theta = so3_log(R)
    if theta > 1e-12:
        s, c = sincos(theta)
        k = F(((1.0 / theta) / theta) * (1.0 - (0.5 * s) / ((1.0 - c) / theta)))
        V_inv = add(add(scale(F(-0.5), W), matmul(scale(k, W), W)), EYE)
        u = matvec(V_inv, t)
    else:
        u = list(t)
    return vee(W) + u


# ---------------------------------------------------------------------------------------------
# The sphere

def normalised(v):
    """Squared norm summed left to right; v itself unless it is positive; then v / sqrtf(s)."""
    s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]
    if not s > 0:
        return list(v)
    r = np.sqrt(s)
    return [x / r for x in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def s2_vec(length, direction):
    return [length * x for x in normalised(direction)]


def s2_basis(vec):
    """S2_Bx as a 3x2 matrix: b1 = normalised(r - e*u), b2 = u x b1."""
    u = normalised(vec)
    x_axis = abs(d(u[0])) < 0.9
    r = [ONE, ZERO, ZERO] if x_axis else [ZERO, ONE, ZERO]
    e = u[0] if x_axis else u[1]
    b1 = normalised([ri - e * ui for ri, ui in zip(r, u)])
    b2 = cross(u, b1)
    return [[b1[i], b2[i]] for i in range(3)]


def s2_update(vec, delta):
    w = matvec(s2_basis(vec), delta)
    return matvec(so3_Exp(w), vec)


def a_matrix(v):
    s = d((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])
    theta = math.sqrt(s)
    if theta < d(F(1e-6)):
        return [row[:] for row in EYE]
    sn, c = sincos(theta)
    a, b = F((1.0 - c) / s), F((1.0 - sn / theta) / s)
    H = hat(v)
    return add(add(EYE, scale(a, H)), matmul(scale(b, H), H))


def s2_nx(vec, length):
    c = (ONE / length) / length
    return matmul(scale(c, transpose(s2_basis(vec))), hat(vec))


def s2_mx(vec, delta):
    B = s2_basis(vec)
    if np.sqrt(delta[0] * delta[0] + delta[1] * delta[1]) < F(1e-6):
        return scale(F(-1.0), matmul(hat(vec), B))
    w = matvec(B, delta)
    R = so3_Exp(w)
    P = matmul([[-x for x in row] for row in R], hat(vec))
    return matmul(matmul(P, transpose(a_matrix(w))), B)


# ---------------------------------------------------------------------------------------------
# The table of tests/test_bits.cpp (struct BitsCase and SphereBitsCase in bits_cases.hpp)

# Twists (w, rho) and time steps: zero with signed zeros; |w| = 1e-13 and 1e-11, on either side of
# the small-angle thresholds 1e-12 and 1e-10; 5e-4, in the series range of Exp_m3; float(pi) and
# pi - 1e-4; random angles in (0.01, 3.1); angles beyond pi (3.8 to 8.9).
POSE_INPUTS = [
    (("0x0p+0", "-0x0p+0", "0x0p+0", "-0x1.603ca6p+0", "0x1.8cb2cp-2", "0x1.941afp-2"), "-0x1.4ccdbp-3"),
    (("-0x1.362564p-44", "-0x1.c99976p-48", "0x1.454b04p-44", "0x1.9e2acp-2", "-0x1.549094p-1", "0x1.76f6ep+0"), "-0x1.12473ep+0"),
    (("0x1.6b4806p-39", "0x1.132e2ap-37", "0x1.8f1b3ap-38", "0x1.959cp-4", "0x1.c954dp-2", "-0x1.90e97p-1"), "-0x1.7a92b6p+0"),
    (("-0x1.717388p-16", "-0x1.43a51cp-13", "-0x1.f227a4p-12", "0x1.ca264p-2", "0x1.95e88p-4", "-0x1.ab901p-1"), "-0x1.33a088p-2"),
    (("-0x1.a323f2p+0", "-0x1.330218p+0", "-0x1.32f416p+1", "-0x1.3388b8p+0", "0x1.e4e8cp-2", "0x1.24052cp+0"), "-0x1.6913a8p-2"),
    (("0x1.6f04eap-4", "0x1.855caep+1", "-0x1.8f319p-1", "-0x1.d06f4ep+0", "-0x1.10474p-3", "0x1.7a87bp-2"), "0x1.146f28p+0"),
    (("-0x1.5d838p-6", "0x1.b87838p-4", "0x1.713dcap-3", "0x1.c4d088p+0", "0x1.cba8a8p+0", "-0x1.f26aacp+0"), "0x1.659afcp+0"),
    (("0x1.6ab652p-3", "0x1.b9dd88p-1", "-0x1.a1dcfp-1", "-0x1.9bfbd8p+0", "-0x1.efa68ap+0", "-0x1.9026a8p-1"), "-0x1.9d58dcp-1"),
    (("0x1.40dcfep-2", "0x1.0dd5b2p-3", "-0x1.7b4dd6p-3", "0x1.55310cp+0", "-0x1.3c16p-6", "0x1.c28bep-2"), "-0x1.6596fp+0"),
    (("-0x1.c397f4p-3", "-0x1.f3f8fcp-2", "-0x1.a0e804p-3", "-0x1.819dap-1", "0x1.057d78p+0", "0x1.4cd878p-1"), "-0x1.cbd7ap-3"),
    (("0x1.f0571p-2", "0x1.683288p-6", "-0x1.47a18ap-2", "0x1.5e7fe8p+0", "0x1.e0daccp+0", "-0x1.dfef68p+0"), "0x1.a69aap-1"),
    (("-0x1.dd9566p-5", "0x1.051682p-1", "0x1.1e70fp+0", "0x1.90ff9p-2", "0x1.b4e61p+0", "0x1.944dap+0"), "0x1.5d16f8p-1"),
    (("0x1.2224e2p-3", "0x1.1bad7p-1", "-0x1.d28d1ap-3", "0x1.d83d7cp+0", "-0x1.d1affp+0", "0x1.55594p-4"), "-0x1.0c4aeap-1"),
    (("0x1.c6d75ep+0", "-0x1.25edb2p-1", "-0x1.602bdp+0", "0x1.50a09p+0", "0x1.45286p-3", "-0x1.d446f4p-1"), "0x1.0a7fep-2"),
    (("0x1.8b5a22p+0", "-0x1.990e72p-3", "0x1.4c258ep-1", "-0x1.a13b5cp-1", "-0x1.6fb19p+0", "-0x1.cac0fp-1"), "0x1.d02cbp-1"),
    (("-0x1.e0688p-3", "0x1.aadd2cp-1", "-0x1.bf4d4p-1", "-0x1.fa5868p+0", "-0x1.a6efacp-1", "-0x1.3483ep+0"), "-0x1.752fccp+0"),
    (("0x1.d772c2p+0", "0x1.e6d35ep-1", "-0x1.d0c07p-1", "0x1.b2031p-2", "0x1.15c7e4p+0", "0x1.2923c8p+0"), "-0x1.47223cp+0"),
    (("0x1.2641fp+2", "-0x1.86c7d8p+0", "0x1.e01158p+2", "0x1.73d164p+0", "0x1.a8eb3p+0", "-0x1.8959ap+0"), "0x1.0cd464p+0"),
    (("-0x1.0c9cdep+0", "0x1.ab889ep+1", "-0x1.5e8eb8p+0", "0x1.59c97p-1", "-0x1.831bb4p-1", "-0x1.08907p-1"), "-0x1.0c84b6p-1"),
    (("0x1.35bb9p+2", "0x1.ac9d06p+2", "-0x1.880786p+0", "0x1.8c818p+0", "-0x1.cd5ea8p-1", "0x1.19b7b8p-1"), "0x1.78479p-3"),
]

# Directions, lengths and increments: a zero direction, an axis, the float nearest 0.9 as first
# component of a unit vector, signed zeros, a direction whose squared norm underflows, a zero
# increment, then random ones.
SPHERE_INPUTS = [
    (("0x0p+0", "0x0p+0", "0x0p+0"), "-0x1.953418p+2", ("0x1.ca3ee4p-2", "0x1.7c194cp-2")),
    (("0x1p+1", "0x0p+0", "0x0p+0"), "-0x1.15561p+0", ("-0x1.47b358p-1", "-0x1.19cf2ep-1")),
    (("0x1.ccccccp-1", "0x1.333334p-2", "0x1.43d136p-2"), "-0x1.a9b4b8p+1", ("-0x1.249042p-1", "0x1.4b5568p-3")),
    (("0x0p+0", "0x0p+0", "-0x1.4p+2"), "-0x1.1be588p+3", ("0x1.6bb904p-2", "0x1.80f33ep-1")),
    (("0x1.79ca1p-67", "-0x1.c558ep-69", "0x1.79ca1p-66"), "-0x1.3f8068p+3", ("0x1.933842p-1", "-0x1.04a624p-1")),
    (("-0x1.2caf14p+0", "0x1.68e74p-1", "-0x1.e64a6ap+0"), "0x1.1dd5p+1", ("0x0p+0", "0x0p+0")),
    (("-0x1.40ac0cp+0", "-0x1.6e49bep+1", "-0x1.a2214p-2"), "0x1.fb628p-2", ("-0x1.4822bp-3", "0x1.6e85p-3")),
    (("-0x1.3f440cp+0", "-0x1.5c2928p+1", "-0x1.14de64p+1"), "0x1.2f341cp+3", ("-0x1.b5d3d4p-2", "-0x1.b5e7dp-3")),
    (("0x1.b607cp+0", "-0x1.3a6a0cp+1", "-0x1.0de7fp-2"), "0x1.2f1178p+1", ("-0x1.812608p-3", "-0x1.ec0df2p-2")),
    (("0x1.1be5cp-1", "0x1.731f1p+1", "0x1.5dd34p-4"), "-0x1.5459p-1", ("0x1.26dcfap-1", "-0x1.738c3ep-1")),
    (("-0x1.fa133p+0", "0x1.14f3dp+0", "0x1.4a60bp-1"), "-0x1.fae34p-1", ("-0x1.8ebbbcp-1", "-0x1.644f4cp-1")),
    (("0x1.659afcp+1", "0x1.539c68p+1", "0x1.58be8p+1"), "0x1.44092p+0", ("-0x1.777798p-3", "0x1.f9473cp-2")),
    (("-0x1.34fcep+1", "-0x1.73bce8p+1", "-0x1.2c1cfep+0"), "-0x1.5874b6p+2", ("-0x1.a84dccp-2", "0x1.2dd8ecp-2")),
    (("-0x1.22465p+1", "0x1.197e28p+0", "-0x1.6fb4p-2"), "0x1.19977p+1", ("0x1.10f40ap-1", "-0x1.f9bdp-8")),
    (("0x1.3a5bacp+1", "-0x1.f5b63ep+0", "-0x1.6596fp+1"), "-0x1.16e284p+1", ("-0x1.044fecp-1", "-0x1.8b3704p-2")),
    (("-0x1.213638p+0", "0x1.883c3p+0", "0x1.f344bp-1"), "-0x1.7f33bp+0", ("-0x1.de8226p-2", "0x1.07094p-5")),
    (("-0x1.e41044p+0", "0x1.9ff36p-2", "0x1.1efcep-2"), "-0x1.2bf5a2p+3", ("0x1.186652p-1", "0x1.80af0ap-1")),
    (("0x1.518904p+1", "-0x1.34b5fp-2", "0x1.a69aap+0"), "-0x1.0c6a58p+1", ("0x1.5d84dap-1", "0x1.43714ep-1")),
    (("0x1.43ffd8p+1", "0x1.5d16f8p+0", "0x1.2cbfbp-1"), "-0x1.bc0e4p+1", ("0x1.cda96p-4", "-0x1.511b6p-1")),
    (("-0x1.5d43f4p+1", "0x1.0003p-3", "-0x1.d2f868p+0"), "0x1.27266cp+3", ("0x1.1a3dfep-1", "-0x1.1e2dc8p-2")),
]


def colmajor(M):
    return [M[i][j] for j in range(len(M[0])) for i in range(len(M))]


def off_skew(xi):
    """hat(w) with a diagonal 0.01 * rho and G(2,0) off skew, as test_bits.cpp's off_skew()."""
    G = hat(xi[:3])
    for i in range(3):
        G[i][i] = xi[3 + i] * F(0.01)
    G[2][0] = G[2][0] + F(0.003)
    return G


def pose_row(xi, dt, xi1):
    """The outputs of one BitsCase; xi1 is the next case's twist, the pose the increments act on."""
    w, w1, rho = xi[:3], xi1[:3], xi[3:]
    G = off_skew(xi)
    R, t = se3(xi)
    Re, te = se3_exp(G, rho)
    D, T1 = matrix4(R, t), matrix4(*se3(xi1))
    return [
        colmajor(so3(w)),
        colmajor(so3_exp_of_skew(G, vee(G))),
        colmajor(so3_Exp(w)),
        colmajor(so3_Exp(w, dt)),
        colmajor(so3_Exp_m3(w, dt)),
        colmajor(matmul(so3(w), so3(w1))),
        colmajor(matmul(so3(w1), so3(w))),
        colmajor(R) + t,
        colmajor(Re) + te,
        colmajor(matmul4(D, T1)),
        colmajor(matmul4(T1, D)),
        se3_inverse_t(Re, te),
    ]


def sphere_row(direction, length, delta):
    vec = s2_vec(length, direction)
    return [vec, colmajor(s2_basis(vec)), s2_update(vec, delta)]


def hexf(x):
    """A float32 (or a double) as C's printf("%a") writes it: 0x1.8cb2cp-2, 0x1p+0, -0x0p+0."""
    text = float(x).hex()
    mantissa, exponent = text.split("p")
    mantissa = mantissa.rstrip("0").rstrip(".")
    return mantissa + "p" + exponent


def braces(values):
    return "{" + ", ".join(hexf(v) for v in values) + "}"


def bits_table():
    lines = [
        "// Generated by tests/golden/emulate.py --write (./dev.sh golden): the float32 emulation's",
        "// outputs for the inputs listed there. kelna_golden_dump prints the same text from the library.",
        "const BitsCase kCases[] = {",
    ]
    cases = [([f(x) for x in xi], f(dt)) for xi, dt in POSE_INPUTS]
    for i, (xi, dt) in enumerate(cases):
        rows = pose_row(xi, dt, cases[(i + 1) % len(cases)][0])
        lines.append("    {%s, %s," % (braces(xi), hexf(dt)))
        lines += ["     %s," % braces(r) for r in rows[:-1]]
        lines.append("     %s}," % braces(rows[-1]))
    lines += ["};", "", "const SphereBitsCase kSphereCases[] = {"]
    for direction, length, delta in SPHERE_INPUTS:
        direction, length, delta = [f(x) for x in direction], f(length), [f(x) for x in delta]
        rows = sphere_row(direction, length, delta)
        lines.append("    {%s, %s, %s," % (braces(direction), hexf(length), braces(delta)))
        lines.append("     %s}," % ", ".join(braces(r) for r in rows))
    lines.append("};")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------
# The golden values of the other tests, by file, section (named in the test's comment) and case

def next_up(x):
    return np.nextafter(x, F(np.inf))


def next_down(x):
    return np.nextafter(x, F(-np.inf))


def rows3(*v):
    return [[f(x) for x in v[3 * i:3 * i + 3]] for i in range(3)]


def vec(*v):
    return [f(x) for x in v]


def golden_values():
    """(test file, section, case, values): float32 values, or Python floats for doubles."""
    out = []

    def add_case(file, section, name, values):
        out.append((file, section, name, values))

    # test_so3.cpp, SO3Exp.EachExponentialHasItsOwnSmallAngleThreshold and SO3Yaw: the floats
    # around 1e-10, 1e-12 and 1e-6.
    at10 = F(1e-10)
    below10 = at10 if d(at10) <= 1e-10 else next_down(at10)
    add_case("test_so3.cpp", "so3_thresholds", "largest float not above 1e-10; float 1e-10", [below10, at10])
    below12 = F(1e-12)
    assert d(below12) < 1e-12
    add_case("test_so3.cpp", "so3_thresholds", "float 1e-12 (below it), the next float up, times 1e6f",
             [below12, next_up(below12), next_up(below12) * F(1e6)])
    add_case("test_so3.cpp", "so3_thresholds", "next float above float(1e-6); float(pi)",
             [next_up(F(1e-6)), F(math.pi)])

    exp_cases = [
        ("ctor", lambda w, dt: so3(w), vec("0x1.36766p-1", "0x1.27a718p+0", 0), 1.0),
        ("Exp(w)", lambda w, dt: so3_Exp(w), vec("0x1.0e13aep-1", "-0x1.0adc74p-1", 0), 1.0),
        ("Exp(w,dt)", so3_Exp, vec("0x1.6a815p+1", "-0x1.ab1f4ep-1", 0), "-0x1.a0c1ecp-1"),
        ("Exp_m3 closed form", so3_Exp_m3, vec("-0x1.056c88p+1", "0x1.c86af4p+0", 0), "0x1.57f76p-3"),
        ("Exp_m3 series at theta2 = float(1e-6)", so3_Exp_m3, vec("0x1.062182p-10", "0x1.4f8b58p-17", 0), 1.0),
        ("Exp_m3 closed form at the next theta2 up", so3_Exp_m3, vec("0x1.0606aap-10", "0x1.f75104p-16", 0), 1.0),
        ("Exp_m3 series summed in double", so3_Exp_m3, vec("0x1.8p-11", 0, 0), 1.0),
    ]
    for name, fn, w, dt in exp_cases:
        add_case("test_so3.cpp", "so3_exp", name, [x for row in fn(w, f(dt)) for x in row])

    third, two_thirds = F(-1.0) / F(3.0), F(2.0) / F(3.0)
    log_cases = [
        ("trace order at the identity limit",
         rows3("0x1.fffffcp-1", "0x1.aa34aap-12", "-0x1.39331ap-13", "-0x1.aa359ap-12", "0x1.fffffep-1",
               "-0x1.8646c8p-16", "0x1.392e06p-13", "0x1.874b7ep-16", 1)),
        ("regular",
         rows3("0x1.1e4ec2p-1", "-0x1.a20516p-1", "0x1.26ca32p-3", "0x1.a42c5cp-1", "0x1.0a7ee6p-1",
               "-0x1.e2f71ep-3", "0x1.e1c0e2p-4", "0x1.fffdbcp-3", "0x1.ec1244p-1")),
        ("near half turn, above the half-turn limit",
         rows3("-0x1.70f7d8p-1", "-0x1.99240ap-2", "-0x1.22195cp-1", "-0x1.989ad8p-2", "-0x1.b79856p-2",
               "0x1.9ed774p-1", "-0x1.2249aep-1", "0x1.9eb5a4p-1", "0x1.33102p-3")),
        ("half turn about (0.9991, 0.0420, 0)",
         rows3("0x1.fe3212p-1", "0x1.5793eep-4", 0, "0x1.5793eep-4", "-0x1.fe3212p-1", 0, 0, 0, -1)),
        ("tie of 0 and 1", rows3(0, -1, 0, -1, 0, 0, 0, 0, -1)),
        ("tie of all three", [[third, -two_thirds, -two_thirds], [-two_thirds, third, two_thirds],
                              [-two_thirds, two_thirds, third]]),
    ]
    for name, R in log_cases:
        W, theta = so3_log(R)
        add_case("test_so3.cpp", "so3_log", name, vee(W) + [theta])

    R = [[f("-0x1.4352a2p-2"), ZERO, ZERO], [f("-0x1.e5cee6p-1"), ONE, ZERO], [ZERO, ZERO, ONE]]
    _libm.atan2f.argtypes = [ctypes.c_float, ctypes.c_float]
    _libm.atan2f.restype = ctypes.c_float
    add_case("test_so3.cpp", "so3_yaw", "atan2 in double; atan2f's result",
             [so3_yaw(R), F(_libm.atan2f(R[1][0], R[0][0]))])

    w = vec("-0x1.3d45b0p-1", "-0x1.5e5b56p+0", "-0x1.cd9d46p-1")
    add_case("test_se3.cpp", "se3_exp", "coefficient precision: t of SE3(w, e0)", se3(w + vec(1, 0, 0))[1])
    theta = f("0x1.28bda2p+1")
    Omega = [[f("0x1.fd7ac0p-2"), -theta, ZERO], [f("0x1.2e2f6ep+0"), ZERO, ZERO], [ZERO, ZERO, ZERO]]
    add_case("test_se3.cpp", "se3_exp", "whole rotation block: t", se3_exp(Omega, vec(1, 0, 0))[1])
    c, s = f("-0x1.ee6064p-1"), f("0x1.0a5a1cp-2")
    R = [[c, -s, ZERO], [s, c, ZERO], [ZERO, ZERO, ONE]]
    add_case("test_se3.cpp", "se3_log", "rotation about z, t = e0: log_vee", se3_log_vee(R, vec(1, 0, 0)))

    add_case("test_s2.cpp", "s2_construct", "sum order and division", s2_vec(ONE, vec(0.1, 0.1, 0.6)))
    for u0 in (F(0.9), next_up(F(0.9))):
        u1 = F(math.sqrt(1.0 - d(u0) * d(u0)))
        assert s2_vec(ONE, [u0, u1, ZERO]) == [u0, u1, ZERO]
        add_case("test_s2.cpp", "s2_basis", "u1 of a unit vector (u0, u1, 0) with u0 = %s" % hexf(u0), [u1])
    general = s2_vec(F(0.1), vec(1, 1, 2))
    add_case("test_s2.cpp", "s2_jacobians", "S2_Nx_yy of S2(0.1, 1, 1, 2)", colmajor(s2_nx(general, F(0.1))))
    add_case("test_s2.cpp", "s2_jacobians", "S2_Mx of S2(1.5, 1, 2, 3) at (0.3, -0.2)",
             colmajor(s2_mx(s2_vec(F(1.5), vec(1, 2, 3)), vec(0.3, -0.2))))
    add_case("test_s2.cpp", "a_matrix", "s summed left to right", colmajor(a_matrix(vec(0.1, 0.1, 2.4))))
    v = vec("0x1.b46bfcp-9", 0, 0)
    add_case("test_s2.cpp", "a_matrix", "divisor s", colmajor(a_matrix(v)))
    # The same with theta * theta in place of s: one ulp larger.
    theta = math.sqrt(d(v[0] * v[0]))
    sn, cs = sincos(theta)
    add_case("test_s2.cpp", "a_matrix", "divisor theta*theta (not taken)", [F((1.0 - cs) / (theta * theta)) * v[0]])
    return out


def values_text():
    lines = ["# Generated by tests/golden/emulate.py --write (./dev.sh golden). One golden case a line:",
             "# test file | section (named in the test's comment) | case | values (float32, angles double)"]
    for file, section, name, values in golden_values():
        text = " ".join(hexf(v) for v in values)
        lines.append("%s | %s | %s | %s" % (file, section, name, text))
    return "\n".join(lines) + "\n"


HEX_LITERAL = re.compile(r"0x[0-9a-fA-F]+(?:\.[0-9a-fA-F]*)?p[+-]?[0-9]+")


def missing_literals():
    """Golden values that the test file named for them does not hold as a hex literal."""
    literals = {}
    missing = []
    for file, section, name, values in golden_values():
        if file not in literals:
            text = (TESTS / file).read_text()
            literals[file] = {abs(float.fromhex(x)) for x in HEX_LITERAL.findall(text)}
        for v in values:
            # 0, 1 and the angle pi (kPi) are written as decimals.
            if abs(float(v)) not in (0.0, 1.0, math.pi) and abs(float(v)) not in literals[file]:
                missing.append("%s: %s, %s: %s" % (file, section, name, hexf(v)))
    return missing


def main(argv):
    if len(argv) != 2 or argv[1] not in ("--write", "--check"):
        sys.stderr.write(__doc__)
        return 2
    with np.errstate(all="ignore"):
        derived = {TABLE: bits_table(), VALUES: values_text()}
    if argv[1] == "--write":
        for path, text in derived.items():
            path.write_text(text)
        return 0
    status = 0
    for path, text in derived.items():
        committed = path.read_text() if path.exists() else ""
        if committed != text:
            status = 1
            sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), text.splitlines(True),
                                                       str(path), "emulation"))
    for line in missing_literals():
        status = 1
        print("not a literal of the test: " + line)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
