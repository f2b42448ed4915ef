// How numpy arrays become the library's fixed-size float matrices and back, in one place.
//
// In: any array-like of integers or floats, converted to float32 as numpy's astype does (float64
// rounds to nearest). A vector is a 1-D array of shape (n,), a matrix a 2-D array (rows, cols), a
// quaternion a (4,) array (x, y, z, w); a Stack<M> is the same with a leading axis N. Strings,
// booleans, objects and kelna's own classes are refused. Out: new C-ordered float32 arrays of
// those shapes.
//
// A refused argument makes the overload return false, as pybind11 expects, after noting why;
// once no overload accepts the call, the module raises one ValueError (a shape) or TypeError
// (not numbers) that names the argument (argument_errors.cpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <string>

namespace kelna_python {

namespace py = pybind11;

// The library's fixed-size types, by the names the bindings use.
using Vec2 = Eigen::Matrix<float, 2, 1>;
using Vec3 = Eigen::Matrix<float, 3, 1>;
using Vec4 = Eigen::Matrix<float, 4, 1>;
using Vec6 = Eigen::Matrix<float, 6, 1>;
using Mat3 = Eigen::Matrix<float, 3, 3>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat6 = Eigen::Matrix<float, 6, 6>;
using Quat = Eigen::Quaternion<float>;

// A shape as numpy writes it: "(3,)", "(3, 3)", "()".
std::string shape_text(const py::array& a);

// Notes why argument was refused: a shape other than expected (numeric), or no numbers at all;
// or that it was loaded, or refused without a note (one of kelna's own objects).
void note_wrong_shape(py::handle argument, const std::string& expected, const std::string& got);
void note_not_numbers(py::handle argument, const std::string& got);
void note_loaded(py::handle argument);
void note_passed_over(py::handle argument);

// The argument as a numeric array of its own dtype, or a null object once refused (noted only
// when convert is set: the first, exact pass of pybind11's overload resolution stays silent).
// Without convert, only float32 ndarrays pass.
py::object numeric_array(py::handle argument, bool convert);

// "(3,)", "(3, 3)", and with a leading stack axis "(N, 3)", "(N, 3, 3)".
template <int Rows, int Cols>
std::string expected_shape(bool stacked) {
  std::string text = (stacked ? "(N, " : "(") + std::to_string(Rows);
  if (Cols != 1) return text + ", " + std::to_string(Cols) + ")";
  return text + (stacked ? ")" : ",)");
}

template <int Rows, int Cols>
bool has_shape(const py::array& a, bool stacked) {
  const py::ssize_t lead = stacked ? 1 : 0;
  if (a.ndim() != lead + (Cols == 1 ? 1 : 2)) return false;
  return a.shape(lead) == Rows && (Cols == 1 || a.shape(lead + 1) == Cols);
}

// Element i of a C-ordered float array holding blocks of Rows x Cols values, row by row.
template <int Rows, int Cols>
using RowMajorBlock =
    Eigen::Map<const Eigen::Matrix<float, Rows, Cols, Cols == 1 ? Eigen::ColMajor : Eigen::RowMajor>>;
template <int Rows, int Cols>
using MutableRowMajorBlock =
    Eigen::Map<Eigen::Matrix<float, Rows, Cols, Cols == 1 ? Eigen::ColMajor : Eigen::RowMajor>>;

// A new float32 array of n blocks (n, Rows[, Cols]), or of one block (Rows[, Cols]) when n < 0.
template <int Rows, int Cols>
py::array_t<float> new_array(py::ssize_t n) {
  std::vector<py::ssize_t> shape;
  if (n >= 0) shape.push_back(n);
  shape.push_back(Rows);
  if (Cols != 1) shape.push_back(Cols);
  return py::array_t<float>(shape);
}

// Reads an argument into C-ordered float32, copying only when its dtype or strides require.
using CFloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

template <int Rows, int Cols>
bool load_block(py::handle src, bool convert, bool stacked, CFloatArray& out) {
  const py::object numeric = numeric_array(src, convert);
  if (!numeric) return false;
  const auto a = py::reinterpret_borrow<py::array>(numeric);
  if (!has_shape<Rows, Cols>(a, stacked)) {
    if (convert) note_wrong_shape(src, expected_shape<Rows, Cols>(stacked), shape_text(a));
    return false;
  }
  out = CFloatArray::ensure(a);
  if (!out) return false;
  note_loaded(src);
  return true;
}

// A read-only stack of n matrices of type M, from an (N, rows[, cols]) array; the loops over it
// run in C++.
template <typename M>
class Stack {
 public:
  static constexpr int rows = M::RowsAtCompileTime;
  static constexpr int cols = M::ColsAtCompileTime;

