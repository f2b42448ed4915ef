"""Seeded inputs and exact comparisons shared by the Python tests."""
import os

import numpy as np
import pytest


def scipy_transform():
    """scipy.spatial.transform, or a skip where scipy is missing or cannot load."""
    if "ASAN_OPTIONS" in os.environ:
        # scipy's own pybind11 modules free memory across the sanitizer's allocator and abort.
        pytest.skip("scipy cannot be imported beside the AddressSanitizer runtime")
    return pytest.importorskip("scipy.spatial.transform")


def rng():
    return np.random.default_rng(42)


def rotation_vectors(gen, n, dtype=np.float32):
    """n rotation vectors (float32 unless dtype says): random axes with angles spread over
    (0, pi), plus the thresholds and near-pi angles picked on purpose."""
    axes = gen.normal(size=(n, 3))
    axes /= np.linalg.norm(axes, axis=1, keepdims=True)
    angles = gen.uniform(0.0, np.pi, size=n)
    special = [1e-13, 1e-11, 9e-4, 1.1e-3, 3e-4, np.pi - 1e-3, np.pi - 1e-6]
    angles[: len(special)] = special
    return (axes * angles[:, None]).astype(dtype)


def bits(a):
    """The float32 bit patterns of a, so that -0.0 != 0.0 and NaN == NaN (same payload)."""
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def own_bits(a):
    """The bit patterns of a in its own dtype, float32 or float64."""
    a = np.asarray(a)
    return a.view(np.uint64 if a.dtype == np.float64 else np.uint32)


def assert_same_bits(actual, expected, dtype=np.float32):
    """actual is of dtype (float32 unless said) and holds the bits of expected in that dtype."""
    actual = np.asarray(actual)
    expected = np.asarray(expected).astype(dtype)
    assert actual.dtype == dtype and actual.shape == expected.shape
    np.testing.assert_array_equal(own_bits(actual), own_bits(expected),
                                  err_msg=f"\n{actual}\n!=\n{expected}")
