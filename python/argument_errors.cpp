// pybind11 reports an argument that no overload accepts as "incompatible function arguments"
// (or NotImplemented, for operators) without saying which argument or why. The casters note
// each refusal here; two hooks put the name and the reason together:
// - each overload's impl is wrapped so that a cast can see which call it loads for, and so find
//   the parameter's name;
// - each function's dispatcher is wrapped so that, when the whole overload resolution failed,
//   the notes become one ValueError or TypeError.
// Both are installed by walking the finished module once; the bindings themselves stay plain.
#include "argument_errors.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "casters.hpp"

namespace kelna_python {
namespace {

namespace pyd = pybind11::detail;
using Impl = py::handle (*)(pyd::function_call&);

struct Refusal {
  std::size_t position;  // in the call's arguments
  std::string name;
  std::string expected;  // a shape; empty when the argument held no numbers
  std::string got;
};

// One Python call of a bound function, through all its overloads. pybind11's own casters (floats,
// kelna's classes) refuse silently; an overload that failed without a note got past every array
// argument before its failure, so notes on those arguments do not explain the call's failure.
struct Dispatch {
  std::vector<Refusal> refusals;
  std::size_t furthest_silent_failure = 0;
};

// One overload's attempt at loading the arguments.
struct Attempt {
  const pyd::function_call* call;
  std::size_t loaded_up_to;                  // one past the last array argument loaded
  std::size_t passed_over = std::size_t(-1);  // an array argument refused without a note
};

// Per thread; saved and restored around nested calls.
thread_local Dispatch current_dispatch;
thread_local Attempt* current_attempt = nullptr;

std::unordered_map<const pyd::function_record*, Impl>& original_impls() {
  static std::unordered_map<const pyd::function_record*, Impl> impls;
  return impls;
}
// pybind11's own dispatcher, which every bound function shares.
using Dispatcher = PyObject* (*)(PyObject*, PyObject*, PyObject*);
Dispatcher pybind11_dispatcher = nullptr;

// The first place the argument was handed to: an object passed twice, once accepted and once
// refused, is named by its first place.
std::size_t position_of(py::handle argument) {
  if (current_attempt == nullptr) return std::size_t(-1);
  const auto& args = current_attempt->call->args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].ptr() == argument.ptr()) return i;
  }
  return std::size_t(-1);
}

void note_refusal(py::handle argument, std::string expected, std::string got) {
  const std::size_t position = position_of(argument);
  std::string name = "argument";
  if (position != std::size_t(-1)) {
    const auto& records = current_attempt->call->func.args;
    if (position < records.size() && records[position].name) name = records[position].name;
  }
  current_dispatch.refusals.push_back({position, name, std::move(expected), std::move(got)});
}

py::handle impl_noting_its_call(pyd::function_call& call) {
  const bool converting = std::find(call.args_convert.begin(), call.args_convert.end(), true) !=
                          call.args_convert.end();
  const std::size_t first_argument = call.func.is_method ? 1 : 0;
  Attempt attempt{&call, first_argument};
  struct Restore {
    Attempt* previous;
    ~Restore() { current_attempt = previous; }
  } restore{std::exchange(current_attempt, &attempt)};
  const std::size_t notes_before = current_dispatch.refusals.size();
  const py::handle result = original_impls().at(&call.func)(call);
  if (result.ptr() == PYBIND11_TRY_NEXT_OVERLOAD && converting &&
      current_dispatch.refusals.size() == notes_before) {
    const std::size_t failure = attempt.passed_over != std::size_t(-1) ? attempt.passed_over
                                                                       : attempt.loaded_up_to;
    current_dispatch.furthest_silent_failure =
        std::max(current_dispatch.furthest_silent_failure, failure);
  }
  return result;
}

// "w must have shape (3,) or (N, 3), got (2,)": one clause per shape given, naming each
// argument that refused it with the shapes it would take.
std::string shape_message(const std::vector<Refusal>& shapes) {
  struct Clause {
    std::string got;
    std::vector<std::pair<std::string, std::string>> expected;  // (name, "(3,) or (N, 3)")
  };
  std::vector<Clause> clauses;
  for (const Refusal& r : shapes) {
    auto clause = std::find_if(clauses.begin(), clauses.end(),
                               [&](const Clause& c) { return c.got == r.got; });
    if (clause == clauses.end()) clause = clauses.insert(clauses.end(), Clause{r.got, {}});
    auto named = std::find_if(clause->expected.begin(), clause->expected.end(),
                              [&](const auto& e) { return e.first == r.name; });
    if (named == clause->expected.end()) {
      clause->expected.emplace_back(r.name, r.expected);
    } else if (named->second.find(r.expected) == std::string::npos) {
      named->second += " or " + r.expected;
    }
  }
  std::string text;
  for (const Clause& c : clauses) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      if (i > 0) text += " or ";
      text += c.expected[i].first + " must have shape " + c.expected[i].second;
    }
    text += ", got " + c.got;
  }
  return text;
}

