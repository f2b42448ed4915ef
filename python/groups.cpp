// SO3 and SE3 with their arrays SO3Array and SE3Array, and their double twins SO3d, SE3d,
// SO3dArray and SE3dArray from the same templates. bind_group<G> binds what the groups share,
// each name once for the element and once for the array, from the member it calls; each
// binding reads its arguments by name (arguments.hpp) and dispatches on their shape: a (3,)
// argument gives one result, an (N, 3) argument a result per row.
#include "groups.hpp"

#include <pybind11/iostream.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "casters.hpp"
#include "elements.hpp"
#include "batches.hpp"
#include "kinds.hpp"
#include "values.hpp"

namespace kelna_python {
namespace {

using KELNA::SE3;
using KELNA::SE3d;
using KELNA::SO3;
using KELNA::SO3d;

// What differs between rotations and poses, for the shared bindings.
template <typename G, Shape = Kind<G>::shape>
struct Group;

// The rotation side of the traits: the tangent is a plain 3-vector and the class itself serves as
// Rotation, so templates can name Rotation<G> for either shape. The strings are Python-facing:
// they go to py::arg and to the argument readers, so changing one changes a keyword that callers
// write.
template <typename G>
struct Group<G, Shape::rotation> {
  using Rotation = G;
  static constexpr int dim = 3;   // the tangent's size
  static constexpr int size = 3;  // the matrix's
  static constexpr const char* tangent = "w";    // the static functions' argument
  static constexpr const char* increment = "w";  // update()'s
  static constexpr const char* omega = "Omega";  // exp()'s
  static constexpr const char* element = "R";    // Log()'s
};

// The pose side: a tangent of six numbers with the rotation part in the first three, an order that
// karcher_mean relies on when it takes head<3>(), and a 4 by 4 matrix. Rotation names the separate
// rotation class from which the constructors and chordal_mean build poses.
template <typename G>
struct Group<G, Shape::pose> {
  using Rotation = typename Kind<G>::Rotation;
  static constexpr int dim = 6;
  static constexpr int size = 4;
  static constexpr const char* tangent = "xi";
  static constexpr const char* increment = "delta";
  static constexpr const char* omega = "M";
  static constexpr const char* element = "T";
};

// Size and scalar both come from G, so one binding body serves 3 by 3 and 6 by 6 Jacobians in
// either precision, with no cast where it is used.
template <typename G>
using Tangent = Fixed<Scalar<G>, Group<G>::dim>;
template <typename G>
using Jacobian = Fixed<Scalar<G>, Group<G>::dim, Group<G>::dim>;
template <typename G>
using Matrix = Fixed<Scalar<G>, Group<G>::size, Group<G>::size>;
// The fixed-size types of G's scalar.
template <typename G>
using V3 = Fixed<Scalar<G>, 3>;
template <typename G>
using V4 = Fixed<Scalar<G>, 4>;
template <typename G>
using V6 = Fixed<Scalar<G>, 6>;
template <typename G>
using M3 = Fixed<Scalar<G>, 3, 3>;
template <typename G>
using M4 = Fixed<Scalar<G>, 4, 4>;
template <typename G>
using Rotation = typename Group<G>::Rotation;


// Holds references only: the two class_ objects belong to bind_pair, which must keep them alive
// while the bindings are made. Passing them together lets a helper put the same name on the
// element and on the array in one call.
template <typename G>
struct Classes {
  py::class_<G>& single;
  py::class_<ElementArray<G>>& array;
};

// Returning NotImplemented instead of raising tells Python to try the other operand's reflected
// method. The object is borrowed because Py_NotImplemented is a shared singleton and the wrapper
// needs a reference of its own.
py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// print() and print_lie() write to std::cout; this sends it to sys.stdout while they run, so the
// text reaches Jupyter and pytest's capture.
using to_sys_stdout = py::call_guard<py::scoped_ostream_redirect>;

// f(x) of one tangent (or matrix) x, or f of each row of a stack: the result's kind follows.
template <typename In, typename F>
py::object one_or_many(py::handle h, const char* name, F f) {
  // The argument is read with the GIL held. For a stack, f then runs under collect, which has
  // released the GIL, so f must not touch Python objects. An (N, 3) input to a function returning
  // a 3 by 3 matrix gives (N, 3, 3), and a stack of one row still keeps its leading axis of 1.
  const Blocks<In> x = read_blocks<In>(h, name, true, true);
  if (!x.stacked()) return py::cast(f(x[0]));
  return collect(x.size(), [&](std::size_t i) { return f(x[i]); });
}

// A const member with no arguments, on the element and on every element of the array. Copies
// of the stored members (R(), T(), t(), matrix()) come back read-only, as C++ returns them const.
template <auto member, typename G>
void def_each(Classes<G>& c, const char* name, const char* doc, bool stored = false) {
  // member is a template argument, so each instantiation is tied to one method and only the stored
  // flag is captured at run time. With stored set, the result must convert to a numpy array,
  // because it is then wrapped as py::array to clear its writeable flag.
  c.single.def(
      name,
      [stored](const G& g) {
        py::object out = py::cast((g.*member)());
        // release() followed by reinterpret_steal hands the one reference over to the py::array
        // without changing its count.
        return stored ? read_only(py::reinterpret_steal<py::array>(out.release())) : out;
      },
      doc);
  c.array.def(
      name,
      [stored](const ElementArray<G>& a) {
        // collect chooses the container from the member's return type: a matrix becomes an (N,
        // rows, cols) array, a number an (N,) array and an element an element array. An empty
        // array gives the same kind of result with a leading axis of 0.
        py::object out = collect(a.size(), [&](std::size_t i) { return (a.items[i].*member)(); });
        return stored ? read_only(py::reinterpret_steal<py::array>(out.release())) : out;
      },
      doc);
}

// update() and updateRhs(): an increment for the element; for the array one increment for
// every element or one per element.
template <auto member, typename G>
void def_increment(Classes<G>& c, const char* name, const char* doc) {
  // Both forms change the object in place and return None. The element form converts its argument
  // before it calls member, so if the reading raises, the element is untouched.
  constexpr const char* arg = Group<G>::increment;
  c.single.def(
      name, [](G& g, py::handle d) { (g.*member)(read<Tangent<G>>(d, arg)); }, py::arg(arg), doc);
  c.array.def(
      name,
      [](ElementArray<G>& a, py::handle d) {
        const Blocks<Tangent<G>> x = read_blocks<Tangent<G>>(d, arg, true, true);
        const Pairing p = pair_lengths(a.size(), false, x.size(), !x.stacked(), arg);
        // p.second(i) is 0 for a lone (d,) increment, which therefore reaches every element, and i
        // when the increments come as rows.
        for_each_index(a.size(), [&](std::size_t i) { (a.items[i].*member)(x[p.second(i)]); });
      },
      py::arg(arg), doc);
}

// A static function of one tangent, or of every row of an (N, d) stack.
template <typename G, typename R, R (*f)(const Tangent<G>&)>
void def_of_tangent(py::class_<G>& single, const char* name, const char* doc) {
  // f is a function pointer of a fixed signature, so the template argument picks out the overload
  // that takes one tangent and returns R. The function is bound on the element class only;
  // one_or_many handles the stack, so no array object is needed to call it.
  single.def_static(
      name, [](py::handle v) { return one_or_many<Tangent<G>>(v, Group<G>::tangent, f); },
      py::arg(Group<G>::tangent), doc);
}

// A function of two elements with the Jacobians of its result for right perturbations of each
// (rminus, lminus, compose, between): on elements, or arrays element by element, or an array
// against one element; with jacobians=True (result, J_a, J_b), stacked for arrays.
template <typename G, auto op>
py::object with_jacobians(py::handle a_arg, py::handle b_arg, Flag<names::jacobians> wanted) {
  // Both operands are read as ElementsArg, so one body covers element with element, array with
  // array and the mixed calls. op must accept null pointers for Jacobians that are not wanted. Two
  // lone elements give results without a leading axis; an array of length 1 keeps its axis.
  const bool jacobians = wanted.value;
  constexpr int d = Group<G>::dim;
  const ElementsArg<G> a(a_arg, "a"), b(b_arg, "b");
  if (a.single() && b.single()) {
    if (!jacobians) return py::cast(op(a[0], b[0], nullptr, nullptr));
    Jacobian<G> J_a, J_b;
    // op fills J_a and J_b while it computes the result, so they can be packed into the tuple only
    // after this call.
    py::object result = py::cast(op(a[0], b[0], &J_a, &J_b));
    return py::make_tuple(result, J_a, J_b);
  }
  const Pairing p = pair_lengths(a.size(), a.single(), b.size(), b.single(), "b");
  if (!jacobians) return collect(p.n, [&](std::size_t i) { return op(a[p.first(i)], b[p.second(i)], nullptr, nullptr); });
  using S = Scalar<G>;
  // The numpy arrays are allocated and their data pointers taken here, with the GIL held, because
  // collect releases it for the loop. Inside the lambda only the raw pointers ja and jb may be
  // used.
  py::array_t<S> J_a = new_array<d, d, S>(static_cast<py::ssize_t>(p.n));
  py::array_t<S> J_b = new_array<d, d, S>(static_cast<py::ssize_t>(p.n));
  S* ja = J_a.mutable_data();
  S* jb = J_b.mutable_data();
  py::object result = collect(p.n, [&](std::size_t i) {
    Jacobian<G> J_ai, J_bi;
    auto r = op(a[p.first(i)], b[p.second(i)], &J_ai, &J_bi);
    // Each Jacobian is computed in a local Eigen matrix and copied through a row-major view, so
    // the numbers land in numpy's C order. With d = 6 a block has 36 numbers, so element 2 starts
    // at ja + 72.
    MutableRowMajorBlock<d, d, S>(ja + i * d * d) = J_ai;
    MutableRowMajorBlock<d, d, S>(jb + i * d * d) = J_bi;
    return r;
  });
  return py::make_tuple(result, J_a, J_b);
}

// x.inverse(), with its Jacobian for a right perturbation on request.
template <typename G>
py::object inverse_of(py::handle self, Flag<names::jacobians> wanted) {
  // self arrives as a plain handle, so the same function is bound as a method of the element and
  // of the array, and ElementsArg finds out which one it was given. As in with_jacobians, a lone
  // element gives bare results, while an array gives stacks whose Jacobians are filled in during
  // the loop.
  const bool jacobians = wanted.value;
  constexpr int d = Group<G>::dim;
  const ElementsArg<G> x(self, "self");
  if (x.single()) {
    if (!jacobians) return py::cast(x[0].inverse());
    Jacobian<G> J;
    py::object inv = py::cast(x[0].inverse(&J));
    return py::make_tuple(inv, J);
  }
  if (!jacobians) return collect(x.size(), [&](std::size_t i) { return x[i].inverse(); });
  using S = Scalar<G>;
  py::array_t<S> J = new_array<d, d, S>(static_cast<py::ssize_t>(x.size()));
  S* j = J.mutable_data();
  // The lambda returns G, from which collect knows to build an element array; J is filled on the
  // side through j, one block of d * d numbers after another.
  py::object inv = collect(x.size(), [&](std::size_t i) {
    Jacobian<G> J_i;
    const G r = x[i].inverse(&J_i);
    MutableRowMajorBlock<d, d, S>(j + i * d * d) = J_i;
    return r;
  });
  return py::make_tuple(inv, J);
}

// x.act(p): the points moved, with the Jacobians of the result for right perturbations of x
// and for p on request: one element and one point, or stacks element by element or against one.
template <typename G>
py::object action(py::handle self, py::handle p_arg, Flag<names::jacobians> wanted) {
  // x may be an element or an array and p a point or a stack. Only a lone element with a (3,)
  // point gives a result of shape (3,); every other mix goes through pair_lengths and returns (n,
  // 3). One element with 10 points, or 10 elements with one point, gives (10, 3).
  const bool jacobians = wanted.value;
  constexpr int d = Group<G>::dim;
  using S = Scalar<G>;
  using J_x = Fixed<S, 3, d>;
  const ElementsArg<G> x(self, "self");
  const Blocks<V3<G>> p = read_blocks<V3<G>>(p_arg, "p", true, true);
  if (x.single() && !p.stacked()) {
    if (!jacobians) return py::cast(x[0].act(p[0]));
    J_x J_g;
    M3<G> J_p;
    const V3<G> q = x[0].act(p[0], &J_g, &J_p);
    return py::make_tuple(q, J_g, J_p);
  }
  const Pairing pair = pair_lengths(x.size(), x.single(), p.size(), !p.stacked(), "p");
  if (!jacobians) return stack_of<3, 1>(pair.n, [&](std::size_t i) { return x[pair.first(i)].act(p[pair.second(i)]); });
  py::array_t<S> J_g = new_array<3, d, S>(static_cast<py::ssize_t>(pair.n));
  py::array_t<S> J_p = new_array<3, 3, S>(static_cast<py::ssize_t>(pair.n));
  S* jg = J_g.mutable_data();
  S* jp = J_p.mutable_data();
  // stack_of collects the moved points, and the two Jacobians are written on the side. Their
  // strides differ: J_g has 3 * d numbers per element, which is 9 for a rotation and 18 for a
  // pose, while J_p has 9 for both.
  py::array_t<S> q = stack_of<3, 1>(pair.n, [&](std::size_t i) {
    J_x J_gi;
    M3<G> J_pi;
    const V3<G> r = x[pair.first(i)].act(p[pair.second(i)], &J_gi, &J_pi);
    MutableRowMajorBlock<3, d, S>(jg + i * 3 * d) = J_gi;
    MutableRowMajorBlock<3, 3, S>(jp + i * 9) = J_pi;
    return r;
  });
  return py::make_tuple(q, J_g, J_p);
}

// s as one number, or as an (M,) array of them.
template <typename S>
struct Fractions {
  // single keeps a bare number apart from an array that happens to hold one value: with lone a and
  // b the number makes interpolation return an element, and the array of length 1 makes it return
  // an array.
  std::vector<S> values;
  bool single;
};

template <typename S>
Fractions<S> read_fractions(py::handle h) {
  // Floats, ints and objects that are not an array, list or tuple go to read_real as one number. A
  // zero-dimensional numpy array reaches the same reader a few lines down, so np.array(0.5) acts
  // like 0.5.
  if (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr()) ||
      (!py::isinstance<py::array>(h) && !PyList_Check(h.ptr()) && !PyTuple_Check(h.ptr()))) {
    return {{read_real<S>(h, "s")}, true};
  }
  const py::array a = numbers(h, "s");
  if (a.ndim() == 0) return {{read_real<S>(h, "s")}, true};
  if (a.ndim() != 1) refuse_shape({{"s", "() or (M,)"}}, a);
  const CArray<S> s = contiguous<S>(a);
  // Copied into a vector, so the values no longer depend on the numpy array once this function
  // returns and can be read with the GIL released.
  return {std::vector<S>(s.data(), s.data() + s.size()), false};
}

// interpolate(a, b, s) for elements, arrays and arrays of s alike: every operand of more than
// one value has the same length, and the others meet each of its values.
template <typename G>
py::object interpolation(py::handle a_arg, py::handle b_arg, py::handle s_arg) {
  // Two pairings are chained: the first matches a with b, the second matches that result with s.
  // For lone a and b with 100 values of s, ab.n is 1 and p.n is 100. For 5 elements in a, a lone b
  // and one number s, ab.n and p.n are both 5.
  const ElementsArg<G> a(a_arg, "a"), b(b_arg, "b");
  const Fractions<Scalar<G>> s = read_fractions<Scalar<G>>(s_arg);
  if (a.single() && b.single() && s.single) return py::cast(G::interpolate(a[0], b[0], s.values[0]));
  const Pairing ab = pair_lengths(a.size(), a.single(), b.size(), b.single(), "b");
  const Pairing p = pair_lengths(ab.n, a.single() && b.single(), s.values.size(), s.single, "s");
  return py::cast(build<G>(p.n, [&](std::size_t i) {
    // k is a position in the pairing of a with b, not in a or b themselves, so it has to pass
    // through ab.first and ab.second before it can index them.
    const std::size_t k = p.first(i);
    return G::interpolate(a[ab.first(k)], b[ab.second(k)], s.values[p.second(i)]);
  }));
}

// a @ b for two elements (already matched), the element by the array, the array by the element,
// or element by element.
template <typename G>
ElementArray<G> composed(const ElementsArg<G>& a, const ElementsArg<G>& b) {
  // The batch composition walks two full sequences, so it is used for poses only when neither side
  // is stretched; both then hold p.n elements. Rotations, and one element against many, use
  // operator* for each pair.
  const Pairing p = pair_lengths(a.size(), a.single(), b.size(), b.single(), "other");
  if constexpr (Kind<G>::shape == Shape::pose) {
    if (!p.first_single && !p.second_single) {
      // The identities are placeholders that give compose p.n constructed elements to overwrite.
      ElementArray<G> out{std::vector<G>(p.n, G::Identity())};
      py::gil_scoped_release release;
      KELNA::compose(a.data(), b.data(), out.items.data(), p.n);
      return out;
    }
  }
  return build<G>(p.n, [&](std::size_t i) { return a[p.first(i)] * b[p.second(i)]; });
}

// An (n, 3) array filled by a batch function with the GIL released.
template <typename S, typename Fill>
py::array_t<S> points_of(std::size_t n, Fill fill) {
  py::array_t<S> out = new_array<3, 1, S>(static_cast<py::ssize_t>(n));
  // fill writes straight into numpy's buffer, which works because a fixed 3-vector is just three
  // adjacent scalars, so vector i begins 3 * i numbers in. fill runs without the GIL and may use
  // this pointer, but no Python object.
  auto* points = reinterpret_cast<Fixed<S, 3>*>(out.mutable_data());
  py::gil_scoped_release release;
  fill(points);
  return out;
}

// The points moved by the elements: one point or a stack, by one element or element by element.
template <typename G>
py::object moved_points(const ElementsArg<G>& g, const Blocks<V3<G>>& p) {
  using S = Scalar<G>;
  if (g.single() && !p.stacked()) return py::cast(V3<G>(g[0] * p[0]));
  const Pairing pair = pair_lengths(g.size(), g.single(), p.size(), !p.stacked(), "p");
  // Three loops follow, chosen by which side is stretched. Equal lengths, and one element over
  // many points, each have a batch transform. Many elements over one point fall through to the
  // last line, where g[i] needs no mapping because only the point is repeated.
  if (!pair.first_single && !pair.second_single) {
    return points_of<S>(pair.n, [&](V3<G>* out) { KELNA::transform(g.data(), p.data(), out, pair.n); });
  }
  if (pair.first_single) {
    return points_of<S>(pair.n, [&](V3<G>* out) { KELNA::transform(g[0], p.data(), out, pair.n); });
  }
  return stack_of<3, 1>(pair.n, [&](std::size_t i) { return V3<G>(g[i] * p[0]); });
}

// Homogeneous 4-vectors by poses, the same ways.
template <typename G>
py::object moved_vectors(const ElementsArg<G>& g, const Blocks<V4<G>>& v) {
  if (g.single() && !v.stacked()) return py::cast(V4<G>(g[0] * v[0]));
  const Pairing p = pair_lengths(g.size(), g.single(), v.size(), !v.stacked(), "v");
  // No batch function is used here: each product is computed on its own, and the pairing sends one
  // pose to every vector or one vector to every pose.
  return stack_of<4, 1>(p.n, [&](std::size_t i) { return V4<G>(g[p.first(i)] * v[p.second(i)]); });
}

// The right operand of @: an element or array of the group, or points (and for poses
// homogeneous vectors) as numbers. Another class with its own __rmatmul__ gets its turn.
template <typename G>
py::object matmul(py::handle self, py::handle other) {
  // Two lone elements are composed directly, without the reading and pairing below. The tests for
  // group elements come before other is read as numbers, so a rotation or pose on the right is
  // composed as an element and not taken for a block of numbers.
  if (const G* a = as<G>(self)) {
    if (const G* b = as<G>(other)) return py::cast(*a * *b);
  }
  const ElementsArg<G> g(self, "self");
  if (as<G>(other) != nullptr || as<ElementArray<G>>(other) != nullptr) {
    return py::cast(composed(g, ElementsArg<G>(other, "other")));
  }
  // The kinds listed here are judged by this function, so an unsuitable one raises an error from
  // here. Any other object that defines __rmatmul__ gets NotImplemented, which makes Python call
  // that method; an object without one is read as numbers like the rest.
  const bool ours_or_numbers = is_kelna_object(other) || py::isinstance<py::array>(other) ||
                               PyList_Check(other.ptr()) || PyTuple_Check(other.ptr()) ||
                               PyNumber_Check(other.ptr()) || PyUnicode_Check(other.ptr()) ||
                               PyBytes_Check(other.ptr());
  if (!ours_or_numbers && py::hasattr(other, "__rmatmul__")) return not_implemented();
  const py::array a = numbers(other, "p");
  // The last axis decides: 3 means points, 4 means homogeneous vectors, and those are taken for
  // poses only. a.ndim() == 2 then tells a stack from a single vector, so for a lone element (3,)
  // gives (3,) and (1, 3) gives (1, 3).
  if (has_shape<3, 1>(a, false) || has_shape<3, 1>(a, true)) {
    return moved_points(g, Blocks<V3<G>>(contiguous<Scalar<G>>(a), a.ndim() == 2));
  }
  if constexpr (Kind<G>::shape == Shape::pose) {
    if (has_shape<4, 1>(a, false) || has_shape<4, 1>(a, true)) {
      return moved_vectors(g, Blocks<V4<G>>(contiguous<Scalar<G>>(a), a.ndim() == 2));
    }
    refuse_shape({{"p", "(3,) or (N, 3)"}, {"v", "(4,) or (N, 4)"}}, a);
  }
  refuse_shape({{"p", "(3,) or (N, 3)"}}, a);
}

// apply(p): the points alone, as @ moves them.
template <typename G>
py::object apply(py::handle self, py::handle p) {
  // Unlike matmul, this reads p as 3-vectors whatever the class, so it neither composes elements
  // nor takes homogeneous vectors.
  return moved_points(ElementsArg<G>(self, "self"), read_blocks<V3<G>>(p, "p", true, true));
}

// n elements, or one when n is None.
template <typename G, typename Make>
py::object one_or_n(const py::object& n, Make make) {
  // n = None and n = 1 differ: the first gives a bare element, the second an array of length 1,
  // and n = 0 gives an empty array. make is called once per element in index order, which matters
  // when it draws from a random generator.
  if (n.is_none()) return py::cast(make());
  const long long count = read_int(n, "n");
  if (count < 0) throw py::value_error("n must be at least 0, got " + std::to_string(count));
  return py::cast(build<G>(static_cast<std::size_t>(count), [&](std::size_t) { return make(); }));
}

std::mt19937_64 generator(const py::object& seed) {
  // Without a seed the state is taken from random_device. A negative seed is refused because the
  // cast to an unsigned 64-bit number would quietly turn -1 into 18446744073709551615.
  if (seed.is_none()) return std::mt19937_64(std::random_device{}());
  const long long value = read_int(seed, "seed");
  if (value < 0) throw py::value_error("seed must be at least 0, got " + std::to_string(value));
  return std::mt19937_64(static_cast<std::uint64_t>(value));
}

// Uniform on SO(3): the unit quaternion of four standard normals.
template <typename R>
R random_rotation(std::mt19937_64& gen) {
  // Four independent normals have no preferred direction, so dividing them by their length gives a
  // uniform point on the unit sphere of quaternions. They are drawn in double for either scalar,
  // so the float and double classes get the same rotation from the same seed, up to rounding.
  std::normal_distribution<double> normal;
  Eigen::Vector4d q;
  do {
    for (int k = 0; k < 4; ++k) q[k] = normal(gen);
  } while (q.norm() < 1e-6);
  // The loop has redrawn any q shorter than 1e-6, so this never divides by a length near zero.
  q.normalize();
  return R(quaternion_of(Fixed<Scalar<R>, 4>(q.cast<Scalar<R>>())));
}

// The chordal mean: the nearest rotation to the weighted mean of the matrices (and for poses
// the weighted mean of the translations).
template <typename G>
G chordal_mean(const std::vector<G>& x, const std::vector<double>& w) {
  using S = Scalar<G>;
  // The sums run in double even for the float classes, so adding many matrices loses little. The
  // weights are expected to sum to 1: a common positive factor would not change the nearest
  // rotation, but it would scale the mean translation.
  Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < x.size(); ++i) {
    M += w[i] * x[i].R().template cast<double>();
    if constexpr (Kind<G>::shape == Shape::pose) t += w[i] * x[i].t().template cast<double>();
  }
  // The weighted sum is in general no rotation, and normalized() projects it. Half the identity
  // plus half a quarter turn about z has the upper block (0.5, -0.5; 0.5, 0.5), whose nearest
  // rotation is the turn by 45 degrees.
  const Rotation<G> R = Rotation<G>(M3<G>(M.cast<S>())).normalized();
  if constexpr (Kind<G>::shape == Shape::pose) {
    return G(R, V3<G>(t.cast<S>()));
  } else {
    return R;
  }
}

