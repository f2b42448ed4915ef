// SO3Array, SE3Array and S2Array: many rotations, poses or sphere points in one C++ vector, as
// scipy's Rotation holds many rotations, and the stack overloads of the single classes. Every
// loop runs here in C++ with the GIL released; Python never iterates.
#include "arrays.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "casters.hpp"
#include "kelna/batch.hpp"
#include "values.hpp"

namespace kelna_python {

// A list or tuple whose every item is an E.
template <typename E>
struct Elements {
  // A type of its own, so that the caster below applies to it alone and not to other
  // std::vector<E> parameters. It only carries constructor arguments from Python; the items are
  // then copied into an ElementArray.
  std::vector<E> items;
};

// Many rotations (E = SO3), poses (E = SE3) or sphere points (E = S2).
template <typename E>
struct ElementArray {
  // The elements lie next to each other, which the batch functions rely on when they take
  // items.data() and a count. No method bound here changes the length after construction: elements
  // are assigned or updated in place, and slices and products are new arrays.
  std::vector<E> items;
};

}  // namespace kelna_python

namespace pybind11 {
namespace detail {

// A specialisation has to be visible before the first binding that takes an Elements<E>, so it
// stands ahead of all the bind functions. Each item must already be a bound E; numbers and nested
// lists are refused and left to other overloads.
template <typename E>
struct type_caster<kelna_python::Elements<E>> {
  // The macro declares the member value that load fills, and the text that signatures show. They
  // say list[...], though load takes a tuple as well.
  PYBIND11_TYPE_CASTER(kelna_python::Elements<E>,
                       const_name("list[") + make_caster<E>::name + const_name("]"));

