"""A user's script over every factory and feature of the Python API: mypy --strict must accept it
(test_typing.py runs it), and it runs as it stands."""
import numpy as np
from numpy.typing import NDArray

import kelna


def rotations() -> kelna.SO3Array:
    w: NDArray[np.float32] = np.zeros((4, 3), dtype=np.float32)
    one: kelna.SO3 = kelna.SO3.from_rotvec([0.1, 0.2, 0.3])
    many: kelna.SO3Array = kelna.SO3.from_rotvec([[0.1, 0.2, 0.3], [0.0, 0.0, 1.0]])
    either = kelna.SO3.from_rotvec(w)
    assert isinstance(either, kelna.SO3Array)
    q: kelna.SO3 = kelna.SO3.from_quat([0.0, 0.0, 0.0, 1.0], normalize=False)
    m: kelna.SO3 = kelna.SO3.from_matrix([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
    e: kelna.SO3 = kelna.SO3.from_euler("xyz", [0.1, 0.2, 0.3], degrees=False)
    r: kelna.SO3Array = kelna.SO3.random(8, seed=1)
    i: kelna.SO3Array = kelna.SO3.identity(2)
    composed: kelna.SO3 = one @ q @ m @ e @ kelna.SO3.random(seed=2) @ kelna.SO3.identity()
    parts = kelna.SO3Array.concatenate([many, composed, r[1:3], r[np.array([0, 2])], r[r.magnitude() > 1.0]])
    parts[0] = composed
    parts[1:3] = i
    tau: NDArray[np.float32] = kelna.SO3.rminus(parts, composed)
    d: NDArray[np.float32] = kelna.SO3.lminus(composed, parts, jacobians=True)[1]
    between: kelna.SO3Array = kelna.SO3.between(parts, composed)
    path: kelna.SO3Array = kelna.SO3.interpolate(one, q, np.linspace(0.0, 1.0, 5))
    keys: kelna.SO3 = r[:3].slerp([0.0, 1.0, 2.0], 0.5)
    mean: kelna.SO3 = parts.mean()
    inverse, J = composed.inverse(jacobians=True)
    point, J_R, J_p = composed.act([1.0, 2.0, 3.0], jacobians=True)
    values = [tau, d, composed.as_quat(canonical=True), parts.as_rotvec(), parts.as_matrix(), parts.as_euler("ZYX"),
              composed.apply([1.0, 2.0, 3.0]), parts.distance(composed), J, J_R, J_p, point]
    assert all(v.dtype in (np.float32, np.float64) for v in values)
    assert inverse.inv() == composed and between.inv() @ mean is not None and keys.magnitude() >= 0.0
    return kelna.SO3Array.concatenate([path, parts])


def poses() -> kelna.SE3Array:
    one: kelna.SE3 = kelna.SE3.from_twist([0.1, 0.2, 0.3, 1.0, 2.0, 3.0])
    rt: kelna.SE3 = kelna.SE3.from_Rt(kelna.SO3.identity(), [1.0, 2.0, 3.0])
    many: kelna.SE3Array = kelna.SE3.from_Rt(kelna.SO3.random(3, seed=1), np.zeros((3, 3)))
    m: kelna.SE3 = kelna.SE3.from_matrix(np.eye(4).tolist())
    r: kelna.SE3Array = kelna.SE3.random(3, seed=4)
    composed: kelna.SE3 = kelna.SE3.compose(one, rt) @ m
    out, J_a, J_b = kelna.SE3.compose(one, rt, jacobians=True)
    twists: NDArray[np.float32] = (many @ r).as_twist()
    assert twists.shape == (3, 6) and J_a.shape == J_b.shape == (6, 6) and out == composed @ m.inv()
    return kelna.SE3Array.concatenate([many, composed, r.mean(), kelna.SE3.identity(1)])


if __name__ == "__main__":
    print(len(rotations()), len(poses()))