// How much one Karcher step shrinks the error for rotations at angles up to theta_max from the
// mean, at most: the step's map has norm <= c(theta_max) E[theta^2] with
// c(theta) = 1/theta^2 - (1 + cos theta) / (2 theta sin theta), the hat(tau)^2 coefficient of Jr^-1
// (1/12 near 0, growing towards pi).
double rotation_contraction(double mean_square, double max_square) {
  // max_square is the largest squared angle, so c is taken where it is greatest, and mean_square
  // is the weighted average, so their product bounds the factor. From theta = 3 on the formula
  // nears its pole at pi, and the 1.0 returned instead tells the caller that no shrinking is
  // promised.
  const double theta = std::sqrt(max_square);
  if (theta >= 3.0) return 1.0;
  // Below 1e-4 the two terms are each above about 1e8 and nearly cancel, so the limit 1/12 stands
  // in for them. At theta = 1 the formula gives 1 - 1.5403 / 1.6829, about 0.0848, still close to
  // the 0.0833 at zero.
  const double c = theta < 1e-4 ? 1.0 / 12.0
                                : 1.0 / max_square - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
  return c * mean_square;
}

// The Karcher mean: m <- m @ Exp(sum_i w_i Log(m^-1 @ x_i)) until the step is below the scalar's
// resolution (for rotations, until the steps still to come are, by the contraction above) or
// stops shrinking; the logarithms in the class's scalar (the batch kernel), the weighted sums in
// double.
template <typename G>
G karcher_mean(const std::vector<G>& x, const std::vector<double>& w) {
  constexpr int d = Group<G>::dim;
  // The float tolerance is near one rounding step of a float at 1, and the double one a few
  // rounding steps of a double, so smaller steps would hardly change m.
  constexpr double tolerance = std::is_same_v<Scalar<G>, float> ? 1e-7 : 1e-15;
  // The whole iteration works on C++ vectors without the GIL, so nothing added below may create or
  // read a Python object.
  py::gil_scoped_release release;
  G m = chordal_mean(x, w);
  // Both buffers are sized once and reused in each round. relative holds every input as seen from
  // the current mean, in one block of memory for the batch logarithm to walk.
  std::vector<G> relative(x.size(), G::Identity());
  std::vector<Tangent<G>> tau(x.size());
  double last = std::numeric_limits<double>::infinity();
  // At most 100 rounds, so steps that shrink only slowly cannot keep the loop running; the three
  // breaks below can end it sooner.
  for (int iteration = 0; iteration < 100; ++iteration) {
    const G m_inverse = m.inverse();
    for (std::size_t i = 0; i < x.size(); ++i) relative[i] = m_inverse * x[i];
    KELNA::Log(relative.data(), tau.data(), x.size());
    Eigen::Matrix<double, d, 1> step = Eigen::Matrix<double, d, 1>::Zero();
    double mean_square = 0.0, max_square = 0.0;
    // step becomes the weighted mean of the logarithms, the motion that m still has to make. The
    // two squares measure only the rotation angle, the first three numbers of the tangent, because
    // rotation_contraction takes no account of translations.
    for (std::size_t i = 0; i < x.size(); ++i) {
      const Eigen::Matrix<double, d, 1> t = tau[i].template cast<double>();
      step += w[i] * t;
      const double square = t.template head<3>().squaredNorm();
      mean_square += w[i] * square;
      max_square = std::max(max_square, square);
    }
    const double size = step.norm();
    // Written as !(size < last) so that a NaN step stops the loop too. The test comes before the
    // update, so a step that failed to shrink is discarded. In the first round last is infinite,
    // and a finite step other than zero passes.
    if (!(size < last) || size == 0.0) break;
    // The step comes from Log(m^-1 @ x), so it is expressed in the frame of m and has to be
    // applied on the right. The tolerance is tested after this line, so the last small step is
    // still taken.
    m = m * G::Exp(Tangent<G>(step.template cast<Scalar<G>>()));
    last = size;
    if (size < tolerance) break;
    if constexpr (Kind<G>::shape == Shape::rotation) {
      // If each step is at most kappa times the one before, the steps still to come add up to at
      // most size * kappa / (1 - kappa). With kappa = 0.01 and size = 1e-6 that is about 1e-8,
      // below the float tolerance, and another round is saved. Poses skip this, as kappa covers
      // rotations only.
      const double kappa = rotation_contraction(mean_square, max_square);
      if (kappa < 0.5 && kappa / (1.0 - kappa) * size < tolerance) break;
    }
  }
  return m;
}

