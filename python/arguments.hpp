// How the bindings read their arguments. Every function is bound once, with its arguments taken
// as Python objects: each is read here under its parameter's name, and a wrong one raises at
// once, ValueError for numbers of another shape ("w must have shape (3,) or (N, 3), got (2,)"),
// TypeError for anything else ("w must be an array of integers or floats, got a str").
//
// Numbers are any array-like of integers or floats, converted to the class's scalar as numpy's
// astype does (float32 for the float classes, float64 rounding to nearest; float64 for the double
// ones, float32 exactly). A vector is a 1-D array (n,), a matrix a 2-D array (rows, cols), a
// quaternion a (4,) array (x, y, z, w); a stack adds a leading axis N. Booleans, complex numbers,
// strings, objects and kelna's own classes are refused.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace kelna_python {

namespace py = pybind11;

// The library's fixed-size types of either scalar, and the float ones by the names the bindings use.
template <typename S, int Rows, int Cols = 1>
using Fixed = Eigen::Matrix<S, Rows, Cols>;
using Vec2 = Eigen::Matrix<float, 2, 1>;
using Vec3 = Eigen::Matrix<float, 3, 1>;
using Vec4 = Eigen::Matrix<float, 4, 1>;
using Vec6 = Eigen::Matrix<float, 6, 1>;
using Mat3 = Eigen::Matrix<float, 3, 3>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat6 = Eigen::Matrix<float, 6, 6>;
using Quat = Eigen::Quaternion<float>;

// C-ordered, aligned float32 (float64): what the loops read in place. Anything else is copied
// first (an unaligned view too, since the loads assume the scalar's alignment).
template <typename S>
using CArray = py::array_t<S, py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_>;
using CFloatArray = CArray<float>;

// A shape as numpy writes it: "(3,)", "(3, 3)", "()".
std::string shape_text(const py::array& a);
// "a str", "a kelna.SO3", "a list of kelna.SO3": what an argument is, for messages.
std::string type_text(py::handle h);
// An instance of one of kelna's classes.
bool is_kelna_object(py::handle h);

// The argument's numbers in their own dtype; TypeError naming the argument when it holds none.
// An exception raised inside the argument's own __array__ propagates unchanged.
py::array numbers(py::handle h, const char* name);
// The same numbers as C-ordered aligned S, in place when they already are.
template <typename S>
CArray<S> contiguous(const py::array& a) {
  if (CArray<S>::check_(a) && (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0) {
    return py::reinterpret_borrow<CArray<S>>(a);
  }
  CArray<S> copy = CArray<S>::ensure(a);
  if (!copy) throw py::error_already_set();
  return copy;
}
inline CFloatArray floats(const py::array& a) { return contiguous<float>(a); }

// One way an argument may be shaped, for the messages: its name and "(3,) or (N, 3)".
struct Expected {
  const char* name;
  std::string shapes;
};
// ValueError "M must have shape (3, 3) or w must have shape (3,), got (3, 4)".
[[noreturn]] void refuse_shape(std::initializer_list<Expected> expected, const py::array& got);

// "(3,)", "(3, 3)", and with a leading stack axis "(N, 3)", "(N, 3, 3)".
template <int Rows, int Cols>
std::string expected_shape(bool stacked) {
  std::string text = (stacked ? "(N, " : "(") + std::to_string(Rows);
  if (Cols != 1) return text + ", " + std::to_string(Cols) + ")";
  return text + (stacked ? ")" : ",)");
}

template <int Rows, int Cols>
std::string expected_shapes(bool single, bool stacked) {
  if (single && stacked) return expected_shape<Rows, Cols>(false) + " or " + expected_shape<Rows, Cols>(true);
  return expected_shape<Rows, Cols>(stacked);
}

template <int Rows, int Cols>
bool has_shape(const py::array& a, bool stacked) {
  const py::ssize_t lead = stacked ? 1 : 0;
  if (a.ndim() != lead + (Cols == 1 ? 1 : 2)) return false;
  return a.shape(lead) == Rows && (Cols == 1 || a.shape(lead + 1) == Cols);
}

// Element i of a C-ordered array holding blocks of Rows x Cols values, row by row.
template <int Rows, int Cols, typename S = float>
using RowMajorBlock =
    Eigen::Map<const Eigen::Matrix<S, Rows, Cols, Cols == 1 ? Eigen::ColMajor : Eigen::RowMajor>>;
template <int Rows, int Cols, typename S = float>
using MutableRowMajorBlock =
    Eigen::Map<Eigen::Matrix<S, Rows, Cols, Cols == 1 ? Eigen::ColMajor : Eigen::RowMajor>>;

// One matrix of type M, or a stack of them with a leading axis N, read from an argument; the
// loops over it run in C++.
template <typename M>
class Blocks {
 public:
  using Scalar = typename M::Scalar;
  static constexpr int rows = M::RowsAtCompileTime;
  static constexpr int cols = M::ColsAtCompileTime;

  Blocks(CArray<Scalar> array, bool stacked)
      : array_(std::move(array)),
        data_(array_.data()),
        size_(stacked ? static_cast<std::size_t>(array_.shape(0)) : 1),
        stacked_(stacked) {}

  bool stacked() const { return stacked_; }
  std::size_t size() const { return size_; }
  M operator[](std::size_t i) const { return RowMajorBlock<rows, cols, Scalar>(data_ + i * rows * cols); }
  // The elements in place, as the batch functions take them: only for vectors, whose rows of
  // floats have the Eigen type's layout and no stricter alignment.
  const M* data() const {
    static_assert(cols == 1 && alignof(M) == alignof(Scalar), "only such vectors alias numpy rows");
    return reinterpret_cast<const M*>(data_);
  }
  // The numbers in place, rows * cols of them per element.
  const Scalar* scalars() const { return data_; }

 private:
  CArray<Scalar> array_;  // keeps data_ alive
  const Scalar* data_;
  std::size_t size_;
  bool stacked_;
};

// The argument as one M (single) or a stack of them (stacked), whichever its shape is.
template <typename M>
Blocks<M> read_blocks(py::handle h, const char* name, bool single, bool stacked) {
  constexpr int rows = M::RowsAtCompileTime, cols = M::ColsAtCompileTime;
  const py::array a = numbers(h, name);
  const bool is_stack = stacked && has_shape<rows, cols>(a, true);
  if (!is_stack && !(single && has_shape<rows, cols>(a, false))) {
    refuse_shape({{name, expected_shapes<rows, cols>(single, stacked)}}, a);
  }
  return Blocks<M>(contiguous<typename M::Scalar>(a), is_stack);
}

template <typename M>
M read(py::handle h, const char* name) {
  return read_blocks<M>(h, name, true, false)[0];
}

template <typename S>
Eigen::Quaternion<S> quaternion_of(const Fixed<S, 4>& xyzw) {
  Eigen::Quaternion<S> q;
  q.coeffs() = xyzw;
  return q;
}

// A real number (int, float or numpy scalar); TypeError naming the argument for anything else.
double read_double(py::handle h, const char* name);
template <typename S>
S read_real(py::handle h, const char* name) {
  return static_cast<S>(read_double(h, name));
}
inline float read_float(py::handle h, const char* name) { return read_real<float>(h, name); }
// An integer (int or numpy integer, not a bool); TypeError naming the argument otherwise.
long long read_int(py::handle h, const char* name);

// kelna's class T as Python sees it, looked up once.
template <typename T>
PyTypeObject* python_type() {
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<T>().ptr());
  return type;
}

