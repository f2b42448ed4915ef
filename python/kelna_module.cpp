// The Python module kelna: SO3, SE3, S2, A_matrix, init_log and init_log_dir under their C++
// names, with numpy float32 arrays in and out, and arrays of many rotations, poses and sphere
// points (groups.cpp, s2.cpp). Each function is bound once and reads its arguments by name
// (arguments.hpp).
#include <pybind11/iostream.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <tuple>

#include "arguments.hpp"
#include "casters.hpp"
#include "elements.hpp"
#include "groups.hpp"
#include "kelna/logging.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/batch.hpp"
#include "kelna/so3.hpp"
#include "s2.hpp"

namespace py = pybind11;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using namespace kelna_python;

// pybind11 allocates each instance with a new-expression; for SE3 that is only safe when
// operator new returns 16-byte aligned storage by default or the aligned overloads are in use.
static_assert(alignof(SE3) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ || __cpp_aligned_new >= 201606L,
              "pybind11 would place SE3 on the heap without its 16-byte alignment");

namespace {

// Hooks that only the tests need, kept out of the public namespace.
void bind_testing(py::module_& m) {
  py::module_ testing = m.def_submodule("_testing", "Hooks for kelna's own tests; not an API.");
  // Where Eigen fuses multiply-adds (FMA, as with -march=native), its products round differently
  // from the batch kernels, so the two agree to rounding instead of to the bit.
#if defined(__FMA__)
  testing.attr("exact_bits") = false;
#else
  testing.attr("exact_bits") = true;
#endif
  testing.def(
      "storage_address", [](const SE3& pose) { return reinterpret_cast<std::uintptr_t>(&pose); },
      py::arg("pose"), "Address of the C++ SE3 inside pose, for the tests of its alignment.");
  testing.def(
      "read_in_place",
      [](py::handle a) {
        const py::array given = numbers(a, "a");
        return floats(given).ptr() == given.ptr();
      },
      py::arg("a"), "Whether the loops read the numbers of a where they are, without a copy.");
  testing.def(
      "diverged",
      [](const SE3& pose, py::handle T) {
        SE3 result(pose);
        result.ref2T() = read<Mat4>(T, "T");
        return result;
      },
      py::arg("pose"), py::arg("T"),
      "A copy of pose whose T alone is replaced through ref2T(), R and t left as they were.");
}

}  // namespace

PYBIND11_MODULE(_kelna, m) {
  m.doc() =
      "Rigid-body geometry in single precision: SO3, SE3, S2 and A_matrix, with numpy "
      "float32 arrays in and out; SO3Array, SE3Array and S2Array hold many of each.";
  m.attr("__version__") = KELNA_VERSION;
  bind_groups(m);
  bind_spheres(m);
  m.def(
      "A_matrix",
      [](py::handle v) {
        const Blocks<Vec3> x = read_blocks<Vec3>(v, "v", true, true);
        if (!x.stacked()) return py::cast(KELNA::A_matrix(x[0]));
        return collect(x.size(), [&](std::size_t i) { return KELNA::A_matrix(x[i]); });
      },
      py::arg("v"),
      "The left Jacobian of the rotation exponential, I + a hat(v) + (b hat(v)) hat(v); (N, 3, 3) for a stack.");
  m.def("batch_instruction_set", &KELNA::batch_instruction_set,
        "The instruction set the batch loops run with here: \"AVX3\" (AVX-512), \"AVX2\", "
        "\"SSE4\" or \"SCALAR\".");
  m.def("init_log", &KELNA::init_log,
        "Sets glog's FLAGS_logbufsecs = 0, FLAGS_minloglevel = 0 and FLAGS_alsologtostderr = true.");
  m.def("init_log_dir", &KELNA::init_log_dir, py::arg("dir"),
        "As init_log(), then FLAGS_log_dir = dir, copied as given.");
  bind_testing(m);
  // The package kelna re-exports everything: pickles and reprs name kelna.SO3, not kelna._kelna.
  for (const char* name : {"SO3", "SE3", "S2", "SO3Array", "SE3Array", "S2Array"}) {
    m.attr(name).attr("__module__") = "kelna";
  }
}
