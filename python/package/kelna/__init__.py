"""Rigid-body geometry in single precision: SO3, SE3, S2 and A_matrix, with numpy float32 arrays
in and out; SO3Array, SE3Array and S2Array hold many of each. The classes and functions live in
the compiled module kelna._kelna under their C++ names."""
from ._kelna import *  # noqa: F401,F403
from ._kelna import __version__, _testing  # noqa: F401
