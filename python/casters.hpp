// How the library's fixed-size matrices become numpy arrays: new C-ordered arrays of their shapes
// and scalar (float32 for the float classes, float64 for the double ones), a quaternion as
// (x, y, z, w). Arguments go the other way through
// arguments.hpp, by name, so no caster here reads one.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <type_traits>
#include <vector>

#include "arguments.hpp"

namespace kelna_python {

// A new array of n blocks (n, Rows[, Cols]), or of one block (Rows[, Cols]) when n < 0.
template <int Rows, int Cols, typename S = float>
py::array_t<S> new_array(py::ssize_t n) {
  std::vector<py::ssize_t> shape;
  if (n >= 0) shape.push_back(n);
  shape.push_back(Rows);
  if (Cols != 1) shape.push_back(Cols);
  return py::array_t<S>(shape);
}

// The scalars of the library's classes.
template <typename S>
constexpr bool is_scalar_v = std::is_same_v<S, float> || std::is_same_v<S, double>;

// Marks an array the caller must not write into: a copy of a const member.
inline py::array read_only(py::array a) {
  pybind11::detail::array_proxy(a.ptr())->flags &= ~pybind11::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

}  // namespace kelna_python

namespace pybind11 {
namespace detail {

// Fixed-size float and double Eigen matrices and vectors, out only.
template <typename S, int Rows, int Cols, int Options>
struct type_caster<Eigen::Matrix<S, Rows, Cols, Options, Rows, Cols>, std::enable_if_t<kelna_python::is_scalar_v<S>>> {
  using Type = Eigen::Matrix<S, Rows, Cols, Options, Rows, Cols>;
  static constexpr bool is_double = std::is_same_v<S, double>;
  static_assert(Rows > 0 && Cols > 0, "only fixed-size matrices cross the module boundary");
  PYBIND11_TYPE_CASTER(Type, const_name("numpy.ndarray[") + const_name<is_double>("numpy.float64[", "numpy.float32[") +
                                 const_name<Rows>() +
                                 const_name<Cols != 1>(const_name(", ") + const_name<Cols>(), const_name("")) +
                                 const_name("]]"));

  bool load(handle, bool) { return false; }

  static handle cast(const Type& m, return_value_policy, handle) {
    array_t<S> a = kelna_python::new_array<Rows, Cols, S>(-1);
    kelna_python::MutableRowMajorBlock<Rows, Cols, S>(a.mutable_data()) = m;
    return a.release();
  }
};

// Quaternions as (x, y, z, w), Eigen's storage order.
template <typename S>
struct type_caster<Eigen::Quaternion<S>, std::enable_if_t<kelna_python::is_scalar_v<S>>> {
  using Type = Eigen::Quaternion<S>;
  static constexpr bool is_double = std::is_same_v<S, double>;
  PYBIND11_TYPE_CASTER(Type, const_name("numpy.ndarray[") + const_name<is_double>("numpy.float64[4]]", "numpy.float32[4]]"));

  bool load(handle, bool) { return false; }

  static handle cast(const Eigen::Quaternion<S>& q, return_value_policy, handle) {
    return make_caster<Eigen::Matrix<S, 4, 1>>::cast(q.coeffs(), return_value_policy::move, {});
  }
};

}  // namespace detail
}  // namespace pybind11