  // The convert flag is ignored, so a list of elements matches already in pybind11's first pass,
  // the one without conversions. An empty list passes too and gives an array of length 0.
  bool load(handle src, bool) {
    // Strings, numpy arrays and generators stop here. Returning false raises nothing; pybind11
    // goes on to the next overload.
    if (!PyList_Check(src.ptr()) && !PyTuple_Check(src.ptr())) return false;
    const auto items = reinterpret_borrow<sequence>(src);
    value.items.clear();
    value.items.reserve(items.size());
    for (const handle item : items) {
      // One foreign item refuses the whole list, so a nested list of floats can still reach the
      // constructors that take stacks. Testing first also keeps the cast below from throwing, for
      // instance on None. Items already copied do no harm, as value is not used after a refusal.
      if (!isinstance<E>(item)) return false;
      // The cast gives a reference to the C++ object inside the Python one, and push_back copies
      // it. Later changes to the list or its elements do not reach the array.
      value.items.push_back(item.cast<const E&>());
    }
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

namespace kelna_python {
namespace {

using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using SO3Array = ElementArray<SO3>;
using SE3Array = ElementArray<SE3>;
using S2Array = ElementArray<S2>;

// Declared without a general definition, so using an element type that has no specialisation fails
// at link time instead of giving a wrong name. The name appears in the repr and in the unpickling
// error.
template <typename E>
const char* array_name();
template <>
const char* array_name<SO3>() {
  return "SO3Array";
}
template <>
const char* array_name<SE3>() {
  return "SE3Array";
}
template <>
const char* array_name<S2>() {
  return "S2Array";
}

// n elements make(0), ..., make(n - 1), built with the GIL released.
template <typename E, typename Make>
ElementArray<E> build(std::size_t n, Make make) {
  // out is declared before release, so release is destroyed first and the GIL is held again before
  // the result goes back to pybind11, also when make throws. make runs without the GIL and must
  // therefore not touch Python objects.
  ElementArray<E> out;
  out.items.reserve(n);
  py::gil_scoped_release release;
  // The push_back into reserved space means that E needs no default constructor and that no
  // element is moved while the array grows.
  for (std::size_t i = 0; i < n; ++i) out.items.push_back(make(i));
  return out;
}

// An (n, Rows[, Cols]) float32 array whose block i is value(i), filled with the GIL released.
template <int Rows, int Cols, typename Value>
py::array_t<float> stack_of(std::size_t n, Value value) {
  // Creating the array and taking its data pointer need the GIL, so both come before the release.
  // The loop then works on plain floats only, and value must not use Python either.
  py::array_t<float> out = new_array<Rows, Cols>(static_cast<py::ssize_t>(n));
  float* data = out.mutable_data();
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) {
    // Each block takes Rows * Cols floats: for a 3 by 2 result, block 2 starts at float 12. The
    // map writes row by row, as numpy's default layout reads, whatever the storage order of the
    // matrix that value returns.
    MutableRowMajorBlock<Rows, Cols>(data + i * Rows * Cols) = value(i);
  }
  return out;
}

// An (n,) array whose element i is value(i).
template <typename T, typename Value>
py::array_t<T> scalars_of(std::size_t n, Value value) {
  // The element type T sets the dtype of the result: bool for isclose, float32 for headings and
  // lengths. As in stack_of, allocation comes before the GIL is released.
  py::array_t<T> out(static_cast<py::ssize_t>(n));
  T* data = out.mutable_data();
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) data[i] = value(i);
  return out;
}

// Runs change(i) for i < n with the GIL released.
template <typename Change>
void for_each_index(std::size_t n, Change change) {
  // The changes are made in place, so if change throws at element i, the elements before i keep
  // their new values. Callers check lengths first, so that a mismatch is reported before anything
  // is modified.
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < n; ++i) change(i);
}

// Two arrays combined element by element must have the same length.
void require_length(std::size_t n, std::size_t given, const char* name) {
  // There is no broadcasting: a length of 1 against 3 is refused like any other mismatch, and a
  // single operand has overloads of its own. For name "other", given 2 and n 3, the message reads
  // "other holds 2 elements, the array 3". Two empty arrays match.
  if (given != n) {
    throw py::value_error(std::string(name) + " holds " + std::to_string(given) +
                          " elements, the array " + std::to_string(n));
  }
}

// Maps a Python index to a vector position: with n = 3, -1 becomes 2 and 0 stays 0, while 3 and -4
// raise IndexError. That error is also what ends a Python for loop over the array. With n = 0
// every index is refused.
std::size_t checked_index(py::ssize_t i, std::size_t n) {
  // The comparison is made in signed numbers; against an unsigned n, a negative i would turn into
  // a huge value.
  const auto size = static_cast<py::ssize_t>(n);
  if (i < 0) i += size;
  if (i < 0 || i >= size) {
    throw py::index_error("index " + std::to_string(i) + " is out of range for " +
                          std::to_string(n) + " elements");
  }
  return static_cast<std::size_t>(i);
}

// One line: every element when there are few, else the first two and the last.
template <typename E>
std::string array_repr(const ElementArray<E>& a) {
  const std::size_t n = a.items.size();
  std::ostringstream text;
  text << array_name<E>() << "([";
  for (std::size_t i = 0; i < n; ++i) {
    // Reached only for five or more elements. With n = 5 the loop prints elements 0 and 1, then
    // the dots, then jumps to i = 4, prints it and ends, giving three elements and len=5. With n =
    // 4 all four are printed.
    if (n > 4 && i == 2) {
      text << ", ...";
      i = n - 1;
    }
    // The separator is written first, and the same stream is then handed on to append the element.
    // After the jump above, i is n - 1, so the last element gets its comma as well.
    Members<E>::repr(text << (i > 0 ? ", " : ""), a.items[i]);
  }
  text << ']';
  if (n > 4) text << ", len=" << n;
  text << ')';
  return text.str();
}

// What every array has: a sequence of elements that behaves as a value. Iteration is Python's
// over __getitem__, which stops at the IndexError past the end (pybind11's make_iterator would
// register a class on first use that is never freed).
template <typename E>
void bind_array_protocol(py::class_<ElementArray<E>>& cls) {
  using A = ElementArray<E>;
  using M = Members<E>;
  // None makes numpy's own operators return NotImplemented for this operand. Python then tries
  // this class's reflected method, where numpy would otherwise treat the object as an array or a
  // scalar.
  cls.attr("__array_ufunc__") = py::none();
  // These constructors are registered before the ones bind_so3_array, bind_se3_array and
  // bind_s2_array add, and pybind11 tries overloads in that order. An empty list is therefore
  // taken as a list of no elements and never reaches the stack constructors.
  cls.def(py::init<const A&>(), py::arg("other"), "A copy of other.")
      .def(py::init([](const Elements<E>& elements) { return A{elements.items}; }),
           py::arg("elements"), "The elements of a list or tuple, copied.")
      .def("__len__", [](const A& a) { return a.items.size(); })
      .def(
          "__getitem__",
          [](const A& a, py::ssize_t i) { return a.items[checked_index(i, a.items.size())]; },
          py::arg("index"))
      .def(
          "__getitem__",
          [](const A& a, const py::slice& slice) {
            // compute resolves missing, negative and out-of-range bounds against the current
            // length. It returns false with a Python error already set, for example for a step of
            // 0, and that error is passed on as it is.
            py::ssize_t start = 0, stop = 0, step = 0, length = 0;
            if (!slice.compute(static_cast<py::ssize_t>(a.items.size()), &start, &stop, &step, &length)) {
              throw py::error_already_set();
            }
            // The slice is a copy, not a view, so writing to it leaves this array alone. The index
            // is computed in signed arithmetic because step may be negative: a[::-1] on three
            // elements has start 2, step -1 and length 3 and reads elements 2, 1, 0.
            return build<E>(static_cast<std::size_t>(length),
                            [&](std::size_t i) { return a.items[start + static_cast<py::ssize_t>(i) * step]; });
          },
          py::arg("index"))
      .def(
          "__setitem__",
          [](A& a, py::ssize_t i, const E& e) { a.items[checked_index(i, a.items.size())] = e; },
          py::arg("index"), py::arg("value"))
      .def(
          "__eq__",
          [](const A& a, const A& b) {
            // The lengths must be compared first: this form of std::equal reads as many elements
            // from b as a holds and would run past the end of a shorter b. Arrays of different
            // lengths are unequal, not an error, unlike in isclose.
            return a.items.size() == b.items.size() &&
                   std::equal(a.items.begin(), a.items.end(), b.items.begin(), M::equal);
          },
          py::is_operator(), "Same length and every element equal, exactly.")
      .def(
          "isclose",
          [](const A& a, const A& b, float atol) {
            // A different length raises ValueError here instead of giving False, since there would
            // be no element to pair with.
            require_length(a.items.size(), b.items.size(), "other");
            return scalars_of<bool>(a.items.size(), [&](std::size_t i) {
              return M::close(a.items[i], b.items[i], atol);
            });
          },
          py::arg("other"), py::arg("atol") = 1e-6f,
          "Per element: every stored float within atol of other's, shape (N,).")
      .def(
          "isclose",
          [](const A& a, const E& b, float atol) {
            // The single element is compared with each element of the array, so an empty array
            // gives an empty result.
            return scalars_of<bool>(a.items.size(), [&](std::size_t i) { return M::close(a.items[i], b, atol); });
          },
          py::arg("other"), py::arg("atol") = 1e-6f,
          "Per element: every stored float within atol of other's, shape (N,).")
      .def("__repr__", &array_repr<E>)
      .def("__copy__", [](const A& a) { return A(a); })
      .def(
          "__deepcopy__", [](const A& a, const py::dict&) { return A(a); }, py::arg("memo"))
      .def(py::pickle(
          [](const A& a) {
            // The string gets its full size first, and each element is written into its own slot
            // of M::size bytes, element i at offset i * M::size. An empty array pickles to an
            // empty string.
            std::string bytes(M::size * a.items.size(), '\0');
            for (std::size_t i = 0; i < a.items.size(); ++i) M::write(a.items[i], &bytes[i * M::size]);
            return py::make_tuple(py::bytes(bytes));
          },
          [](const py::tuple& state) {
            const std::string bytes = state[0].cast<std::string>();
            if (state.size() != 1 || bytes.size() % M::size != 0) {
              throw py::value_error(std::string("not a pickled ") + array_name<E>());
            }
            // Reads the slots in the layout the saving side wrote, so Members<E>'s write and read
            // must stay in step. The bytes were copied into a std::string, which can be read
            // without the GIL. An empty string gives back an empty array.
            return build<E>(bytes.size() / M::size,
                            [&](std::size_t i) { return M::read(&bytes[i * M::size]); });
          }));
  bind_reduce(cls);
  // Elements can be assigned and updated in place while equality looks at their contents, so a
  // hash taken earlier would go stale. None makes the array unhashable, as a list is.
  cls.attr("__hash__") = py::none();
  // Discarded at compile time for S2, so Members<S2> needs no matrix function for this block.
  if constexpr (!std::is_same_v<E, S2>) {
    cls.def(
        "__array__",
        [](const A& a, const py::object& dtype, const py::object&) {
          // decltype does not evaluate its operand, so items[0] is never read and an empty array
          // is fine: it gives shape (0, 3, 3) or (0, 4, 4).
          constexpr int size = decltype(M::matrix(a.items[0]))::RowsAtCompileTime;
          py::object out = stack_of<size, size>(a.items.size(), [&](std::size_t i) { return M::matrix(a.items[i]); });
          // The stack is always built as float32; another dtype is reached by converting
          // afterwards, so asking for float64 adds no precision.
          return dtype.is_none() ? out : out.attr("astype")(dtype);
        },
        py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
        "The matrices (R of each SO3, T of each SE3), shape (N, 3, 3) or (N, 4, 4).");
  }
}

// The hot paths go through the batch functions, each one SIMD loop over the whole stack. Exp and
// Log there take their sines, cosines and arctangents from SLEEF: an element can differ from
// the single operation's by a float ulp (see kelna/batch.hpp).
SO3Array exp_rotations(const Stack<Vec3>& w) {
  // The batch function writes through a pointer, so the vector must already hold w.size()
  // constructed elements. The zero matrices are only placeholders that the call overwrites. The
  // allocation is made before the GIL is released.
  SO3Array out{std::vector<SO3>(w.size(), SO3(Mat3::Zero()))};
  py::gil_scoped_release release;
  KELNA::Exp(w.data(), out.items.data(), w.size());
  return out;
}

py::array_t<float> log_rotations(const SO3Array& a) {
  py::array_t<float> out = new_array<3, 1>(static_cast<py::ssize_t>(a.items.size()));
  // Treats the array's floats as a run of Vec3. This works because new_array gives n rows of three
  // adjacent floats and a Vec3 is just three floats without padding, so row i is element i.
  auto* w = reinterpret_cast<Vec3*>(out.mutable_data());
  py::gil_scoped_release release;
  KELNA::Log(a.items.data(), w, a.items.size());
  return out;
}

// An (n, 3) array filled by a batch function with the GIL released.
template <typename Fill>
py::array_t<float> points_of(std::size_t n, Fill fill) {
  // Serves the batch functions that write whole stacks of points, where stack_of would compute one
  // block per call. fill receives the start of n adjacent Vec3 and must write all of them, since
  // the array's contents are not set beforehand.
  py::array_t<float> out = new_array<3, 1>(static_cast<py::ssize_t>(n));
  auto* points = reinterpret_cast<Vec3*>(out.mutable_data());
  py::gil_scoped_release release;
  fill(points);
  return out;
}

py::array_t<float> rotate_points(const SO3& rotation, const Stack<Vec3>& p) {
  // One rotation for all points, in contrast to move_each_point, which pairs element i with point
  // i.
  return points_of(p.size(), [&](Vec3* out) { KELNA::transform(rotation, p.data(), out, p.size()); });
}

py::array_t<float> transform_points(const SE3& pose, const Stack<Vec3>& p) {
  return points_of(p.size(), [&](Vec3* out) { KELNA::transform(pose, p.data(), out, p.size()); });
}

template <typename E>
py::array_t<float> move_each_point(const ElementArray<E>& a, const Stack<Vec3>& p) {
  // The batch call gets a single count for both inputs, so a shorter a or p would be read past its
  // end without this check. It throws before the output is allocated.
  require_length(a.items.size(), p.size(), "p");
  return points_of(p.size(), [&](Vec3* out) { KELNA::transform(a.items.data(), p.data(), out, p.size()); });
}

SE3Array exp_poses(const Stack<Vec6>& xi) {
  // The identity poses are placeholders, needed because the batch function fills elements that
  // already exist.
  SE3Array out{std::vector<SE3>(xi.size(), SE3(Mat4::Identity()))};
  py::gil_scoped_release release;
  KELNA::Exp(xi.data(), out.items.data(), xi.size());
  return out;
}

py::array_t<float> log_poses(const SE3Array& a) {
  py::array_t<float> out = new_array<6, 1>(static_cast<py::ssize_t>(a.items.size()));
  // The same view as in log_rotations, with six floats to a row, so row i of the result is twist
  // i.
  auto* xi = reinterpret_cast<Vec6*>(out.mutable_data());
  py::gil_scoped_release release;
  KELNA::Log(a.items.data(), xi, a.items.size());
  return out;
}

SO3Array compose(const SO3Array& a, const SO3Array& b) {
  // The check comes before the loop because the lambda indexes both vectors with the same i, while
  // only a's length bounds it.
  require_length(a.items.size(), b.items.size(), "other");
  return build<SO3>(a.items.size(), [&](std::size_t i) { return a.items[i] * b.items[i]; });
}

SE3Array compose(const SE3Array& a, const SE3Array& b) {
  require_length(a.items.size(), b.items.size(), "other");
  // The copy supplies both the left operands and the storage for the result, so no placeholder
  // poses are needed. a itself is not modified, and the batch function is called with its first
  // input and its output at the same address.
  SE3Array out = a;  // composed in place
  py::gil_scoped_release release;
  KELNA::compose(out.items.data(), b.items.data(), out.items.data(), out.items.size());
  return out;
}

// Assigns the coefficients directly because Eigen stores them as x, y, z, w, while its constructor
// from four scalars takes w first. The identity is (0, 0, 0, 1). The values are not normalised
// here.
Eigen::Quaternion<float> quaternion_of(const Vec4& xyzw) {
  Eigen::Quaternion<float> q;
  q.coeffs() = xyzw;
  return q;
}

// Stacks of the static Jacobians: J(v[i]) for each tangent v[i].
template <int Dim, Eigen::Matrix<float, Dim, Dim> (*jacobian)(const Eigen::Matrix<float, Dim, 1>&)>
py::array_t<float> jacobians_of(const Stack<Eigen::Matrix<float, Dim, 1>>& v) {
  // The Jacobian is a template argument with a fixed signature, so naming a static member there
  // selects the matching overload, and each Jacobian gets a loop of its own. Row block i belongs
  // to tangent i.
  return stack_of<Dim, Dim>(v.size(), [&](std::size_t i) { return jacobian(v[i]); });
}

// The differences of two arrays element by element: tau (N, Dim), and with jacobians also J_a
// and J_b (N, Dim, Dim), as the single difference returns them.
template <typename E, int Dim,
          Eigen::Matrix<float, Dim, 1> (*minus)(const E&, const E&, Eigen::Matrix<float, Dim, Dim>*,
                                                Eigen::Matrix<float, Dim, Dim>*)>
py::object differences(const ElementArray<E>& a, const ElementArray<E>& b, bool jacobians) {
  const std::size_t n = a.items.size();
  require_length(n, b.items.size(), "b");
  // Null pointers tell the single difference that no Jacobians are wanted, which saves two arrays
  // and their computation. The return type differs with the flag, one array or a tuple of three,
  // hence py::object.
  if (!jacobians) {
    return stack_of<Dim, 1>(n, [&](std::size_t i) { return minus(a.items[i], b.items[i], nullptr, nullptr); });
  }
  py::array_t<float> J_a = new_array<Dim, Dim>(static_cast<py::ssize_t>(n));
  py::array_t<float> J_b = new_array<Dim, Dim>(static_cast<py::ssize_t>(n));
  // Both pointers are taken while the GIL is held, because the lambda below runs inside stack_of
  // without it and may only write through raw memory.
  float* ja = J_a.mutable_data();
  float* jb = J_b.mutable_data();
  py::array_t<float> tau = stack_of<Dim, 1>(n, [&](std::size_t i) {
    Eigen::Matrix<float, Dim, Dim> J_ai, J_bi;
    const Eigen::Matrix<float, Dim, 1> t = minus(a.items[i], b.items[i], &J_ai, &J_bi);
    // One pass fills all three arrays: tau through the return value, the Jacobians through these
    // maps. Each takes Dim * Dim floats per element, so with Dim = 3 the block of element 2 starts
    // at float 18. The local matrices are copied into numpy's row order here.
    MutableRowMajorBlock<Dim, Dim>(ja + i * Dim * Dim) = J_ai;
    MutableRowMajorBlock<Dim, Dim>(jb + i * Dim * Dim) = J_bi;
    return t;
  });
  return py::make_tuple(tau, J_a, J_b);
}

template <typename E>
ElementArray<E> interpolated(const ElementArray<E>& a, const ElementArray<E>& b, float s) {
  // s is one number shared by all pairs; only a and b are matched by index.
  require_length(a.items.size(), b.items.size(), "b");
  return build<E>(a.items.size(), [&](std::size_t i) { return E::interpolate(a.items[i], b.items[i], s); });
}

// The static members of SO3 and SE3 that take tangents or pairs, over stacks and arrays.
template <typename E, int Dim>
void bind_group_stacks(py::class_<E>& cls, const char* tangent) {
  // cls is the single class, SO3 or SE3, so these definitions join any overloads already bound
  // there under the same names. Whether a call works on one element or on a stack is then decided
  // by the arguments that load.
  cls.def_static("Jr", &jacobians_of<Dim, &E::Jr>, py::arg(tangent), "Every Jr of the stack, shape (N, d, d).")
      .def_static("Jl", &jacobians_of<Dim, &E::Jl>, py::arg(tangent), "Every Jl of the stack, shape (N, d, d).")
      .def_static("Jr_inv", &jacobians_of<Dim, &E::Jr_inv>, py::arg(tangent),
                  "Every Jr_inv of the stack, shape (N, d, d).")
      .def_static("Jl_inv", &jacobians_of<Dim, &E::Jl_inv>, py::arg(tangent),
                  "Every Jl_inv of the stack, shape (N, d, d).")
      .def_static("rminus", &differences<E, Dim, &E::rminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false, "Element by element rminus(a[i], b[i]).")
      .def_static("lminus", &differences<E, Dim, &E::lminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false, "Element by element lminus(a[i], b[i]).")
      .def_static("interpolate", &interpolated<E>, py::arg("a"), py::arg("b"), py::arg("s"),
                  "Element by element interpolate(a[i], b[i], s).");
}

// The members SO3Array and SE3Array share, element by element: Dim is the tangent's size, the
// increments' argument is called tangent, the exponential's matrix omega.
template <typename E, int Dim>
void bind_group_array(py::class_<ElementArray<E>>& cls, py::class_<E>& element, const char* tangent,
                      const char* omega) {
  using A = ElementArray<E>;
  using Tangent = Eigen::Matrix<float, Dim, 1>;
  using Matrix = decltype(Members<E>::matrix(std::declval<E>()));
  // Taken from the matrix type itself, 3 for a rotation and 4 for a pose, so that matrix() and
  // exp() below fit both classes without a branch.
  constexpr int size = Matrix::RowsAtCompileTime;
  using Distance = decltype(std::declval<E>().distance(std::declval<E>()));
  // The several __matmul__ definitions below form one overload set. They are operators, so an
  // operand that none of them accepts gives NotImplemented and Python can still ask the other
  // side.
  cls.def(
         "R", [](const A& a) { return stack_of<3, 3>(a.items.size(), [&](std::size_t i) { return a.items[i].R(); }); },
         "Every R, shape (N, 3, 3).")
      .def(
          "matrix",
          [](const A& a) {
            return stack_of<size, size>(a.items.size(), [&](std::size_t i) { return Members<E>::matrix(a.items[i]); });
          },
          "Every matrix (R of a rotation, T of a pose), shape (N, 3, 3) or (N, 4, 4).")
      .def("__matmul__", py::overload_cast<const A&, const A&>(&compose), py::is_operator(),
           "Element by element a[i] @ b[i].")
      .def(
          "__matmul__",
          [](const A& a, const E& b) { return build<E>(a.items.size(), [&](std::size_t i) { return a.items[i] * b; }); },
          py::is_operator(), "a[i] @ b for every i.")
      .def("__matmul__", &move_each_point<E>, py::arg("p"), py::is_operator(),
           "Point by point p_a[i] = a[i] @ p_b[i], shape (N, 3).")
      .def(
          "__matmul__",
          [](const A& a, const Vec3& p) {
            // The explicit Vec3 makes the lambda return a finished value. Returning an unevaluated
            // Eigen expression could leave it referring to temporaries that are gone by the time
            // stack_of assigns it.
            return stack_of<3, 1>(a.items.size(), [&](std::size_t i) { return Vec3(a.items[i] * p); });
          },
          py::arg("p"), py::is_operator(), "The one point p moved by every element, shape (N, 3).")
      .def(
          "inverse",
          [](const A& a) { return build<E>(a.items.size(), [&](std::size_t i) { return a.items[i].inverse(); }); },
          "Every inverse.")
      .def(
          "normalized",
          [](const A& a) { return build<E>(a.items.size(), [&](std::size_t i) { return a.items[i].normalized(); }); },
          "Every element with its R replaced by the nearest rotation, as normalized().")
      .def(
          "adjoint",
          [](const A& a) { return stack_of<Dim, Dim>(a.items.size(), [&](std::size_t i) { return a.items[i].adjoint(); }); },
          "Every adjoint(), shape (N, d, d).")
      .def(
          "exp",
          [omega](A& a, const Stack<Eigen::Matrix<float, size, size>>& M) {
            // The lambda keeps omega as a bare pointer for this message, as the updates below keep
            // tangent, so the names passed to bind_group_array must live as long as the module.
            // The callers pass string literals. A wrong length leaves every element unchanged.
            require_length(a.items.size(), M.size(), omega);
            for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].exp(M[i]); });
          },
          py::arg(omega), "Element i <- the exponential of matrix i, in place, as exp().")
      .def(
          "log_vee",
          [](const A& a) { return stack_of<Dim, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].log_vee(); }); },
          "Every log_vee(), shape (N, d).")
      .def(
          "distance",
          [](const A& a, const A& b) {
            require_length(a.items.size(), b.items.size(), "other");
            // Distance is whatever type the single distance() returns, so the dtype of the result
            // follows it without a conversion.
            return scalars_of<Distance>(a.items.size(), [&](std::size_t i) { return a.items[i].distance(b.items[i]); });
          },
          py::arg("other"), "Per element a[i].distance(other[i]), shape (N,).")
      .def(
          "distance",
          [](const A& a, const E& b) {
            return scalars_of<Distance>(a.items.size(), [&](std::size_t i) { return a.items[i].distance(b); });
          },
          py::arg("other"), "Per element a[i].distance(other), shape (N,).")
      .def(
          "update",
          [tangent](A& a, const Stack<Tangent>& d) {
            // Increment i belongs to element i, and the check runs before the first update, so a
            // mismatch cannot leave the array half updated. A single increment of shape (d,) goes
            // to the next overload.
            require_length(a.items.size(), d.size(), tangent);
            for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].update(d[i]); });
          },
          py::arg(tangent), "Element i <- Exp(increment i) @ element i, on the left.")
      .def(
          "update",
          [](A& a, const Tangent& d) { for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].update(d); }); },
          py::arg(tangent), "The same increment on the left of every element.")
      .def(
          "updateRhs",
          [tangent](A& a, const Stack<Tangent>& d) {
            require_length(a.items.size(), d.size(), tangent);
            // Left and right increments differ because the product does not commute: update puts
            // the increment before the element, updateRhs after it.
            for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].updateRhs(d[i]); });
          },
          py::arg(tangent), "Element i <- element i @ Exp(increment i), on the right.")
      .def(
          "updateRhs",
          [](A& a, const Tangent& d) { for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].updateRhs(d); }); },
          py::arg(tangent), "The same increment on the right of every element.")
      .def(
          "quaternion",
          [](const A& a) {
            // The lambda returns by value, so the four coefficients are copied out before a
            // temporary quaternion could end. Eigen's storage order gives x, y, z, w without any
            // reordering.
            return stack_of<4, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].quaternion().coeffs(); });
          },
          "Every unit quaternion of R as (x, y, z, w), shape (N, 4).");
  // Defined on the single class because Python asks the left operand first, and here that is the
  // E. The element stays on the left of each product, so the result differs in general from b @ a.
  element.def(
      "__matmul__",
      [](const E& a, const A& b) { return build<E>(b.items.size(), [&](std::size_t i) { return a * b.items[i]; }); },
      py::is_operator(), "a @ b[i] for every i.");
}

