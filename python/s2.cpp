// S2 and S2Array: points on spheres that move by two-dimensional box-plus increments.
#include "s2.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "casters.hpp"
#include "elements.hpp"
#include "kelna/s2.hpp"
#include "values.hpp"

namespace kelna_python {
namespace {

using KELNA::S2;
using S2Array = ElementArray<S2>;

// The C++ members that write into an output matrix return it here, for one point or each.
template <int Rows, int Cols, void (S2::*member)(Eigen::Matrix<float, Rows, Cols>&)>
Eigen::Matrix<float, Rows, Cols> output(S2& s) {
  Eigen::Matrix<float, Rows, Cols> res;
  (s.*member)(res);
  return res;
}

template <int Rows, int Cols, void (S2::*member)(Eigen::Matrix<float, Rows, Cols>&)>
void def_output(py::class_<S2>& s2, py::class_<S2Array>& array, const char* name, const char* doc) {
  s2.def(name, &output<Rows, Cols, member>, doc);
  array.def(
      name, [](S2Array& a) { return collect(a.size(), [&](std::size_t i) { return output<Rows, Cols, member>(a.items[i]); }); },
      doc);
}

// self.boxminus(other) for points or arrays of them, element by element or against one point.
py::object boxminus(py::handle self, py::handle other_arg, Flag<names::jacobian> wanted) {
  const bool jacobian = wanted.value;
  const ElementsArg<S2> a(self, "self");
  const ElementsArg<S2> b(other_arg, "other");
  if (a.single() && b.single()) {
    if (!jacobian) return py::cast(a[0].boxminus(b[0]));
    Eigen::Matrix<float, 2, 3> J;
    const Vec2 delta = a[0].boxminus(b[0], &J);
    return py::make_tuple(delta, J);
  }
  const Pairing p = pair_lengths(a.size(), a.single(), b.size(), b.single(), "other");
  if (!jacobian) return stack_of<2, 1>(p.n, [&](std::size_t i) { return a[p.first(i)].boxminus(b[p.second(i)]); });
  py::array_t<float> J = new_array<2, 3>(static_cast<py::ssize_t>(p.n));
  float* j = J.mutable_data();
  py::array_t<float> delta = stack_of<2, 1>(p.n, [&](std::size_t i) {
    Eigen::Matrix<float, 2, 3> J_i;
    const Vec2 d = a[p.first(i)].boxminus(b[p.second(i)], &J_i);
    MutableRowMajorBlock<2, 3>(j + i * 6) = J_i;
    return d;
  });
  return py::make_tuple(delta, J);
}

void bind_s2(py::class_<S2>& cls, py::class_<S2Array>& array) {
  cls.def(py::init([](const py::object& first, py::handle x, const py::object& y, const py::object& z,
                       const py::object& direction, const py::object& other) {
            if (!other.is_none()) {
              if (!first.is_none() || !x.is_none() || !y.is_none() || !z.is_none() || !direction.is_none()) {
                throw py::type_error("S2(other=...) takes no other argument");
              }
              return S2(read_object<S2>(other, "other", "S2"));
            }
            if (first.is_none()) throw py::type_error("S2() needs length (or other=)");
            if (!direction.is_none()) {
              if (!x.is_none() || !y.is_none() || !z.is_none()) {
                throw py::type_error("S2() takes either direction or x, y and z");
              }
              return S2(read_float(first, "length"), read<Vec3>(direction, "direction"));
            }
            if (x.is_none()) return S2(read_object<S2>(first, "other", "S2"));
            const float length = read_float(first, "length");
            if (y.is_none() && z.is_none()) return S2(length, read<Vec3>(x, "direction"));
            return S2(length, read_float(x, "x"), read_float(y, "y"), read_float(z, "z"));
          }),
          py::arg("length") = py::none(), py::arg("x") = py::none(), py::arg("y") = py::none(),
          py::arg("z") = py::none(), py::arg("direction") = py::none(), py::arg("other") = py::none(),
          "S2(length, x, y, z) stores length and sets vec = length * normalised((x, y, z)); "
          "S2(length, direction) the same with a (3,) direction; S2(other) or S2(other=other) copies.")
      .def(
          "update", [](S2& s, py::handle d) { s.update(read<Vec2>(d, "delta")); }, py::arg("delta"),
          "Box-plus: vec <- Exp(B @ delta) @ vec with B = S2_Bx() at the current point.")
      .def(
          "S2_Mx",
          [](S2& s, py::handle d) {
            Eigen::Matrix<float, 3, 2> res;
            s.S2_Mx(res, read<Vec2>(d, "delta"));
            return res;
          },
          py::arg("delta"), "d(Exp(B @ delta) @ vec)/d(delta), shape (3, 2).")
      .def_property(
          "vec", [](const S2& s) { return read_only(py::reinterpret_steal<py::array>(py::cast(s.vec).release())); },
          py::cpp_function([](S2& s, py::handle v) { s.vec = read<Vec3>(v, "vec"); }, py::is_method(cls), py::arg("vec")),
          "The point, already scaled to the sphere's radius, shape (3,); a read-only copy, assignable as a whole.")
      .def_readonly("length", &S2::length, "The radius (signed as given), fixed at construction.")
      .def(
          "boxminus",
          &boxminus,
          py::arg("other"), py::arg("jacobian") = false,
          "delta with other.update(delta) reaching this direction; with jacobian=True (delta, d(delta)/d(vec)).");
  def_output<3, 3, &S2::S2_hat>(cls, array, "S2_hat", "hat(vec), the (3, 3) cross-product matrix of vec (per element (N, 3, 3)).");
  def_output<3, 2, &S2::S2_Bx>(cls, array, "S2_Bx", "B = [b1 b2], shape (3, 2): a tangent basis at vec (per element (N, 3, 2)).");
  def_output<2, 3, &S2::S2_Nx_yy>(cls, array, "S2_Nx_yy",
                                  "N = B^T @ hat(vec) / length^2, shape (2, 3), so that S2_Nx_yy() @ S2_Mx(0) = I.");

  array.def(py::init([](py::handle first, const py::object& direction) {
              if (direction.is_none()) {
                const ElementsArg<S2> e(first, "elements");
                return S2Array{std::vector<S2>(e.data(), e.data() + e.size())};
              }
              const float length = read_float(first, "length");
              const Blocks<Vec3> d = read_blocks<Vec3>(direction, "direction", false, true);
              return build<S2>(d.size(), [&](std::size_t i) { return S2(length, d[i]); });
            }),
            py::arg("length"), py::arg("direction") = py::none(),
            "Every S2(length, direction[i]) of an (N, 3) stack; S2Array(elements) copies an S2Array or a list of S2.")
      .def_property(
          "vec",
          [](const S2Array& a) {
            return read_only(stack_of<3, 1>(a.size(), [&](std::size_t i) { return a.items[i].vec; }));
          },
          py::cpp_function(
              [](S2Array& a, py::handle v) {
                const Blocks<Vec3> vec = read_blocks<Vec3>(v, "vec", false, true);
                pair_lengths(a.size(), false, vec.size(), false, "vec");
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
            const Pairing p = pair_lengths(a.size(), false, delta.size(), !delta.stacked(), "delta");
            return stack_of<3, 2>(p.n, [&](std::size_t i) {
              Eigen::Matrix<float, 3, 2> res;
              a.items[i].S2_Mx(res, delta[p.second(i)]);
              return res;
            });
          },
          py::arg("delta"), "S2_Mx of every element at delta (2,) or at delta[i] (N, 2), shape (N, 3, 2).")
      .def(
          "update",
          [](S2Array& a, py::handle d) {
            const Blocks<Vec2> delta = read_blocks<Vec2>(d, "delta", true, true);
            const Pairing p = pair_lengths(a.size(), false, delta.size(), !delta.stacked(), "delta");
            for_each_index(a.size(), [&](std::size_t i) { a.items[i].update(delta[p.second(i)]); });
          },
          py::arg("delta"), "Box-plus of delta (2,) on every element, or of delta[i] (N, 2) on element i.")
      .def(
          "boxminus",
          &boxminus,
          py::arg("other"), py::arg("jacobian") = false,
          "Element by element boxminus (other an S2Array or one S2), shape (N, 2); with jacobian=True also (N, 2, 3).");
}

}  // namespace

void bind_spheres(py::module_& m) {
  py::class_<S2> s2(m, "S2", R"doc(
A point on the sphere of radius |length| about the origin, held as the 3-vector vec, that moves
by two-dimensional box-plus increments.

vec may be assigned; the array it returns is a read-only copy. length is fixed at construction.)doc");
  py::class_<S2Array> array(m, "S2Array", R"doc(
Many points on spheres: len(), numpy indexing, iteration, and every S2 member over all elements
at once (vec of shape (N, 3), S2_Bx() of shape (N, 3, 2), update((N, 2)), ...).)doc");
  bind_s2(s2, array);
  bind_value_protocol(s2);
  bind_array_protocol(array);
}

}  // namespace kelna_python
