#include "arguments.hpp"

#include <string>

namespace kelna_python {

namespace pyd = pybind11::detail;

std::string shape_text(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  if (a.ndim() == 1) text += ",";
  return text + ")";
}

bool is_kelna_object(py::handle h) {
  // Every pybind11 class derives from its one instance base (and kelna registers no other
  // pybind11 module's classes here).
  return PyObject_TypeCheck(h.ptr(), reinterpret_cast<PyTypeObject*>(pyd::get_internals().instance_base));
}

namespace {

// kelna's classes by the name users import them under (tp_name is "kelna._kelna.SO3").
std::string type_name(py::handle h) {
  const std::string name = Py_TYPE(h.ptr())->tp_name;
  if (!is_kelna_object(h)) return name;
  return "kelna." + name.substr(name.rfind('.') + 1);
}

bool is_list_or_tuple(py::handle h) { return PyList_Check(h.ptr()) || PyTuple_Check(h.ptr()); }

[[noreturn]] void refuse_type(const char* name, const std::string& got) {
  throw py::type_error(std::string(name) + " must be an array of integers or floats, got " + got);
}

}  // namespace

std::string type_text(py::handle h) {
  std::string text = "a " + type_name(h);
  if (is_list_or_tuple(h) && PySequence_Fast_GET_SIZE(h.ptr()) > 0) {
    const py::handle first = PySequence_Fast_GET_ITEM(h.ptr(), 0);
    if (is_kelna_object(first)) text += " of " + type_name(first);
  }
  return text;
}

py::array numbers(py::handle h, const char* name) {
  // kelna's own objects convert to arrays (__array__), but an SO3 is no rotation vector; nor is
  // a list of them (and numpy would warn about converting one).
  if (is_kelna_object(h) ||
      (is_list_or_tuple(h) && PySequence_Fast_GET_SIZE(h.ptr()) > 0 &&
       is_kelna_object(PySequence_Fast_GET_ITEM(h.ptr(), 0)))) {
    refuse_type(name, type_text(h));
  }
  py::array a;
  const bool given_array = py::isinstance<py::array>(h);
  if (given_array) {
    a = py::reinterpret_borrow<py::array>(h);
  } else {
    PyObject* raw = pyd::npy_api::get().PyArray_FromAny_(h.ptr(), nullptr, 0, 0, 0, nullptr);
    if (raw == nullptr) {
      // A ragged list is no array; anything else (an exception of the argument's own
      // __array__, KeyboardInterrupt, MemoryError) is the caller's and propagates as it is.
      if (!is_list_or_tuple(h) ||
          !(PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError))) {
        throw py::error_already_set();
      }
      PyErr_Clear();
      refuse_type(name, type_text(h));
    }
    a = py::reinterpret_steal<py::array>(raw);
  }
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    std::string got = type_text(h) + (given_array ? " of dtype " : " read as dtype ");
    refuse_type(name, got + py::str(a.dtype()).cast<std::string>());
  }
  return a;
}

void refuse_shape(std::initializer_list<Expected> expected, const py::array& got) {
  std::string text;
  for (const Expected& e : expected) {
    if (!text.empty()) text += " or ";
    text += std::string(e.name) + " must have shape " + e.shapes;
  }
  throw py::value_error(text + ", got " + shape_text(got));
}

double read_double(py::handle h, const char* name) {
  if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
  // A bool is no number here, nor an array of more than one element (numpy's __float__ takes
  // those of size 1).
  const bool refused = PyBool_Check(h.ptr()) || is_kelna_object(h) ||
                       (py::isinstance<py::array>(h) && py::reinterpret_borrow<py::array>(h).ndim() > 0);
  if (!refused && (PyNumber_Check(h.ptr()) != 0)) {
    const double value = PyFloat_AsDouble(h.ptr());
    if (!(value == -1.0 && PyErr_Occurred())) return value;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
  }
  throw py::type_error(std::string(name) + " must be a real number, got " + type_text(h));
}

bool read_bool(py::handle h, const char* name) {
  if (h.ptr() == Py_True) return true;
  if (h.ptr() == Py_False) return false;
  const std::string type = Py_TYPE(h.ptr())->tp_name;
  if (type == "numpy.bool_" || type == "numpy.bool") return PyObject_IsTrue(h.ptr()) == 1;
  throw py::type_error(std::string(name) + " must be a bool, got " + type_text(h));
}

std::string read_text(py::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) throw py::type_error(std::string(name) + " must be a str, got " + type_text(h));
  return h.cast<std::string>();
}

long long read_int(py::handle h, const char* name) {
  if (!PyBool_Check(h.ptr()) && PyIndex_Check(h.ptr()) && !py::isinstance<py::array>(h)) {
    const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!i) throw py::error_already_set();
    const long long value = PyLong_AsLongLong(i.ptr());
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
  }
  throw py::type_error(std::string(name) + " must be an int, got " + type_text(h));
}

}  // namespace kelna_python
