#!/usr/bin/env python3
"""Emulates SO3::log step by step in float32 and double for rotations whose cosine
c = (trace(R) - 1)/2 lies in (-0.999999999, -0.99), and prints W's vector and the angle as C++
hex floats: the expected values of the near-half-turn case in tests/test_so3.cpp.

Run: /usr/bin/python3 tests/golden/log_near_half_turn.py
Float operations are done in double and rounded to float32 (exact for +, -, *, /, sqrt), double
ones as Python floats; atan2 is the C library's, as in the library.
"""
import math
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def hexf(x):
    """C++ hex-float literal of a float32 value."""
    if x == 0.0:
        return "-0.0f" if math.copysign(1.0, x) < 0 else "0"
    m, e = math.frexp(abs(x))  # x = m * 2^e, 0.5 <= m < 1
    bits = int(m * 2**24)  # 24 significant bits
    mant = (bits - 2**23) << 1  # 23 fraction bits after the leading 1, as 6 hex digits
    return f"{'-' if x < 0 else ''}0x1.{mant:06x}".rstrip("0").rstrip(".") + f"p{e - 1:+d}f"


def log_near_half_turn(R):
    trace_minus_one = f32(f32(f32(R[1][1] + R[2][2]) + R[0][0]) - 1.0)
    c = trace_minus_one * 0.5
    assert -0.999999999 < c < -0.99, c
    cf = f32(c)
    s01 = f32(f32(R[0][1] + R[1][0]) * 0.5)
    s02 = f32(f32(R[0][2] + R[2][0]) * 0.5)
    s12 = f32(f32(R[1][2] + R[2][1]) * 0.5)
    if R[0][0] >= R[1][1] and R[0][0] >= R[2][2]:
        u = (f32(R[0][0] - cf), s01, s02)
    elif R[1][1] >= R[2][2]:
        u = (s01, f32(R[1][1] - cf), s12)
    else:
        u = (s02, s12, f32(R[2][2] - cf))
    v = (f32(R[2][1] - R[1][2]), f32(R[0][2] - R[2][0]), f32(R[1][0] - R[0][1]))
    # |u| and u . v in double, three terms added as x0 + (x1 + x2).
    n = math.sqrt(u[0] * u[0] + (u[1] * u[1] + u[2] * u[2]))
    d = u[0] * v[0] + (u[1] * v[1] + u[2] * v[2])
    angle = math.atan2(abs(d), 2.0 * n * c)
    k = f32(angle / n)
    if d < 0.0:
        k = -k
    return tuple(f32(k * x) for x in u), angle


CASES = {
    # A rotation by pi - 3.1e-4 whose float trace - 1 is -2 + 2^-23.
    "near half turn, above the half-turn limit": [
        ["-0x1.70f7d8p-1", "-0x1.99240ap-2", "-0x1.22195cp-1"],
        ["-0x1.989ad8p-2", "-0x1.b79856p-2", "0x1.9ed774p-1"],
        ["-0x1.2249aep-1", "0x1.9eb5a4p-1", "0x1.33102p-3"],
    ],
}

if __name__ == "__main__":
    for name, R in CASES.items():
        w, angle = log_near_half_turn([[float.fromhex(x) for x in row] for row in R])
        print(f"{name}: Vector3f({', '.join(hexf(x) for x in w)}), {angle.hex()}")
