"""kelna's arrays against scipy and numpy on the same data, printed as one table.

Run with the interpreter the module was built for, e.g.
    PYTHONPATH=build/dev/python /usr/bin/python3 python/bench.py
Each figure is the best of several repeats of one call over the whole batch (the minimum is the
least disturbed by other load on the machine). scipy works in float64, kelna in float32.
"""
import timeit

import numpy as np
from scipy.spatial.transform import Rotation  # type: ignore[import]

import kelna

REPEATS = 20


def best_ms(call):
    return min(timeit.repeat(call, number=1, repeat=REPEATS)) * 1e3


def main():
    gen = np.random.default_rng(42)
    w = (gen.normal(size=(10_000, 3)) * 0.8).astype(np.float32)
    points = gen.normal(size=(100_000, 3)).astype(np.float32)
    pose = kelna.SE3(np.array([0.3, -0.2, 0.1, 1.0, 2.0, 3.0], dtype=np.float32))
    R, t = pose.R(), pose.t()
    rotations, scipy_rotations = kelna.SO3.Exp(w), Rotation.from_rotvec(w)

    rows = [
        ("Exp of 10^4 rotation vectors", lambda: kelna.SO3.Exp(w),
         "Rotation.from_rotvec", lambda: Rotation.from_rotvec(w)),
        ("Log of 10^4 rotations", lambda: kelna.SO3.Log(rotations),
         "Rotation.as_rotvec", lambda: scipy_rotations.as_rotvec()),
        ("10^5 points, SE3 @ P", lambda: pose @ points,
         "numpy P @ R.T + t", lambda: points @ R.T + t),
    ]
    print(f"batch instruction set: {kelna.batch_instruction_set()}")
    print(f"{'operation':<30} {'kelna ms':>9}   {'reference':<22} {'ms':>7} {'ratio':>6}")
    for name, ours, reference_name, reference in rows:
        a, b = best_ms(ours), best_ms(reference)
        print(f"{name:<30} {a:>9.3f}   {reference_name:<22} {b:>7.3f} {b / a:>5.1f}x")


if __name__ == "__main__":
    main()
