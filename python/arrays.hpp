#pragma once

#include <pybind11/pybind11.h>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace kelna_python {

// SO3Array, SE3Array and S2Array, which hold many rotations, poses or sphere points as scipy's
// Rotation holds many rotations, and the overloads of the single classes' functions that take a
// stack of inputs with a leading axis N. Every loop runs in C++ with the GIL released.
void bind_arrays(pybind11::module_& m, pybind11::class_<KELNA::SO3>& so3,
                 pybind11::class_<KELNA::SE3>& se3);

}  // namespace kelna_python
