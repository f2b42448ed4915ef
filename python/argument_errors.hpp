#pragma once

#include <pybind11/pybind11.h>

namespace kelna_python {

// Makes every function bound in m, its classes and submodules raise one error naming the argument
// when each overload refused an array argument: ValueError with the shapes expected and the
// shape given, or TypeError when it held no numbers. Operators that get an argument of another
// type still return NotImplemented, so Python tries the other operand. Call once, after every
// binding exists.
void name_refused_arguments(pybind11::module_& m);

}  // namespace kelna_python