// The quaternions (x, y, z, w) by the batch conversion, with the GIL released; w >= 0 when
// canonical (q and -q are the same rotation).
template <typename G, typename S = Scalar<G>>
py::array_t<S> quaternions(const G* items, std::size_t n, bool canonical) {
  // Shared by the array's quaternion() and by as_quat() of both classes; items may point at a
  // single element with n = 1. out is made before the GIL is released and release ends before out
  // does, so reference counts change only while the lock is held.
  py::array_t<S> out = new_array<4, 1, S>(static_cast<py::ssize_t>(n));
  S* q = out.mutable_data();
  py::gil_scoped_release release;
  batch::quaternion_rows(items, q, n);
  if (canonical) {
    for (std::size_t i = 0; i < n; ++i) {
      // Negating all four numbers keeps the rotation and makes w positive: (0.6, 0, 0, -0.8)
      // becomes (-0.6, 0, 0, 0.8). A w of exactly 0 is left alone, so a half turn keeps whichever
      // sign the conversion gave.
      if (q[4 * i + 3] < S(0)) {
        for (std::size_t k = 0; k < 4; ++k) q[4 * i + k] = -q[4 * i + k];
      }
    }
  }
  return out;
}

// The shared surface of a group: its element and its array, each name bound once per class.
template <typename G>
void bind_group(Classes<G>& c) {
  using A = ElementArray<G>;
  auto& single = c.single;
  auto& array = c.array;

  // The last argument marks members that return stored data. Their copies are made read-only, so
  // that an assignment such as x.R()[0, 0] = 1 raises instead of changing a copy without any
  // effect on x. Computed results such as adjoint stay writeable.
  def_each<&G::R>(c, "R", "A read-only copy of R, shape (3, 3) (per element: (N, 3, 3)).", true);
  def_each<&G::matrix>(c, "matrix",
                       "A read-only copy of the matrix (R of a rotation, T of a pose); (N, ...) for arrays.", true);
  def_each<&G::adjoint>(c, "adjoint", "The adjoint (per element: shape (N, d, d)).");
  def_each<&G::log_vee>(c, "log_vee", pick<G>(R"doc(The tangent read from log(), shape (d,) (per element: (N, d)).

Coarse near the identity: below a rotation of about 4e-4 rad its rotation part is exactly 0. Log()
(as_rotvec(), as_twist()) is accurate everywhere.)doc",
                                               R"doc(The tangent read from log(), shape (d,) (per element: (N, d)).

The same as Log(): accurate on the whole group, at any small angle.)doc"));
  constexpr const char* quaternion_doc = "The unit quaternion of R as (x, y, z, w); w may be negative ((N, 4) for arrays).";
  // Not bound with def_each, because the array form goes through quaternions() and its batch
  // conversion instead of one call per element. The array passes canonical as false, so both forms
  // keep the sign that the conversion gives.
  single.def("quaternion", [](const G& g) { return g.quaternion(); }, quaternion_doc);
  array.def("quaternion", [](const A& a) { return quaternions(a.items.data(), a.size(), false); }, quaternion_doc);
  def_each<&G::normalized>(c, "normalized", "R replaced by its nearest rotation (det +1), t unchanged.");
  // For a pose a_T_b the left increment is expressed in frame a and the right one in frame b, so
  // the same six numbers generally move the pose differently in the two methods.
  def_increment<&G::update>(c, "update", "x <- Exp(increment) @ x: the increment acts on the left.");
  def_increment<&G::updateRhs>(c, "updateRhs", "x <- x @ Exp(increment): the increment acts on the right.");

  // The matrix is read into a value of its own before g.exp runs, so if the reading raises, the
  // element keeps its old value.
  single.def(
      "exp", [](G& g, py::handle M) { g.exp(read<Matrix<G>>(M, Group<G>::omega)); }, py::arg(Group<G>::omega),
      "Overwrites the element with the exponential of the Lie-algebra matrix; the old value is not read.");
  array.def(
      "exp",
      [](A& a, py::handle M) {
        const Blocks<Matrix<G>> m = read_blocks<Matrix<G>>(M, Group<G>::omega, false, true);
        pair_lengths(a.size(), false, m.size(), false, Group<G>::omega);
        for_each_index(a.size(), [&](std::size_t i) { a.items[i].exp(m[i]); });
      },
      py::arg(Group<G>::omega), "Element i <- the exponential of matrix i, in place.");

  const char* distance_doc = pick<G>(R"doc(The distance to other, |log_vee()| of self @ other.inverse().

Per element for arrays; other may be one element. Coarse near zero: exactly 0 below about 4e-4 rad
of rotation; use Log (SO3.Log / SE3.Log of the difference) where small angles matter.)doc",
                                     R"doc(The distance to other, |log_vee()| of self @ other.inverse().

Per element for arrays; other may be one element. Accurate at any small distance.)doc");
  // The element form takes one element and returns a number; distances to many elements come from
  // the array form, with the lone element as other.
  single.def(
      "distance", [](const G& g, py::handle other) { return g.distance(read_object<G>(other, "other", Kind<G>::name)); },
      py::arg("other"), distance_doc);
  array.def(
      "distance",
      [](const A& a, py::handle other) {
        const ElementsArg<G> b(other, "other");
        // An array of length 1 also stretches: 1 against 5 gives five distances, all measured from
        // item 0, which is why both sides are indexed through p. The result is an (n,) array,
        // since collect turns numbers into one.
        const Pairing p = pair_lengths(a.size(), false, b.size(), b.single(), "other");
        return collect(p.n, [&](std::size_t i) { return a.items[p.first(i)].distance(b[p.second(i)]); });
      },
      py::arg("other"), distance_doc);

  const char* matmul_doc =
      "Composition with an element or an array (element by element, or one element with every "
      "element), or the points p, shape (3,) or (N, 3), moved.";
  // One function serves both classes, since it takes self as a handle. A handle accepts any
  // object, so pybind11 has no failed conversion to turn into NotImplemented, and matmul makes
  // that choice itself.
  single.def("__matmul__", &matmul<G>, py::arg("other"), py::is_operator(), matmul_doc);
  array.def("__matmul__", &matmul<G>, py::arg("other"), py::is_operator(), matmul_doc);
  single.def("apply", &apply<G>, py::arg("p"), "The points p, shape (3,) or (N, 3), moved: self @ p.");
  array.def("apply", &apply<G>, py::arg("p"), "The points p, shape (3,) or (N, 3), moved: self @ p.");

  const char* inverse_doc =
      "The inverse (per element for arrays); with jacobians=True (inverse, J) for a right perturbation.";
  single.def("inverse", &inverse_of<G>, py::arg("jacobians") = false, inverse_doc);
  array.def("inverse", &inverse_of<G>, py::arg("jacobians") = false, inverse_doc);
  // A second name bound to the same function, so the two names cannot drift apart.
  single.def("inv", &inverse_of<G>, py::arg("jacobians") = false, "The same as inverse().");
  array.def("inv", &inverse_of<G>, py::arg("jacobians") = false, "The same as inverse().");
  const char* act_doc =
      "The points p, (3,) or (N, 3), moved (the same bits as @); with jacobians=True (point, J_x, J_p) "
      "for a right perturbation of the element and for p.";
  single.def("act", &action<G>, py::arg("p"), py::arg("jacobians") = false, act_doc);
  array.def("act", &action<G>, py::arg("p"), py::arg("jacobians") = false, act_doc);
  // compose, between, rminus and lminus all run through with_jacobians and differ only in op, a
  // static member taking two elements and two Jacobian pointers. The result type decides the
  // container: compose and between give elements, rminus and lminus give tangents, stacked as (N,
  // d) for arrays.
  single.def_static("compose", &with_jacobians<G, &G::compose>, py::arg("a"), py::arg("b"), py::arg("jacobians") = false,
                    "a @ b; with jacobians=True (a @ b, J_a, J_b) for right perturbations. Arrays go element by "
                    "element, or against one element.");
  single.def_static("between", &with_jacobians<G, &G::between>, py::arg("a"), py::arg("b"), py::arg("jacobians") = false,
                    "a^-1 @ b; with jacobians=True (a^-1 @ b, J_a, J_b) for right perturbations. Arrays go element "
                    "by element, or against one element.");

  single.def_static("rminus", &with_jacobians<G, &G::rminus>, py::arg("a"), py::arg("b"), py::arg("jacobians") = false,
                    "tau = Log(b^-1 @ a); with jacobians=True (tau, J_a, J_b) for right perturbations. "
                    "Arrays go element by element, or against one element.");
  single.def_static("lminus", &with_jacobians<G, &G::lminus>, py::arg("a"), py::arg("b"), py::arg("jacobians") = false,
                    "tau = Log(a @ b^-1); with jacobians=True (tau, J_a, J_b) for right perturbations. "
                    "Arrays go element by element, or against one element.");
  single.def_static("interpolate", &interpolation<G>, py::arg("a"), py::arg("b"), py::arg("s"),
                    "The point at s along the geodesic from a (s = 0) to b (s = 1); for arrays of a, b or "
                    "s (time stamps) one point per element.");

  def_of_tangent<G, Jacobian<G>, &G::Jr>(single, "Jr", "The right Jacobian of Exp: Exp(v + d) ~ Exp(v) @ Exp(Jr(v) @ d).");
  def_of_tangent<G, Jacobian<G>, &G::Jl>(single, "Jl", "The left Jacobian of Exp: Exp(v + d) ~ Exp(Jl(v) @ d) @ Exp(v).");
  def_of_tangent<G, Jacobian<G>, &G::Jr_inv>(single, "Jr_inv", "The inverse of Jr: Log(Exp(v) @ Exp(d)) ~ v + Jr_inv(v) @ d.");
  def_of_tangent<G, Jacobian<G>, &G::Jl_inv>(single, "Jl_inv", "The inverse of Jl: Log(Exp(d) @ Exp(v)) ~ v + Jl_inv(v) @ d.");

  single.def_static(
      "Log",
      [](py::handle g) -> py::object {
        // A lone element uses G::Log and returns one tangent; an array goes through the batch
        // logarithm. x and out are declared before release, so they are destroyed only after the
        // GIL has been taken back; keep that order when adding Python objects here.
        const ElementsArg<G> x(g, Group<G>::element);
        if (x.single()) return py::cast(G::Log(x[0]));
        using S = Scalar<G>;
        py::array_t<S> out = new_array<Group<G>::dim, 1, S>(static_cast<py::ssize_t>(x.size()));
        S* tau = out.mutable_data();
        py::gil_scoped_release release;
        batch::log_into_rows<G, S, Group<G>::dim>(x.data(), tau, x.size());
        return out;
      },
      py::arg(Group<G>::element),
      "The tangent of the element, the inverse of Exp on the whole group; per element for arrays "
      "(the batch logarithm, each within an ulp of the single call).");

  array.def(
      "slerp",
      [](const A& keys, py::handle key_times_arg, py::handle times_arg) {
        using S = Scalar<G>;
        // Key times are converted to the class's own scalar before they are checked, so for the
        // float classes two double times that round to the same float count as equal and fail the
        // strict test below.
        const CArray<S> key_times = contiguous<S>(numbers(key_times_arg, "key_times"));
        const std::size_t n = keys.size();
        if (key_times.ndim() != 1 || static_cast<std::size_t>(key_times.size()) != n || n < 2) {
          throw py::value_error("key_times must have shape (" + std::to_string(n) + ",) for " +
                                std::to_string(n) + " keys, at least 2, got " + shape_text(key_times));
        }
        const S* k = key_times.data();
        for (std::size_t i = 1; i < n; ++i) {
          // Strict growth keeps the divisor k[i] - k[i - 1] away from zero. The negated comparison
          // refuses NaN as well, which a test for k[i] <= k[i - 1] would let through.
          if (!(k[i] > k[i - 1])) throw py::value_error("key_times must increase strictly");
        }
        const Fractions<S> t = read_fractions<S>(times_arg);
        for (const S x : t.values) {
          // Times outside the keys are refused, not extrapolated, and the negated form again
          // catches NaN. The lower bound also guarantees that upper_bound below returns at least
          // 1, so that i - 1 is a valid key.
          if (!(x >= k[0] && x <= k[n - 1])) {
            throw py::value_error("times must lie within the key times [" + std::to_string(k[0]) + ", " +
                                  std::to_string(k[n - 1]) + "], got " + std::to_string(x));
          }
        }
        const auto at = [&](S x) {
          // upper_bound finds the first key later than x. For keys 0, 1, 3 and x = 2 it gives 2,
          // so the segment runs from key 1 to key 2 with s = (2 - 1) / (3 - 1) = 0.5. For x = 3 no
          // key is later, and the cap at n - 1 turns 3 into 2, which gives s = 1 on the last
          // segment.
          const std::size_t i = std::min<std::size_t>(
              static_cast<std::size_t>(std::upper_bound(k, k + n, x) - k), n - 1);  // k[i-1] <= x < k[i]
          const S s = (x - k[i - 1]) / (k[i] - k[i - 1]);
          return G::interpolate(keys.items[i - 1], keys.items[i], s);
        };
        if (t.single) return py::cast(at(t.values[0]));
        // at reads the keys and the raw pointer k without the GIL; k stays valid because key_times
        // lives until this call returns.
        return py::cast(build<G>(t.values.size(), [&](std::size_t i) { return at(t.values[i]); }));
      },
      py::arg("key_times"), py::arg("times"),
      "Interpolation along the keys (this array) at key_times, strictly increasing, as scipy's Slerp: "
      "at each of times (one or an (M,) array, within the key times) the geodesic between the two keys "
      "around it.");

  single.def_static(
      "identity", [](const py::object& n) { return one_or_n<G>(n, [] { return G::Identity(); }); },
      py::arg("n") = py::none(), "The identity; with n, an array of n identities.");
  array.def_static(
      "identity", [](const py::object& n) { return one_or_n<G>(n, [] { return G::Identity(); }); },
      py::arg("n"), "An array of n identities.");

  // Iterated from the chordal mean (the projection of the mean matrix), a few steps of the
  // Karcher iteration converge in the class's scalar.
  array.def(
      "mean",
      [](const A& a, const py::object& weights_arg) {
        const std::size_t n = a.size();
        if (n == 0) throw py::value_error("the mean of no elements is undefined");
        // Without weights each element counts 1/n. The empty array has to be refused before this
        // line, since 1/n has no meaning for it.
        std::vector<double> w(n, 1.0 / static_cast<double>(n));
        if (!weights_arg.is_none()) {
          const py::array given = numbers(weights_arg, "weights");
          if (given.ndim() != 1) refuse_shape({{"weights", "(N,)"}}, given);
          const CArray<Scalar<G>> f = contiguous<Scalar<G>>(given);
          pair_lengths(n, false, static_cast<std::size_t>(f.size()), false, "weights");
          double sum = 0.0;
          for (std::size_t i = 0; i < n; ++i) sum += f.data()[i];
          // A zero, negative or NaN sum fails this test, so the division below is by a positive
          // number. The caller's weights need not sum to 1: 1 and 3 become 0.25 and 0.75, the form
          // that chordal_mean and karcher_mean expect.
          if (!(sum > 0.0)) throw py::value_error("weights must have a positive sum");
          for (std::size_t i = 0; i < n; ++i) w[i] = f.data()[i] / sum;
        }
        return karcher_mean(a.items, w);
      },
      py::arg("weights") = py::none(),
      "The Karcher mean, optionally weighted: Log and Exp iterated from the chordal mean until the step "
      "is below the scalar's resolution. Unique only for rotations within about pi/2 of each other; for more "
      "spread ones the iteration stops where its step stops shrinking.");

}