  bool load(py::handle src, bool convert) {
    if (!load_block<rows, cols>(src, convert, true, array_)) return false;
    data_ = array_.data();
    size_ = static_cast<std::size_t>(array_.shape(0));
    return true;
  }

  std::size_t size() const { return size_; }
  M operator[](std::size_t i) const { return RowMajorBlock<rows, cols>(data_ + i * rows * cols); }
  // The elements in place, as the batch functions take them: only for vectors, whose rows of
  // floats have the Eigen type's layout and no stricter alignment.
  const M* data() const {
    static_assert(cols == 1 && alignof(M) == alignof(float), "only such vectors alias numpy rows");
    return reinterpret_cast<const M*>(data_);
  }

 private:
  CFloatArray array_;  // keeps data_ alive
  const float* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kelna_python

namespace pybind11 {
namespace detail {

// Fixed-size float Eigen matrices and vectors, both ways. Only fixed sizes are bound.
template <int Rows, int Cols, int Options>
struct type_caster<Eigen::Matrix<float, Rows, Cols, Options, Rows, Cols>> {
  using Type = Eigen::Matrix<float, Rows, Cols, Options, Rows, Cols>;
  static_assert(Rows > 0 && Cols > 0, "only fixed-size matrices cross the module boundary");
  PYBIND11_TYPE_CASTER(Type, const_name("numpy.ndarray[numpy.float32[") + const_name<Rows>() +
                                 const_name<Cols != 1>(const_name(", ") + const_name<Cols>(), const_name("")) +
                                 const_name("]]"));

  bool load(handle src, bool convert) {
    kelna_python::CFloatArray a;
    if (!kelna_python::load_block<Rows, Cols>(src, convert, false, a)) return false;
    value = kelna_python::RowMajorBlock<Rows, Cols>(a.data());
    return true;
  }

  static handle cast(const Type& m, return_value_policy, handle) {
    array_t<float> a = kelna_python::new_array<Rows, Cols>(-1);
    kelna_python::MutableRowMajorBlock<Rows, Cols>(a.mutable_data()) = m;
    return a.release();
  }
};

// Quaternions as (x, y, z, w), Eigen's storage order.
template <>
struct type_caster<Eigen::Quaternion<float>> {
  PYBIND11_TYPE_CASTER(Eigen::Quaternion<float>, const_name("numpy.ndarray[numpy.float32[4]]"));

  bool load(handle src, bool convert) {
    kelna_python::CFloatArray a;
    if (!kelna_python::load_block<4, 1>(src, convert, false, a)) return false;
    value.coeffs() = kelna_python::RowMajorBlock<4, 1>(a.data());
    return true;
  }

  static handle cast(const Eigen::Quaternion<float>& q, return_value_policy, handle) {
    return make_caster<Eigen::Matrix<float, 4, 1>>::cast(q.coeffs(), return_value_policy::move, {});
  }
};

template <typename M>
struct type_caster<kelna_python::Stack<M>> {
  using Type = kelna_python::Stack<M>;
  PYBIND11_TYPE_CASTER(Type, const_name("numpy.ndarray[numpy.float32[N, ") + const_name<Type::rows>() +
                                 const_name<Type::cols != 1>(const_name(", ") + const_name<Type::cols>(), const_name("")) +
                                 const_name("]]"));

  bool load(handle src, bool convert) { return value.load(src, convert); }
};

}  // namespace detail
}  // namespace pybind11
