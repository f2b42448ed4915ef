// What makes SO3, SE3 and S2 behave as values in Python: exact equality of the stored members,
// no hash (they are mutable), isclose with a tolerance, np.asarray, a one-line repr, pickling
// and copies that keep every bit, a pose diverged through ref2T() included.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "casters.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace kelna_python {

// Nine significant digits tell every two floats apart.
template <typename Derived>
void write_rows(std::ostream& out, const Eigen::MatrixBase<Derived>& m) {
  out.precision(9);
  out << '[';
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    out << (r > 0 ? ", [" : "[");
    for (Eigen::Index c = 0; c < m.cols(); ++c) out << (c > 0 ? ", " : "") << m(r, c);
    out << ']';
  }
  out << ']';
}

template <typename Derived>
bool all_close(const Eigen::MatrixBase<Derived>& a, const Eigen::MatrixBase<Derived>& b, float atol) {
  return ((a - b).cwiseAbs().array() <= atol).all();  // false on NaN
}

// Each value's stored members, as raw bytes for pickling: R; T, R and t; vec and length.
template <typename Value>
struct Members;

template <>
struct Members<KELNA::SO3> {
  static constexpr const char* name = "SO3";
  static constexpr std::size_t size = sizeof(float) * 9;
  static void write(const KELNA::SO3& s, char* out) { std::memcpy(out, s.R().data(), size); }
  static KELNA::SO3 read(const char* in) {
    Eigen::Matrix<float, 3, 3> R;
    std::memcpy(R.data(), in, size);
    return KELNA::SO3(R);
  }
  static bool equal(const KELNA::SO3& a, const KELNA::SO3& b) { return a.R() == b.R(); }
  static bool close(const KELNA::SO3& a, const KELNA::SO3& b, float atol) {
    return all_close(a.R(), b.R(), atol);
  }
  static Eigen::Matrix<float, 3, 3> matrix(const KELNA::SO3& s) { return s.R(); }
  static void repr(std::ostream& out, const KELNA::SO3& s) { write_rows(out << "SO3(", s.R()); out << ')'; }
};

template <>
struct Members<KELNA::SE3> {
  static constexpr const char* name = "SE3";
  static constexpr std::size_t size = sizeof(float) * (16 + 9 + 3);
  static void write(const KELNA::SE3& p, char* out) {
    std::memcpy(out, p.T().data(), sizeof(float) * 16);
    std::memcpy(out + sizeof(float) * 16, p.R().data(), sizeof(float) * 9);
    std::memcpy(out + sizeof(float) * 25, p.t().data(), sizeof(float) * 3);
  }
  static KELNA::SE3 read(const char* in) {
    Eigen::Matrix<float, 4, 4> T;
    Eigen::Matrix<float, 3, 3> R;
    Eigen::Matrix<float, 3, 1> t;
    std::memcpy(T.data(), in, sizeof(float) * 16);
    std::memcpy(R.data(), in + sizeof(float) * 16, sizeof(float) * 9);
    std::memcpy(t.data(), in + sizeof(float) * 25, sizeof(float) * 3);
    // R and t first, then T as stored: a pose diverged through ref2T() comes back diverged.
    KELNA::SE3 pose(R, t);
    pose.ref2T() = T;
    return pose;
  }
  static bool equal(const KELNA::SE3& a, const KELNA::SE3& b) {
    return a.T() == b.T() && a.R() == b.R() && a.t() == b.t();
  }
  static bool close(const KELNA::SE3& a, const KELNA::SE3& b, float atol) {
    return all_close(a.T(), b.T(), atol) && all_close(a.R(), b.R(), atol) &&
           all_close(a.t(), b.t(), atol);
  }
  static Eigen::Matrix<float, 4, 4> matrix(const KELNA::SE3& p) { return p.T(); }
  static void repr(std::ostream& out, const KELNA::SE3& p) { write_rows(out << "SE3(", p.T()); out << ')'; }
};