PyObject* dispatch_naming_arguments(PyObject* self, PyObject* args, PyObject* kwargs) {
  const Dispatch outer = std::exchange(current_dispatch, Dispatch{});
  PyObject* result = pybind11_dispatcher(self, args, kwargs);
  const Dispatch done = std::exchange(current_dispatch, outer);
  std::vector<Refusal> shapes, types;
  for (const Refusal& r : done.refusals) {
    if (r.position < done.furthest_silent_failure) continue;
    (r.expected.empty() ? types : shapes).push_back(r);
  }

  const auto* record = static_cast<const pyd::function_record*>(
      PyCapsule_GetPointer(self, pyd::get_function_record_capsule_name()));
  const bool refused =
      record->is_operator
          ? result == Py_NotImplemented && !shapes.empty()
          : result == nullptr && (!shapes.empty() || !types.empty()) &&
                PyErr_ExceptionMatches(PyExc_TypeError);
  if (!refused) return result;
  Py_XDECREF(result);
  PyErr_Clear();
  if (!shapes.empty()) {
    PyErr_SetString(PyExc_ValueError, shape_message(shapes).c_str());
  } else {
    const Refusal& r = types.front();
    PyErr_SetString(PyExc_TypeError,
                    (r.name + " must be an array of integers or floats, got " + r.got).c_str());
  }
  return nullptr;
}

// An instance or a class of pybind11's: every pybind11 class derives from its one base.
// (pybind11's get_type_info would also cache, and never free, an entry for any foreign type.)
PyTypeObject* pybind11_instance_base() {
  return reinterpret_cast<PyTypeObject*>(pyd::get_internals().instance_base);
}

void hook_function(py::handle value) {
  const py::handle function = pyd::get_function(value);
  if (!function || !PyCFunction_Check(function.ptr())) return;
  PyObject* capsule = PyCFunction_GET_SELF(function.ptr());
  if (capsule == nullptr || !PyCapsule_CheckExact(capsule) ||
      !pyd::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(capsule))) {
    return;
  }
  auto* head = py::reinterpret_borrow<py::capsule>(capsule).get_pointer<pyd::function_record>();
  for (pyd::function_record* rec = head; rec != nullptr; rec = rec->next) {
    if (original_impls().emplace(rec, rec->impl).second) rec->impl = impl_noting_its_call;
  }
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml;
  const auto ours = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dispatch_naming_arguments));
  if (def->ml_meth == ours) return;
  pybind11_dispatcher = reinterpret_cast<Dispatcher>(reinterpret_cast<void (*)()>(def->ml_meth));
  def->ml_meth = ours;
}

void hook_namespace(py::handle owner) {
  // A class's __dict__ is a mappingproxy, not a dict.
  for (const py::handle item : owner.attr("__dict__").attr("items")()) {
    const py::object value = item[py::int_(1)];
    if (PyModule_Check(value.ptr())) {
      hook_namespace(value);
    } else if (PyType_Check(value.ptr())) {
      if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value.ptr()), pybind11_instance_base())) {
        hook_namespace(value);
      }
    } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      hook_function(value.attr("fget"));
      hook_function(value.attr("fset"));
    } else if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type)) {
      hook_function(value.attr("__func__"));
    } else {
      hook_function(value);
    }
  }
}

}  // namespace

std::string shape_text(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  if (a.ndim() == 1) text += ",";
  return text + ")";
}

void note_wrong_shape(py::handle argument, const std::string& expected, const std::string& got) {
  note_refusal(argument, expected, got);
}

void note_not_numbers(py::handle argument, const std::string& got) {
  note_refusal(argument, std::string(), got);
}

void note_loaded(py::handle argument) {
  const std::size_t position = position_of(argument);
  if (position != std::size_t(-1)) {
    current_attempt->loaded_up_to = std::max(current_attempt->loaded_up_to, position + 1);
  }
}

void note_passed_over(py::handle argument) {
  if (current_attempt != nullptr) current_attempt->passed_over = position_of(argument);
}

py::object numeric_array(py::handle argument, bool convert) {
  if (!convert) {
    if (py::isinstance<py::array_t<float>>(argument)) return py::reinterpret_borrow<py::array>(argument);
    return py::object();
  }
  // kelna's own objects convert to arrays (__array__), but an SO3 is no rotation vector.
  if (PyObject_TypeCheck(argument.ptr(), pybind11_instance_base())) {
    note_passed_over(argument);
    return py::object();
  }
  // Nor is a list of them (and numpy would warn about converting one).
  if ((PyList_Check(argument.ptr()) || PyTuple_Check(argument.ptr())) &&
      PySequence_Size(argument.ptr()) > 0 &&
      PyObject_TypeCheck(PySequence_Fast_GET_ITEM(argument.ptr(), 0), pybind11_instance_base())) {
    note_not_numbers(argument, std::string("a ") + Py_TYPE(argument.ptr())->tp_name + " of " +
                                   Py_TYPE(PySequence_Fast_GET_ITEM(argument.ptr(), 0))->tp_name);
    return py::object();
  }
  py::array a;
  if (py::isinstance<py::array>(argument)) {
    a = py::reinterpret_borrow<py::array>(argument);
  } else {
    PyObject* raw = pyd::npy_api::get().PyArray_FromAny_(argument.ptr(), nullptr, 0, 0, 0, nullptr);
    if (raw == nullptr) {
      PyErr_Clear();  // e.g. a ragged list
      note_not_numbers(argument, std::string("a ") + Py_TYPE(argument.ptr())->tp_name);
      return py::object();
    }
    a = py::reinterpret_steal<py::array>(raw);
  }
  const char kind = a.dtype().kind();
  if (kind == 'i' || kind == 'u' || kind == 'f') return a;
  std::string got = std::string("a ") + Py_TYPE(argument.ptr())->tp_name;
  got += (py::isinstance<py::array>(argument) ? " of dtype " : " read as dtype ");
  got += py::str(a.dtype()).cast<std::string>();
  note_not_numbers(argument, got);
  return py::object();
}

void name_refused_arguments(py::module_& m) { hook_namespace(m); }

}  // namespace kelna_python
