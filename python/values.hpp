// What makes the groups and sphere points behave as values in Python: exact equality of the
// stored members, no hash (they are mutable), isclose with a tolerance, np.asarray, a one-line
// repr, pickling and copies that keep every bit, a pose diverged through ref2T() included.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "casters.hpp"
#include "kinds.hpp"

namespace kelna_python {

// max_digits10 significant digits tell every two values of the scalar apart.
template <typename Derived>
void write_rows(std::ostream& out, const Eigen::MatrixBase<Derived>& m) {
  out.precision(std::numeric_limits<typename Derived::Scalar>::max_digits10);
  out << '[';
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    out << (r > 0 ? ", [" : "[");
    for (Eigen::Index c = 0; c < m.cols(); ++c) out << (c > 0 ? ", " : "") << m(r, c);
    out << ']';
  }
  out << ']';
}

template <typename Derived>
bool all_close(const Eigen::MatrixBase<Derived>& a, const Eigen::MatrixBase<Derived>& b,
               typename Derived::Scalar atol) {
  return ((a - b).cwiseAbs().array() <= atol).all();  // false on NaN
}

// Each value's stored members, as raw bytes for pickling: R; T, R and t; vec and length.
template <typename Value, Shape = Kind<Value>::shape>
struct Members;

template <typename G>
struct Members<G, Shape::rotation> {
  using S = Scalar<G>;
  static constexpr std::size_t size = sizeof(S) * 9;
  static void write(const G& s, char* out) { std::memcpy(out, s.R().data(), size); }
  static G read(const char* in) {
    Fixed<S, 3, 3> R;
    std::memcpy(R.data(), in, size);
    return G(R);
  }
  static bool equal(const G& a, const G& b) { return a.R() == b.R(); }
  static bool close(const G& a, const G& b, S atol) { return all_close(a.R(), b.R(), atol); }
  static Fixed<S, 3, 3> matrix(const G& s) { return s.R(); }
  static void repr(std::ostream& out, const G& s) {
    write_rows(out << Kind<G>::name << '(', s.R());
    out << ')';
  }
};

template <typename P>
struct Members<P, Shape::pose> {
  using S = Scalar<P>;
  // The pose's own fields in its own order, without the padding.
  using Layout = KELNA::detail::PoseLayout<P>;
  static constexpr std::size_t size = sizeof(S) * Layout::kFields;
  static void write(const P& p, char* out) {
    std::memcpy(out + sizeof(S) * Layout::kT, p.T().data(), sizeof(S) * 16);
    std::memcpy(out + sizeof(S) * Layout::kR, p.R().data(), sizeof(S) * 9);
    std::memcpy(out + sizeof(S) * Layout::kTranslation, p.t().data(), sizeof(S) * 3);
  }
  static P read(const char* in) {
    Fixed<S, 4, 4> T;
    Fixed<S, 3, 3> R;
    Fixed<S, 3> t;
    std::memcpy(T.data(), in + sizeof(S) * Layout::kT, sizeof(S) * 16);
    std::memcpy(R.data(), in + sizeof(S) * Layout::kR, sizeof(S) * 9);
    std::memcpy(t.data(), in + sizeof(S) * Layout::kTranslation, sizeof(S) * 3);
    // R and t first, then T as stored: a pose diverged through ref2T() comes back diverged.
    P pose(R, t);
    pose.ref2T() = T;
    return pose;
  }
  static bool equal(const P& a, const P& b) { return a.T() == b.T() && a.R() == b.R() && a.t() == b.t(); }
  static bool close(const P& a, const P& b, S atol) {
    return all_close(a.T(), b.T(), atol) && all_close(a.R(), b.R(), atol) && all_close(a.t(), b.t(), atol);
  }
  static Fixed<S, 4, 4> matrix(const P& p) { return p.T(); }
  static void repr(std::ostream& out, const P& p) {
    write_rows(out << Kind<P>::name << '(', p.T());
    out << ')';
  }
};

template <typename V>
struct Members<V, Shape::sphere> {
  using S = Scalar<V>;
  static constexpr std::size_t size = sizeof(S) * 4;
  static void write(const V& s, char* out) {
    std::memcpy(out, s.vec.data(), sizeof(S) * 3);
    std::memcpy(out + sizeof(S) * 3, &s.length, sizeof(S));
  }
  static V read(const char* in) {
    S length;
    std::memcpy(&length, in + sizeof(S) * 3, sizeof(S));
    V s(length, S(1), S(0), S(0));
    std::memcpy(s.vec.data(), in, sizeof(S) * 3);
    return s;
  }
  static bool equal(const V& a, const V& b) { return a.vec == b.vec && a.length == b.length; }
  static bool close(const V& a, const V& b, S atol) {
    return all_close(a.vec, b.vec, atol) && std::abs(a.length - b.length) <= atol;
  }
  static void repr(std::ostream& out, const V& s) {
    out.precision(std::numeric_limits<S>::max_digits10);
    out << Kind<V>::name << "(length=" << s.length << ", vec=(" << s.vec.x() << ", " << s.vec.y() << ", "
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
  using S = Scalar<Value>;
  // Lets `ndarray @ value` fail with a TypeError instead of numpy converting the value.
  cls.attr("__array_ufunc__") = py::none();
  cls.def(
         "__eq__",
         [](const Value& a, py::handle b) -> py::object {
           const Value* other = as<Value>(b);
           if (other == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           return py::bool_(M::equal(a, *other));
         },
         py::arg("other"), py::is_operator(), "Exact equality of every stored number (so -0.0 == 0.0, NaN != NaN).")
      .def(
          "isclose",
          [](const Value& a, py::handle b, Real<names::atol, S> atol) {
            return M::close(a, read_object<Value>(b, "other", Kind<Value>::name), atol.value);
          },
          py::arg("other"), py::arg("atol") = default_atol<S>(),
          "True when every stored number differs from other's by at most atol.")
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
              throw py::value_error(std::string("not a pickled ") + Kind<Value>::name);
            }
            return M::read(bytes.data());
          }));
  bind_reduce(cls);
  cls.attr("__hash__") = py::none();
  if constexpr (Kind<Value>::shape != Shape::sphere) {
    cls.def(
        "__array__",
        [](const Value& v, const py::object& dtype, const py::object&) {
          return as_array(M::matrix(v), dtype);
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
        "The matrix (R of a rotation, T of a pose), so that np.asarray works.");
  }
}

}  // namespace kelna_python
