// The Python module kelna: SO3, SE3, S2, A_matrix, init_log and init_log_dir under their C++
// names, with numpy float32 arrays in and out.
//
// Conversions: any array-like is accepted and converted to float32 first (float64 rounds to
// nearest, as numpy's astype does). Vectors are 1-D arrays of shape (n,), matrices 2-D arrays of
// shape (rows, cols); results are new C-ordered float32 arrays of the same shapes. Quaternions are
// 4-arrays (x, y, z, w), Eigen's storage order. A wrong shape raises ValueError naming the shape
// expected: shapes are checked here, before anything reaches Eigen, whose assertions would abort.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <tuple>

#include "kelna/logging.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace py = pybind11;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;

// pybind11 allocates each instance with a new-expression; for SE3 that is only safe when
// operator new returns 16-byte aligned storage by default or the aligned overloads are in use.
static_assert(alignof(SE3) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ || __cpp_aligned_new >= 201606L,
              "pybind11 would place SE3 on the heap without its 16-byte alignment");

namespace {

using FloatArray = py::array_t<float, py::array::forcecast>;

template <int Rows, int Cols>
using Mat = Eigen::Matrix<float, Rows, Cols>;

// A shape as numpy writes it: "(3,)", "(3, 3)", "()".
std::string shape_text(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  if (a.ndim() == 1) text += ",";
  return text + ")";
}

// Eigen column vectors are 1-D here, everything else 2-D.
template <int Rows, int Cols>
std::string shape_text() {
  if (Cols == 1) return "(" + std::to_string(Rows) + ",)";
  return "(" + std::to_string(Rows) + ", " + std::to_string(Cols) + ")";
}

template <int Rows, int Cols>
bool has_shape(const py::array& a) {
  if (Cols == 1) return a.ndim() == 1 && a.shape(0) == Rows;
  return a.ndim() == 2 && a.shape(0) == Rows && a.shape(1) == Cols;
}

// Copies element by element through numpy's strides, so transposed views and Fortran-ordered
// arrays give the matrix they show.
template <int Rows, int Cols>
Mat<Rows, Cols> to_eigen(const FloatArray& a, const char* name) {
  if (!has_shape<Rows, Cols>(a)) {
    throw py::value_error(std::string(name) + " must have shape " + shape_text<Rows, Cols>() +
                          ", got " + shape_text(a));
  }
  Mat<Rows, Cols> m;
  if constexpr (Cols == 1) {
    const auto v = a.unchecked<1>();
    for (int r = 0; r < Rows; ++r) m(r) = v(r);
  } else {
    const auto v = a.unchecked<2>();
    for (int c = 0; c < Cols; ++c) {
      for (int r = 0; r < Rows; ++r) m(r, c) = v(r, c);
    }
  }
  return m;
}

template <int Rows, int Cols>
py::array_t<float> to_numpy(const Mat<Rows, Cols>& m) {
  if constexpr (Cols == 1) {
    py::array_t<float> a(Rows);
    auto v = a.mutable_unchecked<1>();
    for (int r = 0; r < Rows; ++r) v(r) = m(r);
    return a;
  } else {
    py::array_t<float> a({Rows, Cols});
    auto v = a.mutable_unchecked<2>();
    for (int c = 0; c < Cols; ++c) {
      for (int r = 0; r < Rows; ++r) v(r, c) = m(r, c);
    }
    return a;
  }
}

py::array_t<float> quaternion_to_numpy(const Eigen::Quaternion<float>& q) {
  return to_numpy<4, 1>(q.coeffs());
}

Eigen::Quaternion<float> quaternion_from(const FloatArray& q) {
  const Mat<4, 1> xyzw = to_eigen<4, 1>(q, "q");
  return Eigen::Quaternion<float>(xyzw(3), xyzw(0), xyzw(1), xyzw(2));
}

// What print() writes, minus its final newline: Eigen's default format, default stream settings.
template <typename Derived>
std::string eigen_text(const Eigen::MatrixBase<Derived>& m) {
  std::ostringstream text;
  text << m;
  return text.str();
}

// The C++ constructors overload on the argument's type; here the array's shape picks the one.
SO3 make_so3(const FloatArray& M) {
  if (has_shape<3, 3>(M)) return SO3(to_eigen<3, 3>(M, "M"));
  if (has_shape<3, 1>(M)) return SO3(to_eigen<3, 1>(M, "w"));
  throw py::value_error(
      "SO3: expected a matrix M of shape (3, 3) or a rotation vector w of shape "
      "(3,), got " +
      shape_text(M));
}

SE3 make_se3(const FloatArray& M) {
  if (has_shape<4, 4>(M)) return SE3(to_eigen<4, 4>(M, "M"));
  if (has_shape<6, 1>(M)) return SE3(to_eigen<6, 1>(M, "xi"));
  throw py::value_error(
      "SE3: expected a homogeneous matrix M of shape (4, 4) or a twist xi of "
      "shape (6,), got " +
      shape_text(M));
}

SE3 make_se3(const FloatArray& R, const FloatArray& t) {
  if (has_shape<3, 3>(R)) return SE3(to_eigen<3, 3>(R, "R"), to_eigen<3, 1>(t, "t"));
  if (has_shape<4, 1>(R)) return SE3(quaternion_from(R), to_eigen<3, 1>(t, "t"));
  throw py::value_error(
      "SE3: expected a rotation matrix R of shape (3, 3) or a quaternion q "
      "(x, y, z, w) of shape (4,), got " +
      shape_text(R));
}

void bind_so3(py::module_& m) {
  py::class_<SO3> cls(m, "SO3", R"doc(
A rotation of 3-space held as its 3x3 matrix R, acting as p_a = a_R_b @ p_b.

R is meant to be orthonormal, but nothing enforces it: SO3(M) and `* s` store whatever they get,
and no operation re-orthonormalises R. repr() is exactly what print() writes, without the
final newline.)doc");
  // Lets `ndarray @ rotation` fail with a TypeError instead of numpy trying to broadcast.
  cls.attr("__array_ufunc__") = py::none();
  cls.def(py::init<const SO3&>(), py::arg("other"), "A copy of other.")
      .def(py::init([](const FloatArray& M) { return make_so3(M); }), py::arg("M"),
           "R = M for a (3, 3) matrix, stored unchanged and unchecked; a (3,) array is taken as "
           "a rotation vector w, as SO3(w=...).")
      .def(py::init([](const FloatArray& w) { return SO3(to_eigen<3, 1>(w, "w")); }), py::arg("w"),
           "R = exp(hat(w)), the rotation by |w| rad about w/|w|: for |w| < 1e-12 the "
           "first-order I + hat(w), otherwise the closed form with sine and cosine in double.")
      .def(
          "R", [](const SO3& s) { return to_numpy<3, 3>(s.R()); }, "A copy of R, shape (3, 3).")
      .def(
          "matrix", [](const SO3& s) { return to_numpy<3, 3>(s.matrix()); },
          "A copy of R; the same as R().")
      .def(
          "__matmul__", [](const SO3& a, const SO3& b) { return a * b; }, py::is_operator(),
          "Composition a_R_c = a_R_b @ b_R_c: the right operand acts first on a vector.")
      .def(
          "__matmul__",
          [](const SO3& s, const FloatArray& p) {
            return to_numpy<3, 1>(s * to_eigen<3, 1>(p, "p"));
          },
          py::is_operator(), "The rotated vector p_a = R @ p_b, shape (3,).")
      .def(
          "__mul__", [](const SO3& r, float s) { return r * s; }, py::arg("s"), py::is_operator(),
          "Every element of R multiplied by the float s; the result is no rotation unless "
          "s = +-1.")
      .def("inverse", &SO3::inverse,
           "R^T, the inverse of an orthonormal R. Whatever is stored is transposed.")
      .def(
          "adjoint", [](const SO3& s) { return to_numpy<3, 3>(s.adjoint()); },
          "R^T as a bare (3, 3) matrix: the same nine values as inverse().")
      .def_static(
          "hat",
          [](const FloatArray& v) { return to_numpy<3, 3>(SO3::hat(to_eigen<3, 1>(v, "v"))); },
          py::arg("v"),
          "The skew-symmetric matrix of v = (x, y, z), rows (0, -z, y), (z, 0, -x), "
          "(-y, x, 0), so that hat(v) @ w = v x w.")
      .def_static(
          "vee",
          [](const FloatArray& M) { return to_numpy<3, 1>(SO3::vee(to_eigen<3, 3>(M, "M"))); },
          py::arg("M"),
          "(-M[1,2], M[0,2], -M[0,1]): reads the upper triangle only, without "
          "symmetrising. vee(hat(v)) == v bit for bit.")
      .def(
          "exp", [](SO3& s, const FloatArray& Omega) { s.exp(to_eigen<3, 3>(Omega, "Omega")); },
          py::arg("Omega"),
          "R <- exp(Omega) in place; the old R is not read. theta = |vee(Omega)|: below 1e-12, "
          "R = I + Omega; otherwise the closed form with a, b in double, rounded to float.")
      .def_static(
          "Exp", [](const FloatArray& w) { return SO3::Exp(to_eigen<3, 1>(w, "w")); }, py::arg("w"),
          "The rotation of w: identity (exact) for |w| <= 1e-10, otherwise "
          "I + sin(t)K + (1 - cos(t))K K with t = |w|, K = hat(w/t), sine and cosine in "
          "float.")
      .def_static(
          "Exp", [](const FloatArray& w, float dt) { return SO3::Exp(to_eigen<3, 1>(w, "w"), dt); },
          py::arg("w"), py::arg("dt"),
          "The rotation of w*dt about the axis w/|w|: identity (exact) for |w| <= 1e-12 "
          "whatever dt, otherwise as Exp(w) with the float angle |w|*dt.")
      .def_static(
          "Exp_m3",
          [](const FloatArray& w, float dt) {
            return to_numpy<3, 3>(SO3::Exp_m3(to_eigen<3, 1>(w, "w"), dt));
          },
          py::arg("w"), py::arg("dt"),
          "The rotation matrix of phi = w*dt as a bare (3, 3) matrix; for |phi|^2 < 1e-6 "
          "its coefficients come from their series.")
      .def(
          "log",
          [](const SO3& s) {
            double theta = 0.0;
            const Mat<3, 3> W = s.log(&theta);
            return std::make_tuple(to_numpy<3, 3>(W), theta);
          },
          "(W, theta): the skew matrix W = hat(w) of the rotation vector of R, |w| in [0, pi], "
          "and its angle theta (a Python float). The trace is summed in float, so rotations of "
          "less than a few 1e-4 rad come back coarse or as exactly zero.")
      .def(
          "log_vee", [](const SO3& s) { return to_numpy<3, 1>(s.log_vee()); },
          "The rotation vector vee(log()[0]), shape (3,).")
      .def("distance", &SO3::distance, py::arg("other"),
           "The angle in [0, pi] of self @ other.inverse(), as the float norm of its log_vee().")
      .def(
          "update", [](SO3& s, const FloatArray& w) { s.update(to_eigen<3, 1>(w, "w")); },
          py::arg("w"),
          "R <- exp(hat(w)) @ R: the increment acts on the left, in the frame R maps into.")
      .def(
          "updateRhs", [](SO3& s, const FloatArray& w) { s.updateRhs(to_eigen<3, 1>(w, "w")); },
          py::arg("w"),
          "R <- R @ exp(hat(w)): the increment acts on the right, in the rotation's own frame.")
      .def(
          "quaternion", [](const SO3& s) { return quaternion_to_numpy(s.quaternion()); },
          "The unit quaternion of R as (x, y, z, w): Eigen's conversion normalised. No sign "
          "convention: w may be negative.")
      .def(
          "coeffs", [](const SO3& s) { return to_numpy<4, 1>(s.coeffs()); },
          "The raw coefficients (x, y, z, w) of Eigen's conversion of R, not normalised.")
      .def("yaw", &SO3::yaw,
           "Heading of R's first column in the x-y plane, atan2(R[1,0], R[0,0]) in [-pi, pi]; 0 "
           "when that projection is shorter than 1e-6.")
      .def("print", &SO3::print,
           "Writes R to C++ std::cout in Eigen's default format, then a newline, and flushes.")
      .def("print_lie", &SO3::print_lie,
           "Writes log_vee() to C++ std::cout as a column in Eigen's default format, a newline, "
           "and flushes.")
      .def("__repr__", [](const SO3& s) { return eigen_text(s.R()); })
      .def("__copy__", [](const SO3& s) { return SO3(s); })
      .def(
          "__deepcopy__", [](const SO3& s, const py::dict&) { return SO3(s); }, py::arg("memo"));
}

void bind_se3(py::module_& m) {
  py::class_<SE3> cls(m, "SE3", R"doc(
A rigid-body pose a_T_b acting on points as p_a = R @ p_b + t, held as the (4, 4) matrix T with
its rotation block R and translation column t.

Twists are 6-arrays (rotation vector, then translational part); the rows and columns of the
adjoint follow the same order. The C++ ref2T() has no counterpart here: build a new pose with
SE3(M) instead. repr() is exactly what print() writes, without the final newline.)doc");
  cls.attr("__array_ufunc__") = py::none();
  cls.def(py::init<const SE3&>(), py::arg("other"), "A copy of other.")
      .def(py::init([](const SO3& rotation, const FloatArray& t) {
             return SE3(rotation, to_eigen<3, 1>(t, "t"));
           }),
           py::arg("rotation"), py::arg("t"), "R = rotation.R(), t as given; T = [R t; 0 0 0 1].")
      .def(py::init([](const FloatArray& R, const FloatArray& t) { return make_se3(R, t); }),
           py::arg("R"), py::arg("t"),
           "T = [R t; 0 0 0 1] with R (3, 3) and t (3,) stored unchanged and unchecked. A (4,) "
           "array in place of R is taken as a quaternion, as SE3(q=..., t=...).")
      .def(py::init([](const FloatArray& q, const FloatArray& t) {
             return SE3(quaternion_from(q), to_eigen<3, 1>(t, "t"));
           }),
           py::arg("q"), py::arg("t"),
           "R = the matrix of the quaternion q = (x, y, z, w), not normalised (Eigen's "
           "toRotationMatrix); t as given.")
      .def(py::init([](const FloatArray& M) { return make_se3(M); }), py::arg("M"),
           "T = M for a (4, 4) matrix, all sixteen elements unchanged; R and t are its blocks. A "
           "(6,) array is taken as a twist, as SE3(xi=...).")
      .def(py::init([](const FloatArray& xi) { return SE3(to_eigen<6, 1>(xi, "xi")); }),
           py::arg("xi"),
           "The pose exp(xi) of the twist xi = (w, rho), rotation first. Its translation is "
           "V @ rho, not rho.")
      .def(
          "T", [](const SE3& p) { return to_numpy<4, 4>(p.T()); }, "A copy of T, shape (4, 4).")
      .def(
          "matrix", [](const SE3& p) { return to_numpy<4, 4>(p.matrix()); },
          "A copy of T; the same as T().")
      .def(
          "R", [](const SE3& p) { return to_numpy<3, 3>(p.R()); }, "A copy of R, shape (3, 3).")
      .def(
          "t", [](const SE3& p) { return to_numpy<3, 1>(p.t()); }, "A copy of t, shape (3,).")
      .def(
          "translation", [](const SE3& p) { return to_numpy<3, 1>(p.translation()); },
          "A copy of t; the same as t().")
      .def("so3", &SE3::so3, "The rotation part as an SO3 holding R unchanged.")
      .def(
          "quaternion", [](const SE3& p) { return quaternion_to_numpy(p.quaternion()); },
          "The unit quaternion of R as (x, y, z, w), as SO3.quaternion(); w may be negative.")
      .def(
          "__matmul__", [](const SE3& a, const SE3& b) { return a * b; }, py::is_operator(),
          "Composition a_T_c = a_T_b @ b_T_c, the full 4x4 product of the two T matrices.")
      .def(
          "__matmul__",
          [](const SE3& pose, const FloatArray& p) {
            if (has_shape<3, 1>(p)) return to_numpy<3, 1>(pose * to_eigen<3, 1>(p, "p"));
            if (has_shape<4, 1>(p)) return to_numpy<4, 1>(pose * to_eigen<4, 1>(p, "v"));
            throw py::value_error(
                "SE3 @: expected a point p of shape (3,) or a homogeneous "
                "vector v of shape (4,), got " +
                shape_text(p));
          },
          py::is_operator(),
          "The point p_a = R @ p_b + t for a (3,) array; T @ v, all four rows, for a (4,) array.")
      .def(
          "transform",
          [](const SE3& pose, const FloatArray& p) {
            return to_numpy<3, 1>(pose.transform(to_eigen<3, 1>(p, "p")));
          },
          py::arg("p"), "The transformed point p_a = R @ p_b + t, from R and t (not T).")
      .def("inverse", &SE3::inverse,
           "b_T_a from a_T_b: rotation R^T, translation -(R^T @ t), bottom row (0, 0, 0, 1).")
      .def(
          "adjoint", [](const SE3& p) { return to_numpy<6, 6>(p.adjoint()); },
          "The (6, 6) adjoint [R 0; hat(t) R  R], rotation rows and columns first.")
      .def(
          "exp", [](SE3& p, const FloatArray& M) { p.exp(to_eigen<4, 4>(M, "M")); }, py::arg("M"),
          "Overwrites the pose with the exponential of the (4, 4) twist matrix M; the old pose "
          "is not read and row 3 of M is ignored.")
      .def(
          "log", [](const SE3& p) { return to_numpy<4, 4>(p.log()); },
          "The (4, 4) twist matrix [W u; 0 0 0 0] of the pose.")
      .def(
          "log_vee", [](const SE3& p) { return to_numpy<6, 1>(p.log_vee()); },
          "The twist (w, u) read from log(), shape (6,).")
      .def("distance", &SE3::distance, py::arg("other"),
           "|(self @ other.inverse()).log_vee()|, the float norm of all six components widened "
           "to a Python float.")
      .def(
          "update", [](SE3& p, const FloatArray& d) { p.update(to_eigen<6, 1>(d, "delta")); },
          py::arg("delta"),
          "T <- exp(delta) @ T: the increment acts on the left, in the reference frame.")
      .def(
          "updateRhs", [](SE3& p, const FloatArray& d) { p.updateRhs(to_eigen<6, 1>(d, "delta")); },
          py::arg("delta"),
          "T <- T @ exp(delta): the increment acts on the right, in the pose's own frame.")
      .def("print", &SE3::print,
           "Writes T to C++ std::cout in Eigen's default format, then a newline, and flushes.")
      .def("print_lie", &SE3::print_lie,
           "Writes log_vee() to C++ std::cout as a six-line column in Eigen's default format, "
           "then a newline, and flushes.")
      .def("__repr__", [](const SE3& p) { return eigen_text(p.T()); })
      .def("__copy__", [](const SE3& p) { return SE3(p); })
      .def(
          "__deepcopy__", [](const SE3& p, const py::dict&) { return SE3(p); }, py::arg("memo"));

  m.def(
      "_storage_address", [](const SE3& pose) { return reinterpret_cast<std::uintptr_t>(&pose); },
      py::arg("pose"),
      "Address of the C++ SE3 inside pose, for the tests of its 16-byte alignment.");
}

void bind_s2(py::module_& m) {
  py::class_<S2>(m, "S2", R"doc(
A point on the sphere of radius |length| about the origin, held as the 3-vector vec, that moves
by two-dimensional box-plus increments.

vec may be read and assigned (as the C++ public field); the array it returns is a read-only copy,
so `s.vec[0] = x` raises instead of silently changing nothing. length is read-only: it is fixed
at construction. The C++ members that write into an output matrix return it here.)doc")
      .def(py::init<const S2&>(), py::arg("other"), "A copy of other.")
      .def(py::init<float, float, float, float>(), py::arg("length"), py::arg("x"), py::arg("y"),
           py::arg("z"),
           "Stores length and sets vec = length * normalised((x, y, z)), in float. A zero "
           "direction gives vec = (0, 0, 0).")
      .def(py::init([](float length, const FloatArray& direction) {
             return S2(length, to_eigen<3, 1>(direction, "direction"));
           }),
           py::arg("length"), py::arg("direction"),
           "The same as S2(length, *direction) for a (3,) direction.")
      .def(
          "S2_hat",
          [](S2& s) {
            Mat<3, 3> res;
            s.S2_hat(res);
            return to_numpy<3, 3>(res);
          },
          "hat(vec), the (3, 3) cross-product matrix of vec as stored (not of its unit "
          "direction).")
      .def(
          "S2_Bx",
          [](S2& s) {
            Mat<3, 2> res;
            s.S2_Bx(res);
            return to_numpy<3, 2>(res);
          },
          "B = [b1 b2], shape (3, 2): a tangent basis at vec, with (b1, b2, vec/|vec|) a "
          "right-handed orthonormal frame.")
      .def(
          "update", [](S2& s, const FloatArray& d) { s.update(to_eigen<2, 1>(d, "delta")); },
          py::arg("delta"),
          "Box-plus: vec <- Exp(B @ delta) @ vec with B = S2_Bx() at the current point; length "
          "is unchanged and vec is not renormalised.")
      .def(
          "S2_Nx_yy",
          [](S2& s) {
            Mat<2, 3> res;
            s.S2_Nx_yy(res);
            return to_numpy<2, 3>(res);
          },
          "N = B^T @ hat(vec) / length^2, shape (2, 3): maps a small change of vec back to an "
          "increment, so that S2_Nx_yy() @ S2_Mx(0) is the 2x2 identity.")
      .def(
          "S2_Mx",
          [](S2& s, const FloatArray& d) {
            Mat<3, 2> res;
            s.S2_Mx(res, to_eigen<2, 1>(d, "delta"));
            return to_numpy<3, 2>(res);
          },
          py::arg("delta"),
          "d(Exp(B @ delta) @ vec)/d(delta), shape (3, 2): the derivative of update() at delta "
          "with B held at the current point.")
      .def_property(
          "vec",
          [](const S2& s) {
            py::array_t<float> v = to_numpy<3, 1>(s.vec);
            v.attr("setflags")(py::arg("write") = false);
            return v;
          },
          [](S2& s, const FloatArray& v) { s.vec = to_eigen<3, 1>(v, "vec"); },
          "The point, already scaled to the sphere's radius, shape (3,).")
      .def_readonly("length", &S2::length,
                    "The radius (signed as given); set by the constructor, never changed.")
      .def("__repr__",
           [](const S2& s) {
             // Nine significant digits tell every two floats apart.
             std::ostringstream text;
             text.precision(9);
             text << "S2(length=" << s.length << ", vec=(" << s.vec.x() << ", " << s.vec.y() << ", "
                  << s.vec.z() << "))";
             return text.str();
           })
      .def("__copy__", [](const S2& s) { return S2(s); })
      .def(
          "__deepcopy__", [](const S2& s, const py::dict&) { return S2(s); }, py::arg("memo"));

  m.def(
      "A_matrix",
      [](const FloatArray& v) { return to_numpy<3, 3>(KELNA::A_matrix(to_eigen<3, 1>(v, "v"))); },
      py::arg("v"),
      "The left Jacobian of the rotation exponential, I + a hat(v) + (b hat(v)) hat(v), shape "
      "(3, 3); the exact identity when |v| < 1e-6.");
}

}  // namespace

PYBIND11_MODULE(kelna, m) {
  m.doc() =
      "Rigid-body geometry in single precision: SO3, SE3, S2 and A_matrix, with numpy "
      "float32 arrays in and out.";
  m.attr("__version__") = KELNA_VERSION;
  bind_so3(m);
  bind_se3(m);
  bind_s2(m);
  m.def("init_log", &KELNA::init_log,
        "Sets glog's FLAGS_logbufsecs = 0, FLAGS_minloglevel = 0 and FLAGS_alsologtostderr = "
        "true; FLAGS_log_dir is left as it is. glog itself is not initialised.");
  m.def("init_log_dir", &KELNA::init_log_dir, py::arg("dir"),
        "As init_log(), then FLAGS_log_dir = dir, copied as given: not validated, created or "
        "normalised.");
}