// Whether the numbers of an argument have M's shape, or with stacked a stack of them.
template <typename M>
bool shaped_as(const py::array& a, bool stacked) {
  // The compile-time size of M drives the test: a V3 matches (3,) or, stacked, (N, 3), and an M3
  // matches (3, 3) or (N, 3, 3). Callers take the first type that fits, so a new shape added to a
  // constructor must not overlap those already there.
  return has_shape<M::RowsAtCompileTime, M::ColsAtCompileTime>(a, stacked);
}

// Elements from an argument of either kind: the element for one block, the array for a stack.
template <typename G, typename In, typename Make>
py::object made(const Blocks<In>& x, Make make) {
  // The counterpart of one_or_many for functions that return a G. A stack without blocks gives an
  // empty array. For a stack make runs with the GIL released, so it must not touch Python objects.
  if (!x.stacked()) return py::cast(make(x[0]));
  return py::cast(build<G>(x.size(), [&](std::size_t i) { return make(x[i]); }));
}

// With normalize false the four numbers go in as they are, so a quaternion that is not of unit
// length need not give a rotation. The V4<R> around the normalised value gives both branches of
// the choice the same type.
template <typename R>
R rotation_of_quaternion(const V4<R>& q, bool normalize) {
  return R(quaternion_of(normalize ? V4<R>(q.normalized()) : q));
}

// Elements from the batch exponential, in place into the array.
template <typename G>
ElementArray<G> exp_elements(const Blocks<Tangent<G>>& x) {
  // The identities give the batch function constructed elements to overwrite. x.scalars() is one
  // run of numbers, d per tangent, and exp_of_rows copies them first when the rows are not aligned
  // enough to be read as vectors.
  ElementArray<G> out{std::vector<G>(x.size(), G::Identity())};
  py::gil_scoped_release release;
  batch::exp_of_rows<G, Scalar<G>, Group<G>::dim>(x.scalars(), out.items.data(), x.size());
  return out;
}