// The shared protocol goes first, which puts its copy and list constructors ahead of the stack
// constructors below. Those are told apart by the shape of one block: (3, 3) for matrices, (3,)
// for rotation vectors, (4,) for quaternions.
void bind_so3_array(py::class_<SO3Array>& cls, py::class_<SO3>& so3) {
  bind_array_protocol(cls);
  bind_group_array<SO3, 3>(cls, so3, "w", "Omega");
  cls.def(py::init([](const Stack<Mat3>& M) {
            return build<SO3>(M.size(), [&](std::size_t i) { return SO3(M[i]); });
          }),
          py::arg("M"), "R[i] = M[i], stored unchanged and unchecked.")
      .def(py::init([](const Stack<Vec3>& w) {
             // Runs the single constructor element by element, not the batch exponential behind
             // SO3.Exp(w).
             return build<SO3>(w.size(), [&](std::size_t i) { return SO3(w[i]); });
           }),
           py::arg("w"), "R[i] = exp(hat(w[i])), as SO3(w); SO3.Exp(w) is the other exponential.")
      .def(py::init([](const Stack<Vec4>& q) {
             return build<SO3>(q.size(), [&](std::size_t i) { return SO3(quaternion_of(q[i])); });
           }),
           py::arg("q"), "R[i] = the matrix of the quaternion q[i] = (x, y, z, w), not normalised.")
      .def(
          "__mul__",
          [](const SO3Array& a, float s) {
            return build<SO3>(a.items.size(), [&](std::size_t i) { return a.items[i] * s; });
          },
          py::arg("s"), py::is_operator(), "Every element of every R multiplied by s.")
      .def(
          "log",
          [](const SO3Array& a) {
            const std::size_t n = a.items.size();
            // The angles are kept in double, apart from the float32 matrices, and the pointer is
            // fetched before the GIL is released.
            py::array_t<double> theta(static_cast<py::ssize_t>(n));
            double* angles = theta.mutable_data();
            // One loop fills both results: log returns the skew matrix for stack_of to store and
            // writes its angle through the pointer into slot i of theta. The tuple may only be
            // built after this line, when theta is complete.
            py::array_t<float> W = stack_of<3, 3>(n, [&](std::size_t i) { return a.items[i].log(&angles[i]); });
            return std::make_tuple(W, theta);
          },
          "(W, theta): every skew matrix, shape (N, 3, 3), and its angle (float64, shape (N,)).")
      .def(
          "coeffs",
          [](const SO3Array& a) { return stack_of<4, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].coeffs(); }); },
          "Every raw coefficient vector (x, y, z, w), shape (N, 4).")
      .def(
          "yaw",
          [](const SO3Array& a) { return scalars_of<float>(a.items.size(), [&](std::size_t i) { return a.items[i].yaw(); }); },
          "Every heading, shape (N,).");

  // so3 is a class that already exists, so these add overloads to it. Without dt the whole stack
  // goes through the batch function; with dt the loop calls the single SO3::Exp, so those results
  // equal the single ones.
  so3.def_static("Exp", &exp_rotations, py::arg("w"), "Every rotation Exp(w[i]), an SO3Array.")
      .def_static(
          "Exp",
          [](const Stack<Vec3>& w, float dt) {
            return build<SO3>(w.size(), [&](std::size_t i) { return SO3::Exp(w[i], dt); });
          },
          py::arg("w"), py::arg("dt"), "Every rotation Exp(w[i], dt), an SO3Array.")
      .def_static(
          "Exp_m3",
          [](const Stack<Vec3>& w, float dt) {
            return stack_of<3, 3>(w.size(), [&](std::size_t i) { return SO3::Exp_m3(w[i], dt); });
          },
          py::arg("w"), py::arg("dt"), "Every Exp_m3(w[i], dt), shape (N, 3, 3).")
      .def_static(
          "hat",
          [](const Stack<Vec3>& v) { return stack_of<3, 3>(v.size(), [&](std::size_t i) { return SO3::hat(v[i]); }); },
          py::arg("v"), "Every hat(v[i]), shape (N, 3, 3).")
      .def_static(
          "vee",
          [](const Stack<Mat3>& M) { return stack_of<3, 1>(M.size(), [&](std::size_t i) { return SO3::vee(M[i]); }); },
          py::arg("M"), "Every vee(M[i]), shape (N, 3).")
      .def_static("Log", &log_rotations, py::arg("R"), "Every rotation vector Log(R[i]), shape (N, 3).")
      .def("__matmul__", &rotate_points, py::arg("p"), py::is_operator(),
           "Every point rotated, p_a[i] = R @ p_b[i], shape (N, 3).");
}

