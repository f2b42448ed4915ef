"""Rigid-body geometry: SO3, SE3, S2 and A_matrix in single precision, with numpy float32 arrays
in and out, and their double twins SO3d, SE3d, S2d and A_matrixd with float64 ones; SO3Array,
SE3Array, S2Array (and SO3dArray, SE3dArray, S2dArray) hold many of each. The classes and
functions live in the compiled module kelna._kelna under their C++ names."""
from ._kelna import *  # noqa: F401,F403
from ._kelna import __version__, _testing  # noqa: F401