template <>
struct Members<KELNA::S2> {
  static constexpr const char* name = "S2";
  static constexpr std::size_t size = sizeof(float) * 4;
  static void write(const KELNA::S2& s, char* out) {
    std::memcpy(out, s.vec.data(), sizeof(float) * 3);
    std::memcpy(out + sizeof(float) * 3, &s.length, sizeof(float));
  }
  static KELNA::S2 read(const char* in) {
    float length;
    std::memcpy(&length, in + sizeof(float) * 3, sizeof(float));
    KELNA::S2 s(length, 1.0f, 0.0f, 0.0f);
    std::memcpy(s.vec.data(), in, sizeof(float) * 3);
    return s;
  }
  static bool equal(const KELNA::S2& a, const KELNA::S2& b) {
    return a.vec == b.vec && a.length == b.length;
  }
  static bool close(const KELNA::S2& a, const KELNA::S2& b, float atol) {
    return all_close(a.vec, b.vec, atol) && std::abs(a.length - b.length) <= atol;
  }
  static void repr(std::ostream& out, const KELNA::S2& s) {
    out.precision(9);
    out << "S2(length=" << s.length << ", vec=(" << s.vec.x() << ", " << s.vec.y() << ", "
        << s.vec.z() << "))";
  }
};

template <typename Value>
std::string repr_text(const Value& v) {
  std::ostringstream text;
  Members<Value>::repr(text, v);
  return text.str();
}

// np.asarray(x, dtype) as numpy calls it; copy is accepted for numpy 2, and always a copy.
template <typename Matrix>
py::object as_array(const Matrix& m, const py::object& dtype) {
  py::object a = py::cast(m);
  return dtype.is_none() ? a : a.attr("astype")(dtype);
}

// Pickling for every protocol: pybind11's __getstate__/__setstate__ serve protocols 2 and later,
// and protocols 0 and 1 would reach a base class pybind11 cannot instantiate (the process
// aborts); this reduces every protocol to protocol 2's cls.__new__(cls), then __setstate__.
template <typename Class>
void bind_reduce(Class& cls) {
  cls.def(
      "__reduce_ex__",
      [](const py::object& self, int) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
      },
      py::arg("protocol"));
}

template <typename Value>
void bind_value_protocol(py::class_<Value>& cls) {
  using M = Members<Value>;
  // Lets `ndarray @ value` fail with a TypeError instead of numpy converting the value.
  cls.attr("__array_ufunc__") = py::none();
  cls.def(
         "__eq__",
         [](const Value& a, py::handle b) -> py::object {
           const Value* other = as<Value>(b);
           if (other == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           return py::bool_(M::equal(a, *other));
         },
         py::arg("other"), py::is_operator(), "Exact equality of every stored float (so -0.0 == 0.0, NaN != NaN).")
      .def(
          "isclose",
          [](const Value& a, py::handle b, Real<names::atol> atol) {
            return M::close(a, read_object<Value>(b, "other", M::name), atol.value);
          },
          py::arg("other"), py::arg("atol") = 1e-6f,
          "True when every stored float differs from other's by at most atol.")
      .def("__repr__", &repr_text<Value>)
      .def("__str__", &repr_text<Value>, "The repr: one line; print() writes the library's own text.")
      .def("__copy__", [](const Value& v) { return Value(v); })
      .def(
          "__deepcopy__", [](const Value& v, const py::dict&) { return Value(v); }, py::arg("memo"))
      .def(py::pickle(
          [](const Value& v) {
            std::string bytes(M::size, '\0');
            M::write(v, bytes.data());
            return py::make_tuple(py::bytes(bytes));
          },
          [](const py::tuple& state) {
            const std::string bytes = state[0].cast<std::string>();
            if (state.size() != 1 || bytes.size() != M::size) {
              throw py::value_error(std::string("not a pickled ") + M::name);
            }
            return M::read(bytes.data());
          }));
  bind_reduce(cls);
  cls.attr("__hash__") = py::none();
  if constexpr (!std::is_same_v<Value, KELNA::S2>) {
    cls.def(
        "__array__",
        [](const Value& v, const py::object& dtype, const py::object&) {
          return as_array(M::matrix(v), dtype);
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
        "The matrix (R of an SO3, T of an SE3), so that np.asarray works.");
  }
}

}  // namespace kelna_python