// Follows the order of bind_so3_array. With one argument, blocks of (4, 4) are matrices and blocks
// of (6,) are twists; with two, the first argument gives the rotations in one of three forms and
// the second the translations.
void bind_se3_array(py::class_<SE3Array>& cls, py::class_<SE3>& se3) {
  bind_array_protocol(cls);
  bind_group_array<SE3, 6>(cls, se3, "delta", "M");
  cls.def(py::init([](const Stack<Mat4>& M) {
            return build<SE3>(M.size(), [&](std::size_t i) { return SE3(M[i]); });
          }),
          py::arg("M"), "T[i] = M[i], all sixteen elements unchanged.")
      .def(py::init(&exp_poses), py::arg("xi"), "Every pose exp(xi[i]) of the twists, rotation first.")
      .def(py::init([](const Stack<Mat3>& R, const Stack<Vec3>& t) {
             // The first argument sets the expected length, so a mismatch is reported against t:
             // with three matrices and two translations, "t holds 2 elements, the array 3".
             require_length(R.size(), t.size(), "t");
             return build<SE3>(R.size(), [&](std::size_t i) { return SE3(R[i], t[i]); });
           }),
           py::arg("R"), py::arg("t"), "T[i] = [R[i] t[i]; 0 0 0 1], unchanged and unchecked.")
      .def(py::init([](const Stack<Vec4>& q, const Stack<Vec3>& t) {
             // The quaternions go through quaternion_of, which keeps the order x, y, z, w and does
             // not normalise.
             require_length(q.size(), t.size(), "t");
             return build<SE3>(q.size(), [&](std::size_t i) { return SE3(quaternion_of(q[i]), t[i]); });
           }),
           py::arg("q"), py::arg("t"), "R[i] from the quaternion q[i] = (x, y, z, w), t[i] as given.")
      .def(py::init([](const SO3Array& rotations, const Stack<Vec3>& t) {
             require_length(rotations.items.size(), t.size(), "t");
             // The lengths are equal at this point, so the size of t bounds the access to
             // rotations as well.
             return build<SE3>(t.size(), [&](std::size_t i) { return SE3(rotations.items[i], t[i]); });
           }),
           py::arg("rotations"), py::arg("t"), "R[i] = rotations[i].R(), t[i] as given.")
      .def(
          "T", [](const SE3Array& a) { return stack_of<4, 4>(a.items.size(), [&](std::size_t i) { return a.items[i].T(); }); },
          "Every T, shape (N, 4, 4).")
      .def(
          "t", [](const SE3Array& a) { return stack_of<3, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].t(); }); },
          "Every t, shape (N, 3).")
      .def(
          "translation",
          [](const SE3Array& a) { return stack_of<3, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].t(); }); },
          "Every t; the same as t().")
      .def(
          "so3",
          [](const SE3Array& a) { return build<SO3>(a.items.size(), [&](std::size_t i) { return a.items[i].so3(); }); },
          "The rotation parts as an SO3Array.")
      .def(
          "__matmul__",
          [](const SE3Array& a, const Stack<Vec4>& v) {
            // This overload comes after those of bind_group_array, so points of shape (N, 3) have
            // been tried before it. Four floats to a row select it.
            require_length(a.items.size(), v.size(), "v");
            return stack_of<4, 1>(v.size(), [&](std::size_t i) { return Vec4(a.items[i] * v[i]); });
          },
          py::arg("v"), py::is_operator(), "Vector by vector T[i] @ v[i], shape (N, 4).")
      .def("transform", &move_each_point<SE3>, py::arg("p"),
           "Point by point p_a[i] = R[i] @ p_b[i] + t[i], shape (N, 3).")
      .def(
          "log",
          [](const SE3Array& a) { return stack_of<4, 4>(a.items.size(), [&](std::size_t i) { return a.items[i].log(); }); },
          "Every twist matrix, shape (N, 4, 4).");

  // The same function as the constructor from xi, so SE3Array(xi) and SE3.Exp(xi) give identical
  // poses. For rotations the two go different ways.
  se3.def_static("Exp", &exp_poses, py::arg("xi"), "Every pose Exp(xi[i]), an SE3Array.")
      .def_static("Log", &log_poses, py::arg("T"), "Every twist Log(T[i]), shape (N, 6).")
      .def("__matmul__", &transform_points, py::arg("p"), py::is_operator(),
           "Every point moved, p_a[i] = R @ p_b[i] + t, shape (N, 3).")
      .def(
          "__matmul__",
          [](const SE3& pose, const Stack<Vec4>& v) {
            // The conversion to Vec4 finishes the product inside the lambda, as for the points
            // above.
            return stack_of<4, 1>(v.size(), [&](std::size_t i) { return Vec4(pose * v[i]); });
          },
          py::arg("v"), py::is_operator(), "Every homogeneous vector T @ v[i], shape (N, 4).")
      .def("transform", &transform_points, py::arg("p"),
           "Every point moved, p_a[i] = R @ p_b[i] + t, shape (N, 3).");
}

