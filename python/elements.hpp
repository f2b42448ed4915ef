// SO3Array, SE3Array and S2Array (and the double SO3dArray, SE3dArray, S2dArray) hold many
// rotations, poses or sphere points in one C++ vector,
// as scipy's Rotation holds many rotations. Here: the loops that build them and the arrays of
// their results (all in C++, with the GIL released), and what every array class has (a sequence
// with numpy's indexing that behaves as a value).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "arguments.hpp"
#include "casters.hpp"
#include "kinds.hpp"
#include "values.hpp"

namespace kelna_python {

// Many rotations (E = SO3, SO3d), poses (SE3, SE3d) or sphere points (S2, S2d).
template <typename E>
struct ElementArray {
  std::vector<E> items;
  std::size_t size() const { return items.size(); }
};

template <typename E>
constexpr const char* element_name() {
  return Kind<E>::name;
}
template <typename E>
constexpr const char* array_name() {
  return Kind<E>::array;
}

template <typename T>
struct is_quaternion : std::false_type {};
template <typename S>
struct is_quaternion<Eigen::Quaternion<S>> : std::true_type {};

// n elements make(0), ..., make(n - 1), built with the GIL released.
template <typename E, typename Make>
ElementArray<E> build(std::size_t n, Make make) {
  ElementArray<E> out;
  out.items.reserve(n);
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) out.items.push_back(make(i));
  return out;
}

// An (n, Rows[, Cols]) array of value's scalar whose block i is value(i), filled with the GIL
// released.
template <int Rows, int Cols, typename Value,
          typename S = typename std::decay_t<decltype(std::declval<Value&>()(std::size_t(0)))>::Scalar>
py::array_t<S> stack_of(std::size_t n, Value value) {
  py::array_t<S> out = new_array<Rows, Cols, S>(static_cast<py::ssize_t>(n));
  S* data = out.mutable_data();
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) {
    MutableRowMajorBlock<Rows, Cols, S>(data + i * Rows * Cols) = value(i);
  }
  return out;
}

// An (n,) array whose element i is value(i).
template <typename T, typename Value>
py::array_t<T> scalars_of(std::size_t n, Value value) {
  py::array_t<T> out(static_cast<py::ssize_t>(n));
  T* data = out.mutable_data();
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) data[i] = value(i);
  return out;
}

// value(0), ..., value(n - 1) as the array kind of their type: an element array, an (n,) array
// of scalars, or a stack of matrices of their scalar (quaternions as (n, 4) coefficients).
template <typename Value>
py::object collect(std::size_t n, Value value) {
  using R = std::decay_t<decltype(value(std::size_t(0)))>;
  if constexpr (is_element<R>::value) {
    return py::cast(build<R>(n, value));
  } else if constexpr (std::is_arithmetic_v<R>) {
    return scalars_of<R>(n, value);
  } else if constexpr (is_quaternion<R>::value) {
    return stack_of<4, 1>(n, [&](std::size_t i) { return value(i).coeffs(); });
  } else {
    return stack_of<R::RowsAtCompileTime, R::ColsAtCompileTime>(n, value);
  }
}

// Runs change(i) for i < n with the GIL released.
template <typename Change>
void for_each_index(std::size_t n, Change change) {
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) change(i);
}

// Two operands combined element by element: the same length, or one of them a single element
// (or of length 1), which then meets every element of the other.
struct Pairing {
  std::size_t n;
  bool first_single, second_single;
  std::size_t first(std::size_t i) const { return first_single ? 0 : i; }
  std::size_t second(std::size_t i) const { return second_single ? 0 : i; }
};

// name is the second operand's: "other holds 39 elements, the array 40".
Pairing pair_lengths(std::size_t first, bool first_element, std::size_t second, bool second_element,
                     const char* name);

// The index as given, for the messages: "index -5 is out of range for 4 elements".
std::size_t checked_index(py::ssize_t i, std::size_t n);

// The positions an index selects among n: an int, a slice, an array of integers (negative ones
// count from the end) or a boolean mask of length n. sets whether it was a single int.
std::vector<std::size_t> selected(py::handle index, std::size_t n, bool* single);

// One line: every element when there are few, else the first two and the last.
template <typename E>
std::string array_repr(const ElementArray<E>& a) {
  const std::size_t n = a.size();
  std::ostringstream text;
  text << array_name<E>() << "([";
  for (std::size_t i = 0; i < n; ++i) {
    if (n > 4 && i == 2) {
      text << ", ...";
      i = n - 1;
    }
    Members<E>::repr(text << (i > 0 ? ", " : ""), a.items[i]);
  }
  text << ']';
  if (n > 4) text << ", len=" << n;
  text << ')';
  return text.str();
}

// The argument as elements, read in place: one E (single is set), an array of them, or a list
// or tuple of Es (copied).
template <typename E>
class ElementsArg {
 public:
  ElementsArg(py::handle h, const char* name) {
    if (const E* e = as<E>(h)) {
      data_ = e;
      size_ = 1;
      single_ = true;
    } else if (const ElementArray<E>* a = as<ElementArray<E>>(h)) {
      data_ = a->items.data();
      size_ = a->size();
    } else if (PyList_Check(h.ptr()) || PyTuple_Check(h.ptr())) {
      const auto items = py::reinterpret_borrow<py::sequence>(h);
      owned_.reserve(items.size());
      for (const py::handle item : items) {
        const E* e = as<E>(item);
        if (e == nullptr) {
          throw py::type_error(std::string(name) + " must hold only kelna." + element_name<E>() +
                               ", got " + type_text(item) + " among them");
        }
        owned_.push_back(*e);
      }
      data_ = owned_.data();
      size_ = owned_.size();
    } else {
      throw py::type_error(std::string(name) + " must be a kelna." + element_name<E>() + " or " +
                           array_name<E>() + ", got " + type_text(h));
    }
  }
  ElementsArg(const ElementsArg&) = delete;
  ElementsArg& operator=(const ElementsArg&) = delete;