template <typename R>
py::object exp_of_rotation(py::handle w_arg, const py::object& dt_arg) {
  // Only the form without dt has a batch version. dt is one number for all rows, and with it each
  // row goes through R::Exp(v, dt). A lone vector gives a bare rotation either way.
  const Blocks<V3<R>> w = read_blocks<V3<R>>(w_arg, "w", true, true);
  if (dt_arg.is_none()) {
    if (!w.stacked()) return py::cast(R::Exp(w[0]));
    return py::cast(exp_elements<R>(w));
  }
  const Scalar<R> dt = read_real<Scalar<R>>(dt_arg, "dt");
  return made<R>(w, [dt](const V3<R>& v) { return R::Exp(v, dt); });
}

template <typename P>
py::object exp_of_pose(py::handle xi_arg) {
  // from_twist and Exp are both bound to this function, so they give the same poses. A lone twist
  // uses the single exponential and a stack the batch one, even when the stack has just one row.
  const Blocks<V6<P>> xi = read_blocks<V6<P>>(xi_arg, "xi", true, true);
  if (!xi.stacked()) return py::cast(P::Exp(xi[0]));
  return py::cast(exp_elements<P>(xi));
}

// Euler angles: a sequence of three axes, lower case extrinsic (about the fixed axes, the first
// acting first), upper case intrinsic (about the moving axes), as scipy spells them.
struct EulerSequence {
  // Axis numbers 0, 1 and 2 stand for x, y and z, in the order the caller wrote them: 'zyx' is
  // stored as 2, 1, 0. Neighbouring axes differ, but the first and the last may be equal.
  int axes[3];
  bool intrinsic;
};

EulerSequence euler_sequence(const std::string& seq) {
  // The length is tested first because all_of is true for an empty string. Mixed case such as
  // 'xYz' fits neither test and is refused, since a sequence is extrinsic or intrinsic as a whole.
  const bool lower = seq.size() == 3 && std::all_of(seq.begin(), seq.end(), [](char c) { return c >= 'x' && c <= 'z'; });
  const bool upper = seq.size() == 3 && std::all_of(seq.begin(), seq.end(), [](char c) { return c >= 'X' && c <= 'Z'; });
  if (!lower && !upper) {
    throw py::value_error("seq must be three of 'xyz' (extrinsic) or of 'XYZ' (intrinsic), got '" + seq + "'");
  }
  EulerSequence s{};
  for (int k = 0; k < 3; ++k) s.axes[k] = std::tolower(seq[static_cast<std::size_t>(k)]) - 'x';
  // Two turns in a row about one axis would merge into a single turn and leave only two free
  // angles. 'zxz' passes, since another axis separates its equal ones.
  if (s.axes[0] == s.axes[1] || s.axes[1] == s.axes[2]) {
    throw py::value_error("seq must not repeat an axis twice in a row, got '" + seq + "'");
  }
  s.intrinsic = upper;
  return s;
}

// The rotation of three angles in double: extrinsic a, b, c is R_c(c) R_b(b) R_a(a), intrinsic
// A, B, C is R_A(a) R_B(b) R_C(c).
template <typename G>
G from_euler_angles(const EulerSequence& s, const Eigen::Vector3d& angles) {
  // A factor multiplied on the left turns about a fixed axis, one on the right about an axis that
  // has moved along. For 'xyz' R goes from R_x(a) to R_y(b) R_x(a) to R_z(c) R_y(b) R_x(a). The
  // Matrix3d wrappers give both branches one type and finish the product before R is assigned.
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  for (int k = 0; k < 3; ++k) {
    const Eigen::Matrix3d Rk = Eigen::AngleAxisd(angles[k], Eigen::Vector3d::Unit(s.axes[k])).toRotationMatrix();
    R = s.intrinsic ? Eigen::Matrix3d(R * Rk) : Eigen::Matrix3d(Rk * R);
  }
  // Rounded to the class's scalar once, at the end, so the errors of the three products stay at
  // double precision.
  return G(M3<G>(R.cast<Scalar<G>>()));
}

// The three angles of R for the sequence (the first and third in [-pi, pi], the second in
// [-pi/2, pi/2], or [0, pi] for a repeated first axis), in double. An intrinsic sequence is the
// reversed extrinsic one.
template <typename S>
Eigen::Vector3d euler_angles(const EulerSequence& s, const Fixed<S, 3, 3>& R_in) {
  const Eigen::Matrix3d R = R_in.template cast<double>();
  int i = s.axes[0], j = s.axes[1], k = s.axes[2];
  // An intrinsic 'XYZ' with angles a, b, c is R_x(a) R_y(b) R_z(c), the same matrix as the
  // extrinsic 'zyx' with c, b, a. Swapping the axes here and the angles at the end lets one set of
  // formulas serve both; neither swap works without the other.
  if (s.intrinsic) std::swap(i, k);
  // Extrinsic i, j, k: R = R_k(c) R_j(b) R_i(a). Eigen's eulerAngles(k, j, i) gives R = R_k R_j R_i
  // with the first angle in [0, pi]; redone here for scipy's ranges.
  Eigen::Vector3d a;
  const bool proper = i == k;  // e.g. 'zxz'
  if (!proper) {
    // For x, y, z the expression is (1 - 0 + 3) % 3 = 1, so sign is 1; for z, y, x it is (1 - 2 +
    // 3) % 3 = 2, so sign is -1. The sine terms of the matrix change sign between the two orders,
    // and sign carries that through the formulas below.
    const int sign = ((j - i + 3) % 3 == 1) ? 1 : -1;  // +1 for cyclic (x, y, z) order
    // R(k, i) = -sign * sin(b)
    const double sb = std::clamp(-sign * R(k, i), -1.0, 1.0);
    // The clamp keeps an entry that rounding has pushed just past 1 inside the domain of asin,
    // which would otherwise give NaN. asin returns a value in [-pi/2, pi/2], where cos(b) is not
    // negative, so the atan2 calls below find the right quadrant.
    a[1] = std::asin(sb);
    // Near b = +-pi/2 both arguments of each atan2 shrink with cos(b), which is about 1.4e-6 at
    // this threshold. Beyond it rounding would soon decide the angles, so the other branch takes
    // over.
    if (std::abs(sb) < 1.0 - 1e-12) {
      a[0] = std::atan2(sign * R(k, j), R(k, k));
      a[2] = std::atan2(sign * R(j, i), R(i, i));
    } else {  // gimbal lock: the third angle 0
      // Here the matrix fixes only a combination of the first and third angles, so one is set to 0
      // and the other takes the whole turn. For an intrinsic sequence the final swap moves this 0
      // to the first angle.
      a[2] = 0.0;
      a[0] = std::atan2(-sign * R(j, k), R(j, j));
    }
  } else {
    // The three axis numbers sum to 3, so this gives the axis missing from the sequence: for
    // 'zxz', 3 - 2 - 0 = 1, the y axis.
    const int m = 3 - i - j;  // the third axis
    const int sign = ((j - i + 3) % 3 == 1) ? 1 : -1;
    const double cb = std::clamp(R(i, i), -1.0, 1.0);
    // acos returns a value in [0, pi], where sin(b) is not negative, so the common factor sin(b)
    // drops out of both atan2 calls without changing the quadrant.
    a[1] = std::acos(cb);
    if (std::abs(cb) < 1.0 - 1e-12) {
      a[0] = std::atan2(R(i, j), sign * R(i, m));
      a[2] = std::atan2(R(j, i), -sign * R(m, i));
    } else {  // the second angle 0 or pi: the third angle 0
      a[2] = 0.0;
      // With b = 0 the two outer turns are about the same axis and simply add up; with b = pi the
      // half turn in the middle reverses one of them, hence the changed sign. Either way the whole
      // remaining angle goes into a[0].
      a[0] = std::atan2((cb > 0.0 ? sign : -sign) * R(m, j), R(j, j));
    }
  }
  if (s.intrinsic) std::swap(a[0], a[2]);
  return a;
}

// A constructor's arguments: x given positionally (keyword empty) or by one of the names, and t
// when the class takes one.
struct ConstructorArgs {
  // The handles own nothing: they point to objects held by the args and kwargs of the running call
  // and must not outlive it. An unset t stays a null handle, which tests false, and the pose
  // readers use that to choose between the forms with and without t.
  py::handle x;
  std::string keyword;
  py::handle t;
};

ConstructorArgs constructor_args(const char* cls, const py::args& args, const py::kwargs& kwargs,
                                 std::initializer_list<const char*> names, bool takes_t) {
  // Collects the accepted names for the message of refuse, as in 'other=, M=, w=, q='.
  std::string spelled;
  for (const char* name : names) spelled += std::string(spelled.empty() ? "" : ", ") + name + "=";
  const auto refuse = [&]() {
    throw py::type_error(std::string(cls) + "() takes x" + (takes_t ? " [, t]" : "") + ", or one of " + spelled +
                         (takes_t ? " [, t=]" : "") + "; got " + std::to_string(args.size()) + " positional and " +
                         std::to_string(kwargs.size()) + " keyword arguments");
  };
  ConstructorArgs out;
  std::size_t positional = args.size();
  // Positional values fill x first and then t, so SE3(R, t) and SE3(R, t=t) arrive as the same two
  // handles with an empty keyword.
  if (positional > (takes_t ? 2u : 1u)) refuse();
  if (positional >= 1) out.x = args[0];
  if (positional == 2) out.t = args[1];
  for (const auto item : kwargs) {
    const std::string key = py::str(item.first);
    if (takes_t && key == "t" && !out.t) {
      out.t = item.second;
      continue;
    }
    const bool known = std::any_of(names.begin(), names.end(), [&](const char* n) { return key == n; });
    // A second value for x is refused, whether two names are given or a name follows a positional
    // x, so SO3(a, M=b) raises instead of dropping one of them. A name outside the list gets a
    // message of its own that quotes it.
    if (!known || out.x) {
      if (!known) throw py::type_error(std::string(cls) + "() got an unexpected keyword argument '" + key + "'");
      refuse();
    }
    // keyword is set only when x came by name. The readers take an empty keyword as the sign that
    // they must go by the type and shape of x.
    out.x = item.second;
    out.keyword = key;
  }
  // x has no default: a call without it raises, even when t is given.
  if (!out.x) refuse();
  return out;
}

// A list or tuple of kelna's objects (or an empty one), or an array of them: elements to copy.
template <typename E>
bool holds_elements(py::handle x) {
  if (py::isinstance<ElementArray<E>>(x)) return true;
  // The PySequence_Fast macros below read the storage of a list or tuple directly and check
  // nothing, so this type test has to come before them.
  if (!PyList_Check(x.ptr()) && !PyTuple_Check(x.ptr())) return false;
  // Only the first item is looked at, to choose between elements and numbers; ElementsArg checks
  // each item later. An empty list counts as elements and so leads to an empty array.
  return PySequence_Fast_GET_SIZE(x.ptr()) == 0 || is_kelna_object(PySequence_Fast_GET_ITEM(x.ptr(), 0));
}

template <typename E>
ElementArray<E> copied_elements(py::handle x, const char* name) {
  // ElementsArg would read a lone element too, but an array constructor wants a sequence, so that
  // case is refused here. The items are copied, and the new array does not share its storage with
  // the source.
  const ElementsArg<E> e(x, name);
  if (e.single()) {
    throw py::type_error(std::string(name) + " must be an " + array_name<E>() + " or a list of " + element_name<E>() +
                         ", got " + type_text(x));
  }
  return ElementArray<E>{std::vector<E>(e.data(), e.data() + e.size())};
}

// The double class of a float element: its exact widening (other=, or x positionally).
template <typename G>
const typename Kind<G>::Float* float_twin(py::handle x) {
  // For the float classes this is always nullptr, so their callers simply move on to the next test
  // and need no branch of their own. For the double classes the pointer leads into the Python
  // object x, and the callers widen from it at once.
  if constexpr (std::is_same_v<Scalar<G>, double>) {
    return as<typename Kind<G>::Float>(x);
  } else {
    return nullptr;
  }
}