// The T inside h when h is one (of T's own class without a lookup, of a subclass through
// pybind11's), else null.
template <typename T>
const T* as(py::handle h) {
  if (Py_TYPE(h.ptr()) == python_type<T>()) {
    return reinterpret_cast<py::detail::instance*>(h.ptr())->get_value_and_holder().template value_ptr<T>();
  }
  if (!py::isinstance<T>(h)) return nullptr;
  return &h.cast<const T&>();
}

// A flag, True or False (or numpy's bool); TypeError naming the argument otherwise.
bool read_bool(py::handle h, const char* name);
// A str; TypeError naming the argument otherwise.
std::string read_text(py::handle h, const char* name);

// Options taken as plain values, read by name all the same: the parameter's name is part of
// the type, so the caster raises the TypeError that names it.
template <const char* name>
struct Flag {
  bool value;
};
template <const char* name, typename S = float>
struct Real {
  S value;
};
template <const char* name>
struct Text {
  std::string value;
};
namespace names {
inline constexpr char jacobians[] = "jacobians";
inline constexpr char jacobian[] = "jacobian";
inline constexpr char normalize[] = "normalize";
inline constexpr char canonical[] = "canonical";
inline constexpr char degrees[] = "degrees";
inline constexpr char atol[] = "atol";
inline constexpr char seq[] = "seq";
}  // namespace names

// One of kelna's objects of class E; TypeError naming the argument for anything else.
template <typename E>
const E& read_object(py::handle h, const char* name, const char* class_name) {
  const E* e = as<E>(h);
  if (e == nullptr) {
    throw py::type_error(std::string(name) + " must be a kelna." + class_name + ", got " + type_text(h));
  }
  return *e;
}

}  // namespace kelna_python

namespace pybind11 {
namespace detail {

// The options above: each reads its value by its parameter's name, raising the TypeError itself.
template <typename Option, typename Value, Value (*read)(handle, const char*), const char* parameter>
struct option_caster {
  PYBIND11_TYPE_CASTER(Option, const_name("option"));
  bool load(handle src, bool) {
    value.value = read(src, parameter);
    return true;
  }
  static handle cast(const Option& o, return_value_policy policy, handle parent) {
    return make_caster<Value>::cast(o.value, policy, parent);
  }
};

template <const char* parameter>
struct type_caster<kelna_python::Flag<parameter>>
    : option_caster<kelna_python::Flag<parameter>, bool, &kelna_python::read_bool, parameter> {};
template <const char* parameter, typename S>
struct type_caster<kelna_python::Real<parameter, S>>
    : option_caster<kelna_python::Real<parameter, S>, S, &kelna_python::read_real<S>, parameter> {};
template <const char* parameter>
struct type_caster<kelna_python::Text<parameter>>
    : option_caster<kelna_python::Text<parameter>, std::string, &kelna_python::read_text, parameter> {};

}  // namespace detail
}  // namespace pybind11
