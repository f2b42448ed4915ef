"""kelna's arrays against scipy and numpy on the same data, printed as one table.

Run with the interpreter the module was built for, e.g.
    PYTHONPATH=build/dev/python /usr/bin/python3 python/bench.py
Each figure is the best of several repeats of one call over the whole batch (the minimum is the
least disturbed by other load on the machine). scipy works in float64; kelna's float classes
(SO3, SE3) in float32, its double classes (SO3d, SE3d) in float64, each table on data of its dtype.
With --calls it prints instead the time of single small calls, where the binding's own cost per
call shows (no scipy needed).
"""
import sys
import timeit

import numpy as np
import kelna

REPEATS = 20


def best_ms(call):
    return min(timeit.repeat(call, number=1, repeat=REPEATS)) * 1e3


def table(dtype, SO3, SE3):
    from scipy.spatial.transform import Rotation, Slerp  # type: ignore[import]

    gen = np.random.default_rng(42)
    n = 10_000
    w = (gen.normal(size=(n, 3)) * 0.8).astype(dtype)
    q = gen.normal(size=(n, 4)).astype(dtype)
    q /= np.linalg.norm(q, axis=1, keepdims=True)
    points = gen.normal(size=(100_000, 3)).astype(dtype)
    some_points = points[:n]
    pose = SE3(np.array([0.3, -0.2, 0.1, 1.0, 2.0, 3.0], dtype=dtype))
    R, t = pose.R(), pose.t()
    rotations, scipy_rotations = SO3.Exp(w), Rotation.from_rotvec(w)
    matrices, scipy_matrices = rotations.R(), scipy_rotations.as_matrix()
    others, scipy_others = SO3.Exp(w[::-1].copy()), Rotation.from_rotvec(w[::-1])
    near = SO3.Exp(w * 0.1)
    scipy_near = Rotation.from_rotvec(w * 0.1)
    keys, scipy_keys = rotations[:100], scipy_rotations[:100]
    key_times = np.arange(100, dtype=dtype)
    times = np.linspace(0.0, 99.0, n)
    scipy_slerp = Slerp(key_times, scipy_keys)

    # (operation, kelna, scipy's or numpy's name, reference): all at 10^4 elements unless named.
    rows = [
        ("from_quat", lambda: SO3.from_quat(q), "Rotation.from_quat", lambda: Rotation.from_quat(q)),
        ("from_rotvec", lambda: SO3.from_rotvec(w), "Rotation.from_rotvec", lambda: Rotation.from_rotvec(w)),
        ("from_matrix", lambda: SO3.from_matrix(matrices),
         "Rotation.from_matrix", lambda: Rotation.from_matrix(scipy_matrices)),
        ("as_quat", lambda: rotations.as_quat(), "Rotation.as_quat", lambda: scipy_rotations.as_quat()),
        ("as_rotvec", lambda: rotations.as_rotvec(), "Rotation.as_rotvec", lambda: scipy_rotations.as_rotvec()),
        ("as_matrix", lambda: rotations.as_matrix(), "Rotation.as_matrix", lambda: scipy_rotations.as_matrix()),
        ("apply", lambda: rotations.apply(some_points),
         "Rotation.apply", lambda: scipy_rotations.apply(some_points)),
        ("compose", lambda: rotations @ others, "Rotation * Rotation", lambda: scipy_rotations * scipy_others),
        ("inv", lambda: rotations.inv(), "Rotation.inv", lambda: scipy_rotations.inv()),
        ("mean", lambda: near.mean(), "Rotation.mean", lambda: scipy_near.mean()),
        ("Slerp, 100 keys", lambda: keys.slerp(key_times, times), "Slerp", lambda: scipy_slerp(times)),
        (f"{SE3.__name__} @ 10^5 points", lambda: pose @ points, "numpy P @ R.T + t", lambda: points @ R.T + t),
    ]
    print(f"{SO3.__name__} and {SE3.__name__} ({np.dtype(dtype).name}):")
    print(f"{'operation':<20} {'kelna ms':>9}   {'reference':<22} {'ms':>7} {'speed-up':>8}")
    for name, ours, reference_name, reference in rows:
        a, b = best_ms(ours), best_ms(reference)
        print(f"{name:<20} {a:>9.3f}   {reference_name:<22} {b:>7.3f} {b / a:>7.2f}x")


def main():
    print(f"batch instruction set: {kelna.batch_instruction_set()}; 10^4 rotations, best of {REPEATS}")
    table(np.float32, kelna.SO3, kelna.SE3)
    print()
    table(np.float64, kelna.SO3d, kelna.SE3d)


def calls():
    r = kelna.SO3.Exp(np.array([0.1, 0.2, 0.3], dtype=np.float32))
    T = kelna.SE3.Exp(np.array([0.1, 0.2, 0.3, 1.0, 2.0, 3.0], dtype=np.float32))
    p = np.array([1.0, 2.0, 3.0], dtype=np.float32)
    rows = [("r.inverse()", lambda: r.inverse()), ("r.log_vee()", lambda: r.log_vee()), ("r @ r", lambda: r @ r),
            ("r @ p", lambda: r @ p), ("T @ p", lambda: T @ p), ("SO3.Exp(p)", lambda: kelna.SO3.Exp(p)),
            ("SO3.Jr(p)", lambda: kelna.SO3.Jr(p)), ("SO3(p)", lambda: kelna.SO3(p))]
    print(f"{'call':<14} {'ns':>6}")
    for name, call in rows:
        number = 100_000
        print(f"{name:<14} {min(timeit.repeat(call, number=number, repeat=5)) / number * 1e9:>6.0f}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--calls"]:
        calls()
    else:
        main()