template <typename G>
G new_rotation(const ConstructorArgs& c) {
  using S = Scalar<G>;
  // A keyword fixes the meaning of x and with it the type or shape that is read. Without one, an
  // element is taken as an element, and numbers are told apart by shape alone: (3, 3), (3,) and
  // (4,) cannot be confused. The float twin is tested first, so a double class widens a float
  // element before any reading as numbers.
  const py::handle x = c.x;
  const std::string& k = c.keyword;
  if (k == "other" || k.empty()) {
    if (const auto* f = float_twin<G>(x)) return G(*f);
  }
  if (k == "other") return G(read_object<G>(x, "other", Kind<G>::name));
  if (k == "M") return G(read<M3<G>>(x, "M"));
  if (k == "w") return G(read<V3<G>>(x, "w"));
  if (k == "q") return G(quaternion_of(read<V4<G>>(x, "q")));
  if (py::isinstance<G>(x)) return G(x.cast<const G&>());
  // The shape is tested on the array as given, and contiguous<S> brings it to the class's scalar
  // only in the branch that fits.
  const py::array a = numbers(x, "x");
  if (shaped_as<M3<G>>(a, false)) return G(Blocks<M3<G>>(contiguous<S>(a), false)[0]);
  if (shaped_as<V3<G>>(a, false)) return G(Blocks<V3<G>>(contiguous<S>(a), false)[0]);
  if (shaped_as<V4<G>>(a, false)) return G(quaternion_of(Blocks<V4<G>>(contiguous<S>(a), false)[0]));
  refuse_shape({{"M", "(3, 3)"}, {"w", "(3,)"}, {"q", "(4,)"}}, a);
}

// The double array of a float array: every element widened exactly.
template <typename G>
bool widened(py::handle x, ElementArray<G>* out) {
  // out is written only when the function returns true. Every float is exactly representable as a
  // double, so nothing is rounded on the way.
  if constexpr (std::is_same_v<Scalar<G>, double>) {
    using F = typename Kind<G>::Float;
    if (const ElementArray<F>* a = as<ElementArray<F>>(x)) {
      *out = build<G>(a->size(), [&](std::size_t i) { return G(a->items[i]); });
      return true;
    }
  }
  return false;
}

template <typename G>
ElementArray<G> new_rotations(const ConstructorArgs& c) {
  using S = Scalar<G>;
  // The order of the tests matters: arrays and lists of elements come first, then any other object
  // of the module is refused with a message that names the expected kinds, and only what is left
  // is read as numbers.
  const py::handle x = c.x;
  const std::string& k = c.keyword;
  ElementArray<G> wide;
  if ((k.empty() || k == "other") && widened(x, &wide)) return wide;
  if (k == "other" || k == "elements" || (k.empty() && holds_elements<G>(x))) {
    return copied_elements<G>(x, k.empty() ? "elements" : k.c_str());
  }
  if (k.empty() && is_kelna_object(x)) {
    throw py::type_error(std::string("elements must be an ") + Kind<G>::array + " or a list of " + Kind<G>::name +
                         ", got " + type_text(x));
  }
  const py::array a = numbers(x, k.empty() ? "x" : k.c_str());
  // With a keyword only the branch of that name can run; without one the first fitting shape wins.
  // A single (3, 3) array is not an (N, 3, 3) stack, so without a keyword it is read as three
  // rotation vectors, the rows.
  if ((k.empty() || k == "M") && shaped_as<M3<G>>(a, true)) {
    const Blocks<M3<G>> M(contiguous<S>(a), true);
    return build<G>(M.size(), [&](std::size_t i) { return G(M[i]); });
  }
  if ((k.empty() || k == "w") && shaped_as<V3<G>>(a, true)) {
    const Blocks<V3<G>> w(contiguous<S>(a), true);
    return build<G>(w.size(), [&](std::size_t i) { return G(w[i]); });
  }
  if ((k.empty() || k == "q") && shaped_as<V4<G>>(a, true)) {
    const Blocks<V4<G>> q(contiguous<S>(a), true);
    return build<G>(q.size(), [&](std::size_t i) { return G(quaternion_of(q[i])); });
  }
  // Reached when no branch fitted. With a keyword the message names just the shape which that
  // keyword takes, otherwise all three.
  if (k == "M") refuse_shape({{"M", "(N, 3, 3)"}}, a);
  if (k == "w") refuse_shape({{"w", "(N, 3)"}}, a);
  if (k == "q") refuse_shape({{"q", "(N, 4)"}}, a);
  refuse_shape({{"M", "(N, 3, 3)"}, {"w", "(N, 3)"}, {"q", "(N, 4)"}}, a);
}

template <typename G>
G new_pose(const ConstructorArgs& c) {
  using S = Scalar<G>;
  using R = Rotation<G>;
  const py::handle x = c.x;
  const std::string& k = c.keyword;
  const std::string cls = Kind<G>::name;
  // Whether t was given splits the function in two. other, M and xi describe a whole pose and must
  // come without t, while rotation, R and q describe only the rotation and need t to complete it.
  if (!c.t) {
    if (k == "other" || k.empty()) {
      if (const auto* f = float_twin<G>(x)) return G(*f);
    }
    if (k == "other") return G(read_object<G>(x, "other", Kind<G>::name));
    if (k == "M") return G(read<M4<G>>(x, "M"));
    if (k == "xi") return G(read<V6<G>>(x, "xi"));
    if (k.empty() && py::isinstance<G>(x)) return G(x.cast<const G&>());
    if (k.empty()) {
      const py::array a = numbers(x, "x");
      if (shaped_as<M4<G>>(a, false)) return G(Blocks<M4<G>>(contiguous<S>(a), false)[0]);
      if (shaped_as<V6<G>>(a, false)) return G(Blocks<V6<G>>(contiguous<S>(a), false)[0]);
      refuse_shape({{"M", "(4, 4)"}, {"xi", "(6,)"}}, a);
    }
    // The keywords left at this point are rotation, R and q, which have no meaning as a pose
    // without a translation.
    throw py::type_error(cls + "(" + k + "=...) needs t as well");
  }
  if (k == "other" || k == "M" || k == "xi") throw py::type_error(cls + "(" + k + "=...) takes no t");
  if (k == "rotation") return G(read_object<R>(x, "rotation", Kind<R>::name), read<V3<G>>(c.t, "t"));
  if (k == "R") return G(read<M3<G>>(x, "R"), read<V3<G>>(c.t, "t"));
  if (k == "q") return G(quaternion_of(read<V4<G>>(x, "q")), read<V3<G>>(c.t, "t"));
  // From here on x came without a name. A rotation object is used as it is, and numbers must be a
  // (3, 3) matrix or a (4,) quaternion; a rotation vector is not among the forms that go with t.
  if (py::isinstance<R>(x)) return G(x.cast<const R&>(), read<V3<G>>(c.t, "t"));
  const py::array a = numbers(x, "x");
  if (shaped_as<M3<G>>(a, false)) return G(Blocks<M3<G>>(contiguous<S>(a), false)[0], read<V3<G>>(c.t, "t"));
  if (shaped_as<V4<G>>(a, false)) {
    return G(quaternion_of(Blocks<V4<G>>(contiguous<S>(a), false)[0]), read<V3<G>>(c.t, "t"));
  }
  refuse_shape({{"R", "(3, 3)"}, {"q", "(4,)"}}, a);
}

template <typename G>
ElementArray<G> new_poses(const ConstructorArgs& c) {
  using S = Scalar<G>;
  using R = Rotation<G>;
  const py::handle x = c.x;
  const std::string& k = c.keyword;
  const std::string cls = Kind<G>::array;
  // The array form of new_pose, split by t in the same way. In the half without t, arrays and
  // lists of poses are taken before anything is read as numbers, as in new_rotations.
  if (!c.t) {
    ElementArray<G> wide;
    if ((k.empty() || k == "other") && widened(x, &wide)) return wide;
    if (k == "other" || k == "elements" || (k.empty() && holds_elements<G>(x))) {
      return copied_elements<G>(x, k.empty() ? "elements" : k.c_str());
    }
    if (k.empty() && is_kelna_object(x)) {
      throw py::type_error("elements must be an " + cls + " or a list of " + Kind<G>::name + ", got " + type_text(x));
    }
    // Of the keywords still possible here only M and xi stand for whole poses; the others name
    // rotations and lack their t.
    if (k != "" && k != "M" && k != "xi") throw py::type_error(cls + "(" + k + "=...) needs t as well");
    const py::array a = numbers(x, k.empty() ? "x" : k.c_str());
    if ((k.empty() || k == "M") && shaped_as<M4<G>>(a, true)) {
      const Blocks<M4<G>> M(contiguous<S>(a), true);
      return build<G>(M.size(), [&](std::size_t i) { return G(M[i]); });
    }
    // Twists go through the batch exponential, while the matrices above are handed to the pose
    // constructor one at a time.
    if ((k.empty() || k == "xi") && shaped_as<V6<G>>(a, true)) return exp_elements<G>(Blocks<V6<G>>(contiguous<S>(a), true));
    if (k == "M") refuse_shape({{"M", "(N, 4, 4)"}}, a);
    if (k == "xi") refuse_shape({{"xi", "(N, 6)"}}, a);
    refuse_shape({{"M", "(N, 4, 4)"}, {"xi", "(N, 6)"}}, a);
  }
  if (k == "other" || k == "elements" || k == "M" || k == "xi") throw py::type_error(cls + "(" + k + "=...) takes no t");
  // Read once for the three ways of giving the rotations below: rotation objects, matrices or
  // quaternions. A t that cannot be read is therefore reported before anything is said about x.
  const Blocks<V3<G>> t = read_blocks<V3<G>>(c.t, "t", false, true);
  if (k == "rotations" || (k.empty() && py::isinstance<ElementArray<R>>(x))) {
    const ElementsArg<R> rotations(x, "rotations");
    pair_lengths(rotations.size(), false, t.size(), false, "t");
    return build<G>(t.size(), [&](std::size_t i) { return G(rotations[i], t[i]); });
  }
  const py::array a = numbers(x, k.empty() ? "x" : k.c_str());
  if ((k.empty() || k == "R") && shaped_as<M3<G>>(a, true)) {
    const Blocks<M3<G>> M(contiguous<S>(a), true);
    pair_lengths(M.size(), false, t.size(), false, "t");
    return build<G>(t.size(), [&](std::size_t i) { return G(M[i], t[i]); });
  }
  if ((k.empty() || k == "q") && shaped_as<V4<G>>(a, true)) {
    const Blocks<V4<G>> q(contiguous<S>(a), true);
    pair_lengths(q.size(), false, t.size(), false, "t");
    return build<G>(t.size(), [&](std::size_t i) { return G(quaternion_of(q[i]), t[i]); });
  }
  if (k == "R") refuse_shape({{"R", "(N, 3, 3)"}}, a);
  if (k == "q") refuse_shape({{"q", "(N, 4)"}}, a);
  refuse_shape({{"R", "(N, 3, 3)"}, {"q", "(N, 4)"}}, a);
}

template <typename G>
void bind_so3(py::class_<G>& so3, py::class_<ElementArray<G>>& array) {
  using A = ElementArray<G>;
  using S = Scalar<G>;
  // The factory takes raw args and kwargs, so pybind11 does no matching of its own:
  // constructor_args sorts them, and new_rotation decides by keyword or shape. The names listed
  // here must agree with the keywords that new_rotation handles.
  so3.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
            return new_rotation<G>(constructor_args(Kind<G>::name, args, kwargs, {"other", "M", "w", "q"}, false));
          }),
          pick<G>(R"doc(A rotation read by the shape of x (prefer the explicit factories):
another SO3 (a copy); a (3, 3) matrix R = M, stored unchanged and unchecked; a (3,) rotation
vector, R = exp(hat(w)); a (4,) quaternion (x, y, z, w), its raw coefficients, not normalised.)doc",
                  R"doc(A rotation read by the shape of x (prefer the explicit factories):
