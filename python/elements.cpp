/*
 * Works out which positions the array bindings visit before a loop starts. pair_lengths decides
 * how two operands meet and returns a Pairing whose first and second map the loop counter to each
 * side. selected turns a Python index into a list of positions and sends each integer through
 * checked_index, so negative ones arrive already resolved. Unusable lengths and indices are raised
 * here as Python exceptions, and selected works on Python objects, so it needs the GIL.
 */
#include "elements.hpp"

#include <string>
#include <vector>

namespace kelna_python {

Pairing pair_lengths(std::size_t first, bool first_element, std::size_t second, bool second_element,
                     const char* name) {
  // Length 1 stretches to any other length, even 0, which gives an empty result. 1 against 1 sets
  // neither flag and stays a plain pair with n = 1.
  const bool first_single = first_element || (first == 1 && second != 1);
  const bool second_single = second_element || (second == 1 && first != 1);
  if (!first_single && !second_single && first != second) {
    throw py::value_error(std::string(name) + " holds " + std::to_string(second) + " elements, the array " +
                          std::to_string(first));
  }
  const std::size_t n = first_single && second_single ? 1 : first_single ? second : first;
  return {n, first_single, second_single};
}

std::size_t checked_index(py::ssize_t given, std::size_t n) {
  const auto size = static_cast<py::ssize_t>(n);
  // With 4 elements, -1 becomes 3, while -5 becomes -1 and is refused; the message quotes the
  // index as given.
  const py::ssize_t i = given < 0 ? given + size : given;
  if (i < 0 || i >= size) {
    throw py::index_error("index " + std::to_string(given) + " is out of range for " + std::to_string(n) +
                          " elements");
  }
  return static_cast<std::size_t>(i);
}

std::vector<std::size_t> selected(py::handle index, std::size_t n, bool* single) {
  *single = false;
  std::vector<std::size_t> at;
  if (PySlice_Check(index.ptr())) {
    py::ssize_t start = 0, stop = 0, step = 0, length = 0;
    if (!py::reinterpret_borrow<py::slice>(index).compute(static_cast<py::ssize_t>(n), &start, &stop, &step,
                                                         &length)) {
      throw py::error_already_set();
    }
    at.reserve(static_cast<std::size_t>(length));
    // Signed arithmetic, as step may be negative: [::-1] over 4 elements gives start 3, step -1
    // and positions 3, 2, 1, 0.
    for (py::ssize_t i = 0; i < length; ++i) at.push_back(static_cast<std::size_t>(start + i * step));
    return at;
  }
  // An int or numpy integer (a bool is an int to Python, but numpy reads it as a mask).
  if (!PyBool_Check(index.ptr()) && PyIndex_Check(index.ptr()) && !py::isinstance<py::array>(index)) {
    const py::ssize_t i = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    // -1 is a valid index as well as the error marker, so only a pending Python error tells them
    // apart.
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    *single = true;
    at.push_back(checked_index(i, n));
    return at;
  }
  const char* refused = "index must be an int, a slice, a 1-D array of integers or a boolean mask, got ";
  if (!py::isinstance<py::array>(index) && !PyList_Check(index.ptr()) && !PyTuple_Check(index.ptr())) {
    throw py::type_error(refused + type_text(index));
  }
  const py::array a = py::array::ensure(index);
  if (!a) throw py::error_already_set();
  const char kind = a.dtype().kind();
  // An empty list reads as float64: it selects nothing.
  if (a.ndim() != 1 || !(kind == 'b' || kind == 'i' || kind == 'u' || (kind == 'f' && a.size() == 0))) {
    throw py::type_error(refused + type_text(index) + " of shape " + shape_text(a) + " and dtype " +
                         py::str(a.dtype()).cast<std::string>());
  }
  if (kind == 'b') {
    if (static_cast<std::size_t>(a.shape(0)) != n) {
      throw py::index_error("a boolean mask must have " + std::to_string(n) + " elements, got " +
                            std::to_string(a.shape(0)));
    }
    const auto mask = py::array_t<bool, py::array::forcecast>::ensure(a);
    for (std::size_t i = 0; i < n; ++i) {
      if (mask.at(static_cast<py::ssize_t>(i))) at.push_back(i);
    }
    return at;
  }
  const auto ints = py::array_t<py::ssize_t, py::array::forcecast>::ensure(a);
  if (!ints) throw py::error_already_set();
  at.reserve(static_cast<std::size_t>(ints.size()));
  for (py::ssize_t k = 0; k < ints.size(); ++k) at.push_back(checked_index(ints.at(k), n));
  return at;
}

}  // namespace kelna_python