// The S2 members that write an output matrix, over every element (they do not change it).
template <int Rows, int Cols, void (S2::*member)(Eigen::Matrix<float, Rows, Cols>&)>
py::array_t<float> each_output(S2Array& a) {
  // a is not const because the member pointer is to a non-const method. res starts uninitialised,
  // so the member must write every entry; the matrix size in the pointer's type also sets the
  // shape of the result.
  return stack_of<Rows, Cols>(a.items.size(), [&](std::size_t i) {
    Eigen::Matrix<float, Rows, Cols> res;
    (a.items[i].*member)(res);
    return res;
  });
}

// Takes no single S2 class, since the bindings here add nothing to it. The methods with a delta
// come in pairs: a stack pairs increments with elements, a single (2,) vector applies to all of
// them.
void bind_s2_array(py::class_<S2Array>& cls) {
  bind_array_protocol(cls);
  cls.def(py::init([](float length, const Stack<Vec3>& direction) {
            return build<S2>(direction.size(), [&](std::size_t i) { return S2(length, direction[i]); });
          }),
          py::arg("length"), py::arg("direction"), "Every S2(length, direction[i]).")
      .def_property(
          "vec",
          [](const S2Array& a) {
            py::array v = stack_of<3, 1>(a.items.size(), [&](std::size_t i) { return a.items[i].vec; });
            // The array is a copy, so writing into it, as in a.vec[0] = p, would be lost silently.
            // Read-only, numpy raises an error instead; points are changed by assigning the whole
            // property, or an element with a[i] = e.
            v.attr("setflags")(py::arg("write") = false);
            return v;
          },
          py::cpp_function(
              [](S2Array& a, const Stack<Vec3>& vec) {
                // Assignment cannot resize the array: the stack must hold exactly one vector per
                // element. Only the vec field is written, and each length stays as it was.
                require_length(a.items.size(), vec.size(), "vec");
                for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].vec = vec[i]; });
              },
              py::is_method(cls), py::arg("vec")),
          "Every point, shape (N, 3); a read-only copy, assignable as a whole.")
      .def_property_readonly(
          "length",
          [](const S2Array& a) { return scalars_of<float>(a.items.size(), [&](std::size_t i) { return a.items[i].length; }); },
          "Every radius, shape (N,).")
      .def("S2_hat", &each_output<3, 3, &S2::S2_hat>, "Every hat(vec), shape (N, 3, 3).")
      .def("S2_Bx", &each_output<3, 2, &S2::S2_Bx>, "Every tangent basis, shape (N, 3, 2).")
      .def("S2_Nx_yy", &each_output<2, 3, &S2::S2_Nx_yy>, "Every S2_Nx_yy(), shape (N, 2, 3).")
      .def(
          "S2_Mx",
          [](S2Array& a, const Stack<Vec2>& delta) {
            // Both lengths are checked because the loop runs over a and reads delta with the same
            // index.
            require_length(a.items.size(), delta.size(), "delta");
            return stack_of<3, 2>(a.items.size(), [&](std::size_t i) {
              Eigen::Matrix<float, 3, 2> res;
              a.items[i].S2_Mx(res, delta[i]);
              return res;
            });
          },
          py::arg("delta"), "Element by element S2_Mx(delta[i]), shape (N, 3, 2).")
      .def(
          "S2_Mx",
          [](S2Array& a, const Vec2& delta) {
            return stack_of<3, 2>(a.items.size(), [&](std::size_t i) {
              Eigen::Matrix<float, 3, 2> res;
              a.items[i].S2_Mx(res, delta);
              return res;
            });
          },
          py::arg("delta"), "Every S2_Mx(delta) at the one increment delta, shape (N, 3, 2).")
      .def(
          "update",
          [](S2Array& a, const Stack<Vec2>& delta) {
            require_length(a.items.size(), delta.size(), "delta");
            // Changes the elements in place and returns None; a mismatch has already been reported
            // before the first one moves.
            for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].update(delta[i]); });
          },
          py::arg("delta"), "Box-plus of delta[i] on element i.")
      .def(
          "update",
          [](S2Array& a, const Vec2& delta) {
            for_each_index(a.items.size(), [&](std::size_t i) { a.items[i].update(delta); });
          },
          py::arg("delta"), "Box-plus of the one increment delta on every element.")
      .def(
          "boxminus",
          [](const S2Array& a, const S2Array& other, bool jacobian) -> py::object {
            const std::size_t n = a.items.size();
            require_length(n, other.items.size(), "other");
            // Without the flag a plain array is returned and no Jacobian is requested; with it, a
            // tuple. The declared return type py::object covers both.
            if (!jacobian) {
              return stack_of<2, 1>(n, [&](std::size_t i) { return a.items[i].boxminus(other.items[i]); });
            }
            py::array_t<float> J = new_array<2, 3>(static_cast<py::ssize_t>(n));
            float* j = J.mutable_data();
            py::array_t<float> delta = stack_of<2, 1>(n, [&](std::size_t i) {
              Eigen::Matrix<float, 2, 3> J_i;
              const Vec2 d = a.items[i].boxminus(other.items[i], &J_i);
              // A Jacobian is 2 by 3, so it takes 6 floats and element 3 starts at float 18. It is
              // written from within the loop that returns d, so J is complete once stack_of has
              // returned.
              MutableRowMajorBlock<2, 3>(j + i * 6) = J_i;
              return d;
            });
            return py::make_tuple(delta, J);
          },
          py::arg("other"), py::arg("jacobian") = false,
          "Element by element boxminus(other[i]), shape (N, 2); with jacobian=True also (N, 2, 3).");
}

}  // namespace