another SO3d (a copy) or an SO3 (widened exactly); a (3, 3) matrix R = M, stored unchanged and
unchecked; a (3,) rotation vector, R = exp(hat(w)); a (4,) quaternion (x, y, z, w), its raw
coefficients, not normalised.)doc"))
      .def_static(
          "from_matrix", [](py::handle M) { return made<G>(read_blocks<M3<G>>(M, "M", true, true), [](const M3<G>& m) { return G(m); }); },
          py::arg("M"), "R = M ((3, 3), or an array of rotations of an (N, 3, 3) stack), stored unchanged: normalized() projects.")
      .def_static(
          "from_rotvec",
          [](py::handle w) -> py::object {
            // A lone vector uses the single exponential and a stack the batch one, the same split
            // as in exp_of_rotation without dt.
            const Blocks<V3<G>> x = read_blocks<V3<G>>(w, "w", true, true);
            if (!x.stacked()) return py::cast(G::Exp(x[0]));
            return py::cast(exp_elements<G>(x));
          },
          py::arg("w"), "The rotation Exp(w) of the rotation vector w, (3,) or (N, 3).")
      .def_static(
          "from_quat",
          [](py::handle q, Flag<names::normalize> normalize) {
            // normalize is true by default here, while the constructor reads q raw, so
            // from_quat(q) and SO3(q) can differ when q is not of unit length.
            return made<G>(read_blocks<V4<G>>(q, "q", true, true),
                           [normalize](const V4<G>& v) { return rotation_of_quaternion<G>(v, normalize.value); });
          },
          py::arg("q"), py::arg("normalize") = true,
          "The rotation of the quaternion q = (x, y, z, w), (4,) or (N, 4), normalised first "
          "unless normalize=False (then its raw coefficients, as SO3(q)).")
      .def_static(
          "from_euler",
          [](const Text<names::seq>& seq, py::handle angles_arg, Flag<names::degrees> degrees) {
            // The sequence is parsed once, before the angles are read and before any loop, so a
            // wrong seq raises first and is not parsed again for each row.
            const EulerSequence s = euler_sequence(seq.value);
            const Blocks<V3<G>> x = read_blocks<V3<G>>(angles_arg, "angles", true, true);
            const double unit = degrees.value ? M_PI / 180.0 : 1.0;
            // The angles are widened to double before they are scaled, so giving degrees costs the
            // float classes no extra rounding. The lambda uses only s and unit, which lets it run
            // without the GIL.
            return made<G>(x, [&](const V3<G>& v) { return from_euler_angles<G>(s, v.template cast<double>() * unit); });
          },
          py::arg("seq"), py::arg("angles"), py::arg("degrees") = false,
          "The rotation of three Euler angles, (3,) or (N, 3): seq as scipy spells it, 'xyz' "
          "extrinsic (fixed axes), 'XYZ' intrinsic (moving axes).")
      .def_static(
          "random",
          [](const py::object& n, const py::object& seed) {
            // One generator serves the whole call and is captured by reference, so each rotation
            // continues its sequence. The first of n rotations is therefore the same as the single
            // one drawn from the same seed.
            std::mt19937_64 gen = generator(seed);
            return one_or_n<G>(n, [&] { return random_rotation<G>(gen); });
          },
          py::arg("n") = py::none(), py::arg("seed") = py::none(),
          "A rotation uniform on SO(3); with n, an array of n. The same seed gives the same rotations.")
      .def("as_matrix", [](const G& r) { return r.R(); }, "R, a new (3, 3) array.")
      .def("as_rotvec", [](const G& r) { return G::Log(r); }, "The rotation vector Log(R), accurate on the whole group.")
      .def(
          "as_quat",
          [](const G& r, Flag<names::canonical> canonical) {
            // quaternions() returns shape (1, 4) for one element; taking row 0 gives the caller
            // shape (4,), so the single and the array form share the sign rule.
            return py::array(quaternions(&r, 1, canonical.value)[py::int_(0)]);
          },
          py::arg("canonical") = false, "The unit quaternion (x, y, z, w); w >= 0 when canonical.")
      .def(
          "as_euler",
          [](const G& r, const Text<names::seq>& seq, Flag<names::degrees> degrees) {
            // The angles are found and scaled in double and rounded to the class's scalar only for
            // the result.
            const Eigen::Vector3d a = euler_angles(euler_sequence(seq.value), r.R()) * (degrees.value ? 180.0 / M_PI : 1.0);
            return V3<G>(a.cast<S>());
          },
          py::arg("seq"), py::arg("degrees") = false, "The three Euler angles of seq, as from_euler reads them.")
      .def("magnitude", [](const G& r) { return G::Log(r).norm(); }, "The rotation angle |Log(R)| in [0, pi].")
      .def(
          "__mul__", [](const G& r, py::handle s) { return r * read_real<S>(s, "s"); }, py::arg("s"), py::is_operator(),
          "Every element of R multiplied by s; no rotation unless s = +-1.")
      .def_static("hat", [](py::handle v) { return one_or_many<V3<G>>(v, "v", &G::hat); }, py::arg("v"),
                  "The skew-symmetric matrix of v, rows (0, -z, y), (z, 0, -x), (-y, x, 0); (N, 3, 3) for a stack.")
      .def_static("vee", [](py::handle M) { return one_or_many<M3<G>>(M, "M", &G::vee); }, py::arg("M"),
                  "(-M[1,2], M[0,2], -M[0,1]): reads the upper triangle only; (N, 3) for a stack.")
      .def_static("Exp", &exp_of_rotation<G>, py::arg("w"), py::arg("dt") = py::none(),
                  pick<G>("The rotation of w (of w*dt about w/|w| with dt), the identity for |w| <= 1e-10; an "
                          "SO3Array for an (N, 3) stack.",
                          "The rotation of w (of w*dt about w/|w| with dt), accurate at any angle; an "
                          "SO3dArray for an (N, 3) stack."))
      .def_static(
          "Exp_m3",
          [](py::handle w, py::handle dt_arg) {
            // dt is required here, unlike in Exp, and is one number for all rows. The results are
            // plain matrices and not rotation objects, so a stack of vectors gives an (N, 3, 3)
            // array.
            const S dt = read_real<S>(dt_arg, "dt");
            return one_or_many<V3<G>>(w, "w", [dt](const V3<G>& v) { return G::Exp_m3(v, dt); });
          },
          py::arg("w"), py::arg("dt"), "The rotation matrix of phi = w*dt as a bare (3, 3) matrix.")
      .def(
          "log",
          [](const G& s) {
            double theta = 0.0;
            // log writes the angle through a pointer to double for either scalar, so theta is set
            // by this call and can enter the tuple only afterwards.
            const M3<G> W = s.log(&theta);
            return std::make_tuple(W, theta);
          },
          "(W, theta): the skew matrix hat(w) of the rotation vector of R, |w| in [0, pi], and its angle.")
      .def("coeffs", &G::coeffs, "The raw coefficients (x, y, z, w) of Eigen's conversion of R.")
      .def("yaw", &G::yaw, "Heading of R's first column in the x-y plane, in [-pi, pi].")
      .def("print", &G::print, to_sys_stdout(), "Writes R to sys.stdout in Eigen's default format, then a newline.")
      .def("print_lie", &G::print_lie, to_sys_stdout(),
           "Writes log_vee() to sys.stdout as a column in Eigen's default format, then a newline.");

  array.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
              // Compared with the element's constructor, elements= is added for a list or array of
              // rotations; new_rotations must handle every name in this list.
              return new_rotations<G>(constructor_args(Kind<G>::array, args, kwargs, {"other", "elements", "M", "w", "q"}, false));
            }),
            pick<G>(R"doc(Rotations read by the shape of x (prefer the factories of SO3): an SO3Array or a
list of SO3 (copied); an (N, 3, 3) stack of matrices stored unchanged; (N, 3) rotation vectors
read as SO3(w); (N, 4) quaternions (x, y, z, w), raw coefficients, not normalised.)doc",
                    R"doc(Rotations read by the shape of x (prefer the factories of SO3d): an SO3dArray or a
list of SO3d (copied), an SO3Array (widened exactly); an (N, 3, 3) stack of matrices stored
unchanged; (N, 3) rotation vectors read as SO3d(w); (N, 4) quaternions (x, y, z, w), raw
coefficients, not normalised.)doc"))
      .def("as_matrix", [](const A& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].R(); }); },
           "Every R, a new (N, 3, 3) array.")
      .def(
          "as_rotvec",
          [](const A& a) {
            // The batch logarithm writes its 3-vectors straight into the buffer of the new array,
            // with no copy in between. An empty array gives shape (0, 3).
            return points_of<S>(a.size(), [&](V3<G>* out) { KELNA::Log(a.items.data(), out, a.size()); });
          },
          "Every rotation vector Log(R[i]), shape (N, 3) (the batch logarithm).")
      .def(
          "as_quat",
          [](const A& a, Flag<names::canonical> canonical) { return quaternions(a.items.data(), a.size(), canonical.value); },
          py::arg("canonical") = false, "Every unit quaternion (x, y, z, w), shape (N, 4); w >= 0 when canonical.")
      .def(
          "as_euler",
          [](const A& a, const Text<names::seq>& seq, Flag<names::degrees> degrees) {
            const EulerSequence s = euler_sequence(seq.value);
            const double unit = degrees.value ? 180.0 / M_PI : 1.0;
            // stack_of takes its dtype from the scalar of what the lambda returns, so this cast is
            // what makes the result float32 for the float class; the angles themselves are
            // computed in double.
            return stack_of<3, 1>(a.size(), [&](std::size_t i) { return V3<G>((euler_angles(s, a.items[i].R()) * unit).template cast<S>()); });
          },
          py::arg("seq"), py::arg("degrees") = false, "Every rotation's Euler angles, shape (N, 3).")
      .def(
          "magnitude",
          [](const A& a) { return collect(a.size(), [&](std::size_t i) { return G::Log(a.items[i]).norm(); }); },
          "Every rotation angle, shape (N,).")
      .def(
          "__mul__",
          [](const A& a, py::handle s_arg) {
            // s is converted here because build releases the GIL for its loop. The products are
            // stored as they come, without normalising.
            const S s = read_real<S>(s_arg, "s");
            return build<G>(a.size(), [&](std::size_t i) { return a.items[i] * s; });
          },
          py::arg("s"), py::is_operator(), "Every element of every R multiplied by s.")
      .def(
          "log",
          [](const A& a) {
            const std::size_t n = a.size();
            // The angles are filled on the side while stack_of builds the matrices, call i writing
            // angles[i]. The array and its pointer must therefore exist before the loop, which
            // runs without the GIL.
            py::array_t<double> theta(static_cast<py::ssize_t>(n));
            double* angles = theta.mutable_data();
            py::array_t<S> W = stack_of<3, 3>(n, [&](std::size_t i) { return a.items[i].log(&angles[i]); });
            return std::make_tuple(W, theta);
          },
          "(W, theta): every skew matrix, shape (N, 3, 3), and its angle (float64, shape (N,)).")
      .def("coeffs", [](const A& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].coeffs(); }); },
           "Every raw coefficient vector (x, y, z, w), shape (N, 4).")
      .def("yaw", [](const A& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].yaw(); }); },
           "Every heading, shape (N,).");
}

template <typename G>
void bind_se3(py::class_<G>& se3, py::class_<ElementArray<G>>& array) {
  using A = ElementArray<G>;
  using S = Scalar<G>;
  using R = Rotation<G>;
  se3.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
            // The final true lets t through, as the second positional value or by name;
            // constructor_args then leaves it to new_pose to say which forms of x need it.
            return new_pose<G>(constructor_args(Kind<G>::name, args, kwargs, {"other", "M", "xi", "rotation", "R", "q"}, true));
          }),
          pick<G>(R"doc(A pose read by the shapes of x and t (prefer the explicit factories):
another SE3 (a copy); a (4, 4) matrix T = M, unchanged; a (6,) twist xi = (w, rho), the pose
exp(xi); with t (3,): an SO3, a (3, 3) R stored unchanged, or a (4,) quaternion (x, y, z, w) read
raw, not normalised, and T = [R t; 0 0 0 1].)doc",
                  R"doc(A pose read by the shapes of x and t (prefer the explicit factories):