  bool single() const { return single_; }
  std::size_t size() const { return size_; }
  const E& operator[](std::size_t i) const { return data_[i]; }
  const E* data() const { return data_; }

 private:
  std::vector<E> owned_;
  const E* data_ = nullptr;  // into the Python object given, which outlives the call, or owned_
  std::size_t size_ = 0;
  bool single_ = false;
};

// What every array has: a sequence of elements with numpy's indexing, that behaves as a value.
// Iteration is Python's over __getitem__, which stops at the IndexError past the end
// (pybind11's make_iterator would register a class on first use that is never freed).
template <typename E>
void bind_array_protocol(py::class_<ElementArray<E>>& cls) {
  using A = ElementArray<E>;
  using M = Members<E>;
  cls.attr("__array_ufunc__") = py::none();
  cls.def("__len__", &A::size)
      .def(
          "__getitem__",
          [](const A& a, py::handle index) -> py::object {
            bool single = false;
            const std::vector<std::size_t> at = selected(index, a.size(), &single);
            if (single) return py::cast(a.items[at[0]]);
            return py::cast(build<E>(at.size(), [&](std::size_t i) { return a.items[at[i]]; }));
          },
          py::arg("index"),
          "An element for an int; an array for a slice, an array of integers or a boolean mask.")
      .def(
          "__setitem__",
          [](A& a, py::handle index, py::handle value) {
            bool single = false;
            const std::vector<std::size_t> at = selected(index, a.size(), &single);
            const ElementsArg<E> values(value, "value");
            const bool one = values.single();
            if (!one && !single && values.size() != at.size()) {
              throw py::value_error("value holds " + std::to_string(values.size()) +
                                    " elements, the index selects " + std::to_string(at.size()));
            }
            if (single && !one) throw py::type_error(std::string("value must be a kelna.") + element_name<E>() +
                                                     " for an int index, got " + type_text(value));
            std::vector<E> copies(values.data(), values.data() + values.size());  // value may be a itself
            for (std::size_t i = 0; i < at.size(); ++i) a.items[at[i]] = copies[one ? 0 : i];
          },
          py::arg("index"), py::arg("value"),
          "Replaces the selected elements by value: one element, or as many as are selected.")
      .def(
          "__eq__",
          [](const A& a, py::handle other) -> py::object {
            const A* other_array = as<A>(other);
            if (other_array == nullptr) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const A& b = *other_array;
            return py::bool_(a.size() == b.size() &&
                             std::equal(a.items.begin(), a.items.end(), b.items.begin(), M::equal));
          },
          py::arg("other"), py::is_operator(), "Same length and every element equal, exactly.")
      .def(
          "isclose",
          [](const A& a, py::handle other, Real<names::atol, Scalar<E>> tolerance) {
            const Scalar<E> atol = tolerance.value;
            const ElementsArg<E> b(other, "other");
            const Pairing p = pair_lengths(a.size(), false, b.size(), b.single(), "other");
            return scalars_of<bool>(p.n, [&](std::size_t i) {
              return M::close(a.items[p.first(i)], b[p.second(i)], atol);
            });
          },
          py::arg("other"), py::arg("atol") = default_atol<Scalar<E>>(),
          "Per element: every stored number within atol of other's (an array or one element), "
          "shape (N,).")
      .def("__repr__", &array_repr<E>)
      .def("__copy__", [](const A& a) { return A(a); })
      .def(
          "__deepcopy__", [](const A& a, const py::dict&) { return A(a); }, py::arg("memo"))
      .def(py::pickle(
          [](const A& a) {
            std::string bytes(M::size * a.size(), '\0');
            for (std::size_t i = 0; i < a.size(); ++i) M::write(a.items[i], &bytes[i * M::size]);
            return py::make_tuple(py::bytes(bytes));
          },
          [](const py::tuple& state) {
            const std::string bytes = state[0].cast<std::string>();
            if (state.size() != 1 || bytes.size() % M::size != 0) {
              throw py::value_error(std::string("not a pickled ") + array_name<E>());
            }
            return build<E>(bytes.size() / M::size,
                            [&](std::size_t i) { return M::read(&bytes[i * M::size]); });
          }));
  bind_reduce(cls);
  cls.attr("__hash__") = py::none();
  cls.def_static(
      "concatenate",
      [](const py::sequence& arrays) {
        A out;
        for (const py::handle part : arrays) {
          const ElementsArg<E> items(part, "arrays");
          out.items.insert(out.items.end(), items.data(), items.data() + items.size());
        }
        return out;
      },
      py::arg("arrays"), "One array of the elements of every array (or element) given, in order.");
  if constexpr (Kind<E>::shape != Shape::sphere) {
    cls.def(
        "__array__",
        [](const A& a, const py::object& dtype, const py::object&) {
          constexpr int size = decltype(M::matrix(a.items[0]))::RowsAtCompileTime;
          py::object out = stack_of<size, size>(a.size(), [&](std::size_t i) { return M::matrix(a.items[i]); });
          return dtype.is_none() ? out : out.attr("astype")(dtype);
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
        "The matrices (R of each rotation, T of each pose), shape (N, 3, 3) or (N, 4, 4).");
  }
}

}  // namespace kelna_python
