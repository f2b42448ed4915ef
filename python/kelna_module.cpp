// The Python module kelna: SO3, SE3, S2, A_matrix, init_log and init_log_dir under their C++
// names, with numpy float32 arrays in and out, their double twins SO3d, SE3d, S2d and A_matrixd
// with float64 ones, and arrays of many rotations, poses and sphere points (groups.cpp, s2.cpp). Each function is bound once and reads its arguments by name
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
#include "kelna/batch.hpp"
#include "kinds.hpp"
#include "s2.hpp"

namespace py = pybind11;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SE3d;
using KELNA::SO3;
using namespace kelna_python;

// pybind11 allocates each instance with a new-expression; for SE3 that is only safe when
// operator new returns 16-byte aligned storage by default or the aligned overloads are in use.
static_assert(alignof(SE3) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ || __cpp_aligned_new >= 201606L,
              "pybind11 would place SE3 on the heap without its 16-byte alignment");
static_assert(alignof(SE3d) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ || __cpp_aligned_new >= 201606L,
              "pybind11 would place SE3d on the heap without its alignment");

namespace {

// A_matrix of one vector or of each of a stack.
template <typename S>
py::object a_matrix(py::handle v) {
  const Blocks<Fixed<S, 3>> x = read_blocks<Fixed<S, 3>>(v, "v", true, true);
  if (!x.stacked()) return py::cast(KELNA::A_matrix(x[0]));
  return collect(x.size(), [&](std::size_t i) { return KELNA::A_matrix(x[i]); });
}

template <typename P>
P diverged(const P& pose, py::handle T) {
  P result(pose);
  result.ref2T() = read<Fixed<Scalar<P>, 4, 4>>(T, "T");
  return result;
}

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
      "storage_address", [](const SE3d& pose) { return reinterpret_cast<std::uintptr_t>(&pose); },
      py::arg("pose"), "Address of the C++ SE3d inside pose, for the tests of its alignment.");
  testing.def("alignment", [](const SE3&) { return alignof(SE3); }, py::arg("pose"), "alignof(SE3) in C++.");
  testing.def("alignment", [](const SE3d&) { return alignof(SE3d); }, py::arg("pose"), "alignof(SE3d) in C++.");
  testing.def(
      "read_in_place",
      [](py::handle a) {
        const py::array given = numbers(a, "a");
        return floats(given).ptr() == given.ptr();
      },
      py::arg("a"), "Whether the loops read the numbers of a where they are, without a copy.");
  const char* diverged_doc = "A copy of pose whose T alone is replaced through ref2T(), R and t left as they were.";
  testing.def("diverged", &diverged<SE3>, py::arg("pose"), py::arg("T"), diverged_doc);
  testing.def("diverged", &diverged<SE3d>, py::arg("pose"), py::arg("T"), diverged_doc);
}

}  // namespace

PYBIND11_MODULE(_kelna, m) {
  m.doc() =
      "Rigid-body geometry: SO3, SE3, S2 and A_matrix in single precision, with numpy float32 arrays "
      "in and out, and SO3d, SE3d, S2d and A_matrixd in double precision, with float64 ones; "
      "SO3Array, SE3Array, S2Array (SO3dArray, ...) hold many of each.";
  m.attr("__version__") = KELNA_VERSION;
  bind_groups(m);
  bind_spheres(m);
  m.def("A_matrix", &a_matrix<float>, py::arg("v"),
        "The left Jacobian of the rotation exponential, I + a hat(v) + (b hat(v)) hat(v); (N, 3, 3) for a stack.");
  m.def("A_matrixd", &a_matrix<double>, py::arg("v"), "A_matrix in double precision, float64 in and out.");
  m.def("batch_instruction_set", &KELNA::batch_instruction_set,
        "The instruction set the batch loops run with here: \"AVX3\" (AVX-512), \"AVX2\", "
        "\"SSE4\" or \"SCALAR\".");
  m.def("init_log", &KELNA::init_log,
        "Sets glog's FLAGS_logbufsecs = 0, FLAGS_minloglevel = 0 and FLAGS_alsologtostderr = true.");
  m.def("init_log_dir", &KELNA::init_log_dir, py::arg("dir"),
        "As init_log(), then FLAGS_log_dir = dir, copied as given.");
  bind_testing(m);
  // The package kelna re-exports everything: pickles and reprs name kelna.SO3, not kelna._kelna.
  for (const char* name : {"SO3", "SE3", "S2", "SO3Array", "SE3Array", "S2Array", "SO3d", "SE3d", "S2d", "SO3dArray",
                           "SE3dArray", "S2dArray"}) {
    m.attr(name).attr("__module__") = "kelna";
  }
}