another SE3d (a copy) or an SE3 (widened exactly); a (4, 4) matrix T = M, unchanged; a (6,) twist
xi = (w, rho), the pose exp(xi); with t (3,): an SO3d, a (3, 3) R stored unchanged, or a (4,)
quaternion (x, y, z, w) read raw, not normalised, and T = [R t; 0 0 0 1].)doc"))
      .def_static(
          "from_matrix",
          [](py::handle M) { return made<G>(read_blocks<M4<G>>(M, "M", true, true), [](const M4<G>& m) { return G(m); }); },
          py::arg("M"), "T = M ((4, 4), or an array of poses of an (N, 4, 4) stack), all sixteen elements unchanged.")
      .def_static(
          "from_Rt",
          [](py::handle R_arg, py::handle t_arg) -> py::object {
            // Either side may be single: five rotations with one t give five poses, as do one
            // rotation and five translations. Only when both are single is the result a bare pose
            // instead of an array.
            const Blocks<V3<G>> t = read_blocks<V3<G>>(t_arg, "t", true, true);
            // Rotation objects are recognised by type before anything is read as matrices. The two
            // branches follow the same steps and differ only in what holds R, so a change to one
            // belongs in the other.
            if (py::isinstance<R>(R_arg) || py::isinstance<ElementArray<R>>(R_arg)) {
              const ElementsArg<R> r(R_arg, "R");
              if (r.single() && !t.stacked()) return py::cast(G(r[0], t[0]));
              const Pairing p = pair_lengths(r.size(), r.single(), t.size(), !t.stacked(), "t");
              return py::cast(build<G>(p.n, [&](std::size_t i) { return G(r[p.first(i)], t[p.second(i)]); }));
            }
            const Blocks<M3<G>> M = read_blocks<M3<G>>(R_arg, "R", true, true);
            if (!M.stacked() && !t.stacked()) return py::cast(G(M[0], t[0]));
            const Pairing p = pair_lengths(M.size(), !M.stacked(), t.size(), !t.stacked(), "t");
            return py::cast(build<G>(p.n, [&](std::size_t i) { return G(M[p.first(i)], t[p.second(i)]); }));
          },
          py::arg("R"), py::arg("t"),
          "T = [R t; 0 0 0 1] from R (a rotation or an array of them, or (3, 3) or (N, 3, 3) matrices, unchanged) "
          "and t ((3,) or (N, 3)); one of them may be single.")
      .def_static("from_twist", &exp_of_pose<G>, py::arg("xi"),
                  "The pose Exp(xi) of the twist xi = (w, rho), rotation first, (6,) or (N, 6).")
      .def_static(
          "random",
          [](const py::object& n, const py::object& seed) {
            std::mt19937_64 gen = generator(seed);
            // The translation is drawn in the class's own scalar, the rotation in double for both,
            // so equal seeds need not give equal poses in SE3 and SE3d.
            std::normal_distribution<S> normal;
            return one_or_n<G>(n, [&] {
              const R r = random_rotation<R>(gen);
              const V3<G> t(normal(gen), normal(gen), normal(gen));
              return G(r, t);
            });
          },
          py::arg("n") = py::none(), py::arg("seed") = py::none(),
          "A pose with a rotation uniform on SO(3) and a standard normal translation; with n, an array of n.")
      .def("as_matrix", [](const G& p) { return p.T(); }, "T, a new (4, 4) array.")
      .def("as_twist", [](const G& p) { return G::Log(p); }, "The twist Log(T), rotation first, accurate on the whole group.")
      .def("transform", [](const G& p, py::handle x) { return apply<G>(py::cast(p), x); }, py::arg("p"),
           "The moved points p_a = R @ p_b + t, from R and t (not T); (3,) or (N, 3).")
      .def("log", &G::log, "The (4, 4) twist matrix [W u; 0 0 0 0] of the pose.")
      .def_static("Exp", &exp_of_pose<G>, py::arg("xi"),
                  "The pose of the twist xi = (w, rho), rotation first: the same pose as the constructor's; an "
                  "array of poses for an (N, 6) stack.")
      .def("print", &G::print, to_sys_stdout(), "Writes T to sys.stdout in Eigen's default format, then a newline.")
      .def("print_lie", &G::print_lie, to_sys_stdout(),
           "Writes log_vee() to sys.stdout as a six-line column, then a newline.");

  array.def(py::init([](const py::args& args, const py::kwargs& kwargs) {
              return new_poses<G>(
                  constructor_args(Kind<G>::array, args, kwargs, {"other", "elements", "M", "xi", "rotations", "R", "q"}, true));
            }),
            pick<G>(R"doc(Poses read by the shapes of x and t (prefer the factories of SE3):
an SE3Array or a list of SE3 (copied); (N, 4, 4) matrices unchanged; (N, 6) twists exp(xi); with t
(N, 3): an SO3Array, (N, 3, 3) R unchanged, or (N, 4) raw quaternions (x, y, z, w).)doc",
                    R"doc(Poses read by the shapes of x and t (prefer the factories of SE3d):
an SE3dArray or a list of SE3d (copied), an SE3Array (widened exactly); (N, 4, 4) matrices
unchanged; (N, 6) twists exp(xi); with t (N, 3): an SO3dArray, (N, 3, 3) R unchanged, or (N, 4)
raw quaternions (x, y, z, w).)doc"))
      .def("as_matrix", [](const A& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].T(); }); },
           "Every T, a new (N, 4, 4) array.")
      .def(
          "as_twist",
          [](const A& a) {
            // log_into_rows is used here, and not a plain view of the buffer, because a 6-vector
            // may need stricter alignment than numpy's rows have; it then goes through an aligned
            // copy.
            py::array_t<S> out = new_array<6, 1, S>(static_cast<py::ssize_t>(a.size()));
            S* xi = out.mutable_data();
            py::gil_scoped_release release;
            batch::log_into_rows<G, S, 6>(a.items.data(), xi, a.size());
            return out;
          },
          "Every twist Log(T[i]), shape (N, 6) (the batch logarithm).")
      .def("transform", &apply<G>, py::arg("p"), "Point by point p_a[i] = R[i] @ p_b[i] + t[i] (or one point), shape (N, 3).")
      .def("log", [](const A& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].log(); }); },
           "Every twist matrix, shape (N, 4, 4).");
}

// The rotations R and poses P of one scalar, with their arrays, under the names of Kind.
template <typename R, typename P>
void bind_pair(py::module_& m, const char* rotation_doc, const char* pose_doc, const char* rotation_array_doc,
               const char* pose_array_doc) {
  // All four classes are registered before any member is bound, so that a signature or result
  // naming another class finds it known to pybind11: so3() of a pose, for example, returns a
  // rotation.
  py::class_<R> so3(m, Kind<R>::name, rotation_doc);
  py::class_<P> se3(m, Kind<P>::name, pose_doc);
  py::class_<ElementArray<R>> so3_array(m, Kind<R>::array, rotation_array_doc);
  py::class_<ElementArray<P>> se3_array(m, Kind<P>::array, pose_array_doc);
  Classes<R> rotations{so3, so3_array};
  Classes<P> poses{se3, se3_array};
  // bind_group gives both shapes their common surface, and bind_so3 and bind_se3 then add what
  // only one of them has. The class_ objects live to the end of this function, as the references
  // in rotations and poses require.
  bind_group(rotations);
  bind_group(poses);
  bind_so3(so3, so3_array);
  bind_se3(se3, se3_array);
  bind_value_protocol(so3);
  bind_value_protocol(se3);
  bind_array_protocol(so3_array);
  bind_array_protocol(se3_array);
  // T, t, translation and so3 are bound for poses only, so they stay out of bind_group. so3 is not
  // marked as stored, because its result is an element and has no writeable flag to clear.
  def_each<&P::T>(poses, "T", "A read-only copy of T, shape (4, 4) (per element: (N, 4, 4)).", true);
  def_each<&P::t>(poses, "t", "A read-only copy of t, shape (3,) (per element: (N, 3)).", true);
  def_each<&P::translation>(poses, "translation", "A read-only copy of t; the same as t().", true);
  def_each<&P::so3>(poses, "so3", "The rotation part holding R unchanged (an array of them for arrays).");
  // Only the double classes get cast_float; if constexpr keeps this block from being instantiated
  // for the float pair.
  if constexpr (std::is_same_v<Scalar<R>, double>) {
    const char* doc = "The float class of the same value, each element rounded to nearest (per element for arrays).";
    def_each<&R::cast_float>(rotations, "cast_float", doc);
    def_each<&P::cast_float>(poses, "cast_float", doc);
  }
}

}  // namespace

// The float pair goes first because the double classes refer to it: their cast_float returns float
// classes and their constructors accept them. Each call registers four classes in m, and the
// docstrings follow the order rotation, pose, rotation array, pose array.
void bind_groups(py::module_& m) {
  bind_pair<SO3, SE3>(m, R"doc(
A rotation of 3-space held as its 3x3 matrix R, acting as p_a = a_R_b @ p_b.

Nothing keeps R orthonormal: SO3(M) and `* s` store whatever they get. The factories from_matrix,
from_rotvec, from_quat and from_euler say what they read; repr() and str() show R on one line,
print() writes the library's own text.)doc",
                      R"doc(
A rigid-body pose a_T_b acting on points as p_a = R @ p_b + t, held as the (4, 4) matrix T with
its rotation block R and translation column t.

Twists are 6-arrays (rotation vector, then translational part). The C++ ref2T() has no
counterpart here: build a new pose with SE3.from_matrix(M) instead.)doc",
                      R"doc(
Many rotations, as scipy's Rotation holds many: len(), numpy indexing (ints, slices, integer
arrays, boolean masks, assignment), iteration, @ with rotations or points, and every SO3 member
over all elements at once (R() of shape (N, 3, 3), log_vee() of shape (N, 3), ...). SO3.from_rotvec
or SO3.Exp of an (N, 3) array makes one.)doc",
                      R"doc(
Many poses: len(), numpy indexing, iteration, @ with poses or points, and every SE3 member over
all elements at once (T() of shape (N, 4, 4), log_vee() of shape (N, 6), ...). SE3.from_twist or
SE3.Exp of an (N, 6) array makes one.)doc");
  bind_pair<SO3d, SE3d>(m, R"doc(
SO3 in double precision: a rotation held as its 3x3 float64 matrix R, acting as p_a = a_R_b @ p_b,
with SO3's members, every array float64 in and out.

Every operation is the accurate one: log(), log_vee() and distance() give what Log() gives, and no
exponential has a cut-off at small angles. SO3d(r) widens an SO3 exactly; cast_float() rounds
back.)doc",
                        R"doc(
SE3 in double precision: a pose a_T_b acting as p_a = R @ p_b + t, held as the (4, 4) float64
matrix T with its rotation block R and translation column t, with SE3's members.

SE3d(p) widens an SE3 exactly; cast_float() rounds back. Build a new pose with SE3d.from_matrix(M)
where C++ would write through ref2T().)doc",
                        R"doc(
Many SO3d rotations: SO3Array's members in float64 (len(), numpy indexing, iteration, @ with
rotations or points, every SO3d member over all elements at once). SO3d.from_rotvec or SO3d.Exp
of an (N, 3) array makes one; SO3dArray(a) widens an SO3Array.)doc",
                        R"doc(
Many SE3d poses: SE3Array's members in float64. SE3d.from_twist or SE3d.Exp of an (N, 6) array
makes one; SE3dArray(a) widens an SE3Array.)doc");
}

}  // namespace kelna_python
