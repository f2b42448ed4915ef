#pragma once

#include <pybind11/pybind11.h>

namespace kelna_python {

// S2 and S2Array, added to m.
void bind_spheres(pybind11::module_& m);

}  // namespace kelna_python
