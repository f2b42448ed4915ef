// S2 and S2Array, and their double twins S2d and S2dArray: points on spheres that move by
// two-dimensional box-plus increments, bound once for both scalars.
#include "s2.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "casters.hpp"
#include "elements.hpp"
#include "kinds.hpp"
#include "values.hpp"

namespace kelna_python {
namespace {

// S2(other): a copy, and for S2d also the exact widening of an S2.
template <typename V>
V copy_of(py::handle other) {
  // Only S2d compiles this branch, which tries the float class first. An object that is not an S2
  // falls through to read_object, as does every argument given to S2 itself.
  if constexpr (std::is_same_v<Scalar<V>, double>) {
    if (const auto* f = as<typename Kind<V>::Float>(other)) return V(*f);
  }
  return V(read_object<V>(other, "other", Kind<V>::name));
}

// The matrix a member writing into its argument fills.
template <typename Member>
struct output_of;
// Matches a non-const member that returns void and takes exactly one output reference, and deduces
// the matrix type from it. A member of another signature has no definition to match, so binding it
// through output() fails to compile.
template <typename V, typename M>
struct output_of<void (V::*)(M&)> {
  using type = M;
};

// The C++ members that write into an output matrix return it here, for one point or each.
template <auto member, typename V>
typename output_of<decltype(member)>::type output(V& s) {
  // Eigen leaves a fixed-size matrix uninitialised, so the member has to write every coefficient:
  // whatever it skipped would reach Python as garbage.
  typename output_of<decltype(member)>::type res;
  (s.*member)(res);
  return res;
}

// Registers one member under the same name and doc on both classes. The member pointer is a
// template argument, so its type alone settles the shape of the result, and the array version runs
// output() once per element and has collect() gather the results.
template <auto member, typename V>
void def_output(py::class_<V>& s2, py::class_<ElementArray<V>>& array, const char* name, const char* doc) {
  s2.def(name, &output<member, V>, doc);
  array.def(
      name,
      [](ElementArray<V>& a) { return collect(a.size(), [&](std::size_t i) { return output<member>(a.items[i]); }); },
      doc);
}

// self.boxminus(other) for points or arrays of them, element by element or against one point.
template <typename V>
py::object boxminus(py::handle self, py::handle other_arg, Flag<names::jacobian> wanted) {
  using S = Scalar<V>;
  // ElementsArg reads either one point or an array, on both sides, so this one function is bound
  // as the method of the point class and of the array class.
  const bool jacobian = wanted.value;
  const ElementsArg<V> a(self, "self");
  const ElementsArg<V> b(other_arg, "other");
  // Only point against point returns an unstacked result. As soon as one side is an array, even
  // one of length 1, the code below returns stacked ones.
  if (a.single() && b.single()) {
    if (!jacobian) return py::cast(a[0].boxminus(b[0]));
    Fixed<S, 2, 3> J;
    const Fixed<S, 2> delta = a[0].boxminus(b[0], &J);
    return py::make_tuple(delta, J);
  }
  // The pairing translates result index i into an index on each side, which lets one point stand
  // against N. Both sides have to be indexed through it, since either may be the single one.
  const Pairing p = pair_lengths(a.size(), a.single(), b.size(), b.single(), "other");
  if (!jacobian) return stack_of<2, 1>(p.n, [&](std::size_t i) { return a[p.first(i)].boxminus(b[p.second(i)]); });
  // Both results come out of one pass: stack_of() collects the deltas while its callback fills J
  // on the side, so boxminus runs once per pair.
  py::array_t<S> J = new_array<2, 3, S>(static_cast<py::ssize_t>(p.n));
  // The raw pointer is taken once, before the loop, so the callback does plain pointer arithmetic
  // and touches no Python object.
  S* j = J.mutable_data();
  py::array_t<S> delta = stack_of<2, 1>(p.n, [&](std::size_t i) {
    Fixed<S, 2, 3> J_i;
    const Fixed<S, 2> d = a[p.first(i)].boxminus(b[p.second(i)], &J_i);
    // Result i owns the six scalars from 6 * i, so i = 2 fills 12 to 17. The ranges do not
    // overlap, so the order in which pairs are visited does not matter. The map lays each 2x3
    // block out row by row, whatever the storage order of J_i.
    MutableRowMajorBlock<2, 3, S>(j + i * 6) = J_i;
    return d;
  });
  return py::make_tuple(delta, J);
}

// Expects both classes to be registered already and only adds members to them. Equality, repr and
// pickling come from the protocol binders that bind_sphere() calls afterwards.
template <typename V>
void bind_s2(py::class_<V>& cls, py::class_<ElementArray<V>>& array) {
  using S = Scalar<V>;
  using Vec2 = Fixed<S, 2>;
  using Vec3 = Fixed<S, 3>;
  using S2Array = ElementArray<V>;
  // One constructor serves every call form, told apart by which arguments are None. The first two
  // slots have double duty: "length" also receives the point of S2(other), and "x" the vector of
  // S2(length, direction). The order of the tests below therefore matters.
  cls.def(py::init([](const py::object& first, py::handle x, const py::object& y, const py::object& z,
                       const py::object& direction, const py::object& other) {
            const std::string cls = Kind<V>::name;
            // The keyword form comes first and tolerates no companion, so that no argument beside
            // other is silently dropped.
            if (!other.is_none()) {
              if (!first.is_none() || !x.is_none() || !y.is_none() || !z.is_none() || !direction.is_none()) {
                throw py::type_error(cls + "(other=...) takes no other argument");
              }
              return copy_of<V>(other);
            }
            // Past this point first is present. S2() ends here, and so does S2(direction=d), which
            // has no radius.
            if (first.is_none()) throw py::type_error(cls + "() needs length (or other=)");
            if (!direction.is_none()) {
              if (!x.is_none() || !y.is_none() || !z.is_none()) {
                throw py::type_error(cls + "() takes either direction or x, y and z");
              }
              return V(read_real<S>(first, "length"), read<Vec3>(direction, "direction"));
            }
            // S2(s) arrives here with s in the length slot. A number given alone takes this path
            // too, and is read as an object to copy, not as a radius.
            if (x.is_none()) return copy_of<V>(first);
            const S length = read_real<S>(first, "length");
            // The second positional argument is the whole vector here. S2(2.0, [0, 0, 3]) arrives
            // with x = [0, 0, 3] and y and z None, and gives vec = (0, 0, 2).
            if (y.is_none() && z.is_none()) return V(length, read<Vec3>(x, "direction"));
            return V(length, read_real<S>(x, "x"), read_real<S>(y, "y"), read_real<S>(z, "z"));
          }),
          py::arg("length") = py::none(), py::arg("x") = py::none(), py::arg("y") = py::none(),
          py::arg("z") = py::none(), py::arg("direction") = py::none(), py::arg("other") = py::none(),
          pick<V>("S2(length, x, y, z) stores length and sets vec = length * normalised((x, y, z)); "
                  "S2(length, direction) the same with a (3,) direction; S2(other) or S2(other=other) copies.",
                  "S2d(length, x, y, z) stores length and sets vec = length * normalised((x, y, z)); "
                  "S2d(length, direction) the same with a (3,) direction; S2d(other) or S2d(other=other) "
                  "copies an S2d, or widens an S2 exactly."))
      .def(
          "update", [](V& s, py::handle d) { s.update(read<Vec2>(d, "delta")); }, py::arg("delta"),
          "Box-plus: vec <- Exp(B @ delta) @ vec with B = S2_Bx() at the current point.")
      .def(
          "S2_Mx",
          [](V& s, py::handle d) {
            // S2_Mx takes delta besides its output matrix, so it does not fit output_of and is
            // bound by hand, here and for the array.
            Fixed<S, 3, 2> res;
            s.S2_Mx(res, read<Vec2>(d, "delta"));
            return res;
          },
          py::arg("delta"), "d(Exp(B @ delta) @ vec)/d(delta), shape (3, 2).")
      .def_property(
          "vec", [](const V& s) { return read_only(py::reinterpret_steal<py::array>(py::cast(s.vec).release())); },
          py::cpp_function([](V& s, py::handle v) { s.vec = read<Vec3>(v, "vec"); }, py::is_method(cls), py::arg("vec")),
          "The point, already scaled to the sphere's radius, shape (3,); a read-only copy, assignable as a whole.")
      .def_readonly("length", &V::length, "The radius (signed as given), fixed at construction.")
      .def(
          "boxminus",
          &boxminus<V>,
          py::arg("other"), py::arg("jacobian") = false,
          "delta with other.update(delta) reaching this direction; with jacobian=True (delta, d(delta)/d(vec)).");
  // These three members take nothing but their output matrix, which is what def_output() requires.
  def_output<&V::S2_hat>(cls, array, "S2_hat", "hat(vec), the (3, 3) cross-product matrix of vec (per element (N, 3, 3)).");
  def_output<&V::S2_Bx>(cls, array, "S2_Bx", "B = [b1 b2], shape (3, 2): a tangent basis at vec (per element (N, 3, 2)).");
  def_output<&V::S2_Nx_yy>(cls, array, "S2_Nx_yy",
                                  "N = B^T @ hat(vec) / length^2, shape (2, 3), so that S2_Nx_yy() @ S2_Mx(0) = I.");

  // The presence of direction decides what first means: a radius shared by all points, or a
  // collection of elements, even though the keyword is called length.
  array.def(py::init([](py::handle first, const py::object& direction) {
              if (direction.is_none()) {
                if constexpr (std::is_same_v<S, double>) {
                  using F = typename Kind<V>::Float;
                  // A float array is recognised as a whole and widened element by element.
                  // Anything else goes on to ElementsArg, which reads elements of the class being
                  // built.
                  if (const ElementArray<F>* a = as<ElementArray<F>>(first)) {
                    return build<V>(a->size(), [&](std::size_t i) { return V(a->items[i]); });
                  }
                }
                const ElementsArg<V> e(first, "elements");
                // The range constructor copies the points, so the new array shares no storage with
                // the argument.
                return S2Array{std::vector<V>(e.data(), e.data() + e.size())};
              }
              const S length = read_real<S>(first, "length");
              // The stack alone sets the element count: a (4, 3) direction with length 2.0 builds
              // four points of radius 2.0.
              const Blocks<Vec3> d = read_blocks<Vec3>(direction, "direction", false, true);
              return build<V>(d.size(), [&](std::size_t i) { return V(length, d[i]); });
            }),
            py::arg("length"), py::arg("direction") = py::none(),
            pick<V>("Every S2(length, direction[i]) of an (N, 3) stack; S2Array(elements) copies an S2Array or a list of S2.",
                    "Every S2d(length, direction[i]) of an (N, 3) stack; S2dArray(elements) copies an S2dArray or "
                    "a list of S2d, or widens an S2Array."))
      .def_property(
          "vec",
          [](const S2Array& a) {
            // The points are gathered into a fresh array, so a write to it could not reach the
            // elements. Marking it read-only turns such a write into an error instead of a lost
            // change.
            return read_only(stack_of<3, 1>(a.size(), [&](std::size_t i) { return a.items[i].vec; }));
          },
          py::cpp_function(
              [](S2Array& a, py::handle v) {
                const Blocks<Vec3> vec = read_blocks<Vec3>(v, "vec", false, true);
                // Called for its length check alone, with neither side counted as single; the
                // pairing itself is not needed. It comes before the loop so that no element
                // changes ahead of the check.
                pair_lengths(a.size(), false, vec.size(), false, "vec");
                // Only vec is replaced. Each element keeps its length, and the new vector is not
                // rescaled to it.
                for_each_index(a.size(), [&](std::size_t i) { a.items[i].vec = vec[i]; });
              },
              py::is_method(array), py::arg("vec")),
          "Every point, shape (N, 3); a read-only copy, assignable as a whole.")
      .def_property_readonly(
          "length", [](const S2Array& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].length; }); },
          "Every radius, shape (N,).")
      .def(
          "S2_Mx",
          [](S2Array& a, py::handle d) {
            const Blocks<Vec2> delta = read_blocks<Vec2>(d, "delta", true, true);
            // A (2,) delta and a (1, 2) stack both have size 1, so stacked() tells them apart:
            // only the first is passed as a single value to be used for every element.
            const Pairing p = pair_lengths(a.size(), false, delta.size(), !delta.stacked(), "delta");
            return stack_of<3, 2>(p.n, [&](std::size_t i) {
              Fixed<S, 3, 2> res;
              a.items[i].S2_Mx(res, delta[p.second(i)]);
              return res;
            });
          },
          py::arg("delta"), "S2_Mx of every element at delta (2,) or at delta[i] (N, 2), shape (N, 3, 2).")
      .def(
          "update",
          [](S2Array& a, py::handle d) {
            // Reading and pairing both finish before the first update, because the loop below
            // moves the points in place and could not be undone halfway.
            const Blocks<Vec2> delta = read_blocks<Vec2>(d, "delta", true, true);
            const Pairing p = pair_lengths(a.size(), false, delta.size(), !delta.stacked(), "delta");
            for_each_index(a.size(), [&](std::size_t i) { a.items[i].update(delta[p.second(i)]); });
          },
          py::arg("delta"), "Box-plus of delta (2,) on every element, or of delta[i] (N, 2) on element i.")
      .def(
          "boxminus",
          &boxminus<V>,
          py::arg("other"), py::arg("jacobian") = false,
          "Element by element boxminus (other an S2Array or one S2), shape (N, 2); with jacobian=True also (N, 2, 3).");
}

