#pragma once

#include <pybind11/pybind11.h>

namespace kelna_python {

// SO3, SE3, SO3Array and SE3Array, added to m.
void bind_groups(pybind11::module_& m);

}  // namespace kelna_python
