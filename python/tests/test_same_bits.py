"""The module gives the same bits as C++ for the same inputs, for the float classes and for
their double twins.

kelna_reference (reference.cpp, path in $KELNA_REFERENCE) calls the library directly and prints
its results as hex floats; this file sends it seeded random inputs and computes the same things
through the module. Matrices travel column-major.
"""
import os
import subprocess
from types import SimpleNamespace

import numpy as np
import pytest

import kelna
from samples import rng, rotation_vectors

REFERENCE = os.environ.get("KELNA_REFERENCE")
pytestmark = pytest.mark.skipif(not REFERENCE, reason="KELNA_REFERENCE is set by CTest")
COUNT = 64


def flat(*values):
    """Every value as a list of Python floats, matrices column-major."""
    out = []
    for v in values:
        out += [float(x) for x in np.asarray(v, dtype=np.float64).ravel(order="F")]
    return out


# The classes each scalar asks the reference about ("f" or "d" first on each line).
CLASSES = {
    "f": SimpleNamespace(dtype=np.float32, SO3=kelna.SO3, SE3=kelna.SE3, S2=kelna.S2, A_matrix=kelna.A_matrix),
    "d": SimpleNamespace(dtype=np.float64, SO3=kelna.SO3d, SE3=kelna.SE3d, S2=kelna.S2d, A_matrix=kelna.A_matrixd),
}


def requests(scalar):
    """(op, inputs, what the module gives) for every request sent to the reference."""
    k = CLASSES[scalar]
    dtype = k.dtype

    def rotation(w):
        return k.SO3.Exp(w).R()

    def pose(w, t):
        return k.SE3(np.concatenate([w, t]).astype(dtype)).T()

    gen = rng()
    ws = rotation_vectors(gen, COUNT, dtype)
    vs = (gen.normal(size=(COUNT, 3)) * 2).astype(dtype)
    scalars = gen.uniform(-2, 2, size=COUNT).astype(dtype)
    deltas = (gen.normal(size=(COUNT, 6)) * 0.3).astype(dtype)
    out = []
    for i in range(COUNT):
        w, v, s, d = ws[i], vs[i], scalars[i], deltas[i]
        w2 = ws[(i + 1) % COUNT]
        R, R2 = rotation(w), rotation(w2)
        # A rotation, a rotation off by rounding-sized noise, and a plain matrix: log must
        # agree on all of them.
        noisy = (R + gen.normal(size=(3, 3)) * 1e-4).astype(dtype)
        T, T2 = pose(w, v), pose(w2, vs[(i + 1) % COUNT])
        q = gen.normal(size=4).astype(dtype)

        out.append(("SO3", flat(w), lambda w=w: flat(k.SO3(w).R())))
        out.append(("SO3.Exp", flat(w), lambda w=w: flat(k.SO3.Exp(w).R())))
        out.append(("SO3.Exp_dt", flat(w, s), lambda w=w, s=s: flat(k.SO3.Exp(w, s).R())))
        out.append(("SO3.Exp_m3", flat(v, s), lambda v=v, s=s: flat(k.SO3.Exp_m3(v, s))))
        for M in (R, noisy):
            def log(M=M):
                r = k.SO3(M)
                W, theta = r.log()
                return flat(W, theta, r.log_vee(), r.quaternion(), r.coeffs(), r.yaw())
            out.append(("SO3.log", flat(M), log))

        def so3_pair(R=R, R2=R2, w=w2):
            a, b = k.SO3(R), k.SO3(R2)
            left, right = k.SO3(a), k.SO3(a)
            left.update(w)
            right.updateRhs(w)
            return flat(a.distance(b), (a @ b).R(), a @ w, (a * w[0]).R(), left.R(), right.R())
        out.append(("SO3.pair", flat(R, R2, w2), so3_pair))

        xi = np.concatenate([w, v])
        out.append(("SE3", flat(xi), lambda xi=xi: flat(k.SE3(xi).T())))
        out.append(("SE3.quaternion", flat(q, v), lambda q=q, v=v: flat(k.SE3(q, v).T())))

        def se3_pose(T=T, p=v):
            a = k.SE3(T)
            return flat(a.log_vee(), a.inverse().T(), a.adjoint(), a @ p, a @ np.append(p, 1),
                        a.quaternion())
        out.append(("SE3.pose", flat(T, v), se3_pose))

        def se3_pair(T=T, T2=T2, d=d):
            a, b = k.SE3(T), k.SE3(T2)
            left, right = k.SE3(a), k.SE3(a)
            left.update(d)
            right.updateRhs(d)
            return flat(a.distance(b), (a @ b).T(), left.T(), right.T())
        out.append(("SE3.pair", flat(T, T2, d), se3_pair))

        def s2(length=s, direction=v, delta=d[:2]):
            sphere = k.S2(length, direction)
            values = [sphere.vec, sphere.S2_hat(), sphere.S2_Bx(), sphere.S2_Nx_yy(),
                      sphere.S2_Mx(delta)]
            sphere.update(delta)
            return flat(*values, sphere.vec)
        out.append(("S2", flat(s, v, d[:2]), s2))
        out.append(("A_matrix", flat(w), lambda w=w: flat(k.A_matrix(w))))
    return out


@pytest.mark.parametrize("scalar", ["f", "d"])
def test_module_and_cxx_give_the_same_bits(scalar):
    cases = requests(scalar)
    text = "".join(f"{scalar} {op}" + "".join(" " + x.hex() for x in inputs) + "\n" for op, inputs, _ in cases)
    run = subprocess.run([REFERENCE], input=text, capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    assert len(lines) == len(cases)
    for (op, inputs, module), line in zip(cases, lines):
        expected = [float.fromhex(x) for x in line.split()]
        # hex() tells -0.0 from 0.0; NaN never occurs in these inputs.
        assert [x.hex() for x in module()] == [x.hex() for x in expected], (op, inputs)