template <typename V>
void bind_sphere(py::module_& m, const char* doc, const char* array_doc) {
  // Both classes are registered before any member is defined, since pybind11 writes the Python
  // names of argument and return types into a signature at definition time.
  py::class_<V> s2(m, Kind<V>::name, doc);
  py::class_<ElementArray<V>> array(m, Kind<V>::array, array_doc);
  bind_s2(s2, array);
  bind_value_protocol(s2);
  bind_array_protocol(array);
  // In the float instantiation this block is discarded without being compiled, so S2 does not need
  // a cast_float member.
  if constexpr (std::is_same_v<Scalar<V>, double>) {
    const char* cast_doc = "The S2 of the same point, each number rounded to nearest (per element for arrays).";
    s2.def("cast_float", &V::cast_float, cast_doc);
    array.def(
        "cast_float",
        [](const ElementArray<V>& a) { return collect(a.size(), [&](std::size_t i) { return a.items[i].cast_float(); }); },
        cast_doc);
  }
}

}  // namespace

// S2 is bound before S2d because S2d's cast_float() returns an S2, whose Python name has to be
// known when that signature is written.
void bind_spheres(py::module_& m) {
  bind_sphere<KELNA::S2>(m, R"doc(
A point on the sphere of radius |length| about the origin, held as the 3-vector vec, that moves
by two-dimensional box-plus increments.

vec may be assigned; the array it returns is a read-only copy. length is fixed at construction.)doc",
                         R"doc(
Many points on spheres: len(), numpy indexing, iteration, and every S2 member over all elements
at once (vec of shape (N, 3), S2_Bx() of shape (N, 3, 2), update((N, 2)), ...).)doc");
  bind_sphere<KELNA::S2d>(m, R"doc(
S2 in double precision: a point on the sphere of radius |length| about the origin, held as the
float64 3-vector vec, with S2's members. S2d(s) widens an S2 exactly; cast_float() rounds back.)doc",
                          R"doc(
Many S2d points: S2Array's members in float64. S2dArray(a) widens an S2Array.)doc");
}

}  // namespace kelna_python