// Needs SO3 and SE3 as classes that are already bound, because the stack overloads are added to
// them. S2 is not passed, but it must be registered by the time an S2Array hands out an element.
void bind_arrays(py::module_& m, py::class_<SO3>& so3, py::class_<SE3>& se3) {
  py::class_<SO3Array> so3_array(m, "SO3Array", R"doc(
Many rotations, as scipy's Rotation holds many: len(), indexing and slicing, iteration, @ with an
SO3Array of the same length, an SO3 or points, and every SO3 member over all elements at once
(R() of shape (N, 3, 3), log_vee() of shape (N, 3), ...). SO3.Exp of an (N, 3) array makes one.)doc");
  py::class_<SE3Array> se3_array(m, "SE3Array", R"doc(
Many poses: len(), indexing and slicing, iteration, @ with an SE3Array of the same length, an SE3
or points, and every SE3 member over all elements at once (T() of shape (N, 4, 4), log_vee() of
shape (N, 6), ...). SE3.Exp of an (N, 6) array makes one.)doc");
  // Both array classes are created before either is filled. pybind11 writes a signature when a
  // method is defined, so SE3Array's constructor from rotations and its so3() can already show
  // SO3Array by its Python name.
  bind_so3_array(so3_array, so3);
  bind_se3_array(se3_array, se3);
  py::class_<S2Array> s2_array(m, "S2Array", R"doc(
Many points on spheres: len(), indexing and slicing, iteration, and every S2 member over all
elements at once (vec of shape (N, 3), S2_Bx() of shape (N, 3, 2), update((N, 2)), ...).)doc");
  bind_s2_array(s2_array);
  // These come after the array classes exist, because rminus, lminus and interpolate take arrays
  // and their signatures name them. The strings become the Python keyword of the tangent argument,
  // "w" for rotations and "xi" for twists.
  bind_group_stacks<SO3, 3>(so3, "w");
  bind_group_stacks<SE3, 6>(se3, "xi");
  m.def("batch_instruction_set", &KELNA::batch_instruction_set,
        "The instruction set the batch loops run with here: \"AVX3\" (AVX-512), \"AVX2\", "
        "\"SSE4\" or \"SCALAR\".");
  m.def(
      "A_matrix",
      [](const Stack<Vec3>& v) {
        // The single function is called once per vector inside the shared loop, so the results
        // equal those of separate calls.
        return stack_of<3, 3>(v.size(), [&](std::size_t i) { return KELNA::A_matrix(v[i]); });
      },
      py::arg("v"), "Every A_matrix(v[i]), shape (N, 3, 3).");
}

}  // namespace kelna_python
