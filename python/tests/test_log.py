"""The accurate logarithms SO3.Log and SE3.Log, and SE3.Exp, from Python."""
import numpy as np
import pytest

import kelna
from samples import assert_same_bits, rng, rotation_vectors


def test_so3_log_inverts_exp_where_log_vee_is_coarse():
    for w in rotation_vectors(rng(), 200):
        angle = np.linalg.norm(w.astype(np.float64))
        if angle <= 1e-10:
            continue  # Exp returns the exact identity there
        v = kelna.SO3.Log(kelna.SO3.Exp(w))
        assert v.dtype == np.float32 and v.shape == (3,)
        assert np.linalg.norm(v) <= np.pi + 5e-7
        # Exp's float sine and cosine set the floor: a few float ulps of the angle.
        np.testing.assert_allclose(v, w, rtol=0, atol=1e-6 * max(angle, 1e-3))
    tiny = kelna.SO3(np.array([3e-9, -4e-9, 1.2e-8], dtype=np.float32))
    assert not np.any(kelna.SO3.Log(tiny) == 0)
    assert np.all(tiny.log_vee() == 0)  # the float trace reads no rotation
    assert_same_bits(kelna.SO3.Log(R=kelna.SO3(np.eye(3))), np.zeros(3, dtype=np.float32))


def test_se3_exp_is_the_twist_constructor():
    gen = rng()
    for _ in range(50):
        xi = gen.uniform(-2, 2, size=6).astype(np.float32)
        assert_same_bits(kelna.SE3.Exp(xi).T(), kelna.SE3(xi).T())
    assert_same_bits(kelna.SE3.Exp(xi=np.zeros(6)).T(), np.eye(4, dtype=np.float32))


def test_se3_log_takes_so3_log_and_returns_the_translation():
    gen = rng()
    for w in rotation_vectors(gen, 100):
        t = gen.uniform(-5, 5, size=3).astype(np.float32)
        pose = kelna.SE3(kelna.SO3.Exp(w), t)
        xi = kelna.SE3.Log(T=pose)
        assert xi.dtype == np.float32 and xi.shape == (6,)
        assert_same_bits(xi[:3], kelna.SO3.Log(pose.so3()))
        np.testing.assert_allclose(kelna.SE3.Exp(xi).t(), t, rtol=0, atol=4e-7 * max(1.0, np.linalg.norm(t)))


def test_wrong_shapes_raise_value_error():
    with pytest.raises(ValueError):
        kelna.SE3.Exp([1.0, 2.0, 3.0])
    with pytest.raises(TypeError):
        kelna.SO3.Log(np.eye(3))
