// The Python module kelna: SO3, SE3, S2, A_matrix, init_log and init_log_dir under their C++
// names, with numpy float32 arrays in and out (conversions in casters.hpp), and arrays of many
// rotations and poses (arrays.cpp). Each docstring is the first line of the header comment
// it binds; include/kelna/*.hpp holds the full contract.
#include <pybind11/iostream.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <tuple>

#include "argument_errors.hpp"
#include "arrays.hpp"
#include "casters.hpp"
#include "kelna/logging.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "values.hpp"

namespace py = pybind11;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using namespace kelna_python;

// pybind11 allocates each instance with a new-expression; for SE3 that is only safe when
// operator new returns 16-byte aligned storage by default or the aligned overloads are in use.
static_assert(alignof(SE3) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ || __cpp_aligned_new >= 201606L,
              "pybind11 would place SE3 on the heap without its 16-byte alignment");

namespace {

// print() and print_lie() write to std::cout; this sends it to sys.stdout while they run, so the
// text reaches Jupyter and pytest's capture.
using to_sys_stdout = py::call_guard<py::scoped_ostream_redirect>;

// The differences take two optional Jacobian outputs; here they are asked for all at once.
template <typename Group, typename Tangent, typename Jacobian,
          Tangent (*minus)(const Group&, const Group&, Jacobian*, Jacobian*)>
py::object difference(const Group& a, const Group& b, bool jacobians) {
  // Null pointers tell the C++ function that no Jacobian is wanted, so this path returns a bare
  // tangent array, shape (3,) for SO3 and (6,) for SE3. The other path returns a tuple, which is
  // why the function's return type is the untyped py::object.
  if (!jacobians) return py::cast(minus(a, b, nullptr, nullptr));
  // Fixed-size Eigen matrices start uninitialised, so minus has to write every element of both
  // before they are read. The Python flag asks for both Jacobians or neither, although the C++
  // signature takes the two pointers separately.
  Jacobian J_a, J_b;
  // This call must finish before the tuple is built, because make_tuple converts J_a and J_b to
  // numpy arrays at once and would otherwise copy unset values.
  const Tangent tau = minus(a, b, &J_a, &J_b);
  // The casters copy each matrix into a new float32 array, so the locals may go out of scope. For
  // SE3 the shapes are (6,), (6, 6) and (6, 6).
  return py::make_tuple(tau, J_a, J_b);
}

void bind_so3(py::class_<SO3>& cls) {
  // pybind11 tries the overloads of a name in order of registration, first without conversion and
  // then with it. A float32 array can match in the first pass, a list such as [0, 0, 1] only in
  // the second. Within a pass the shape decides: (3, 3) is taken as a matrix, (3,) as a rotation
  // vector. With py::is_operator, an operand that no overload accepts yields NotImplemented, so
  // Python can go on to the other operand's reflected method.
  cls.def(py::init<const SO3&>(), py::arg("other"), "A copy of other.")
      .def(py::init<const Mat3&>(), py::arg("M"), "R = M, stored unchanged and unchecked.")
      .def(py::init<const Vec3&>(), py::arg("w"),
           "R = exp(hat(w)), the rotation by |w| rad about w/|w|.")
      .def("R", &SO3::R, "A copy of R, shape (3, 3).")
      .def("matrix", &SO3::matrix, "A copy of R; the same as R().")
      .def("__matmul__", py::overload_cast<const SO3&>(&SO3::operator*, py::const_),
           py::is_operator(), "Composition a_R_c = a_R_b @ b_R_c: the right operand acts first.")
      .def("__matmul__", py::overload_cast<const Vec3&>(&SO3::operator*, py::const_), py::arg("p"),
           py::is_operator(), "The rotated vector p_a = R @ p_b.")
      .def("__mul__", py::overload_cast<float>(&SO3::operator*, py::const_), py::arg("s"),
           py::is_operator(), "Every element of R multiplied by s; no rotation unless s = +-1.")
      .def("inverse", &SO3::inverse, "R^T, the inverse of an orthonormal R.")
      .def("adjoint", &SO3::adjoint, "R^T as a bare (3, 3) matrix, the same nine values as inverse().")
      .def_static("hat", &SO3::hat, py::arg("v"),
                  "The skew-symmetric matrix of v, rows (0, -z, y), (z, 0, -x), (-y, x, 0).")
      .def_static("vee", &SO3::vee, py::arg("M"),
                  "(-M[1,2], M[0,2], -M[0,1]): reads the upper triangle only.")
      .def("exp", &SO3::exp, py::arg("Omega"), "R <- exp(Omega) in place; the old R is not read.")
      .def_static("Exp", py::overload_cast<const Vec3&>(&SO3::Exp), py::arg("w"),
                  "The rotation of w; the identity (exact) for |w| <= 1e-10.")
      .def_static("Exp", py::overload_cast<const Vec3&, const float&>(&SO3::Exp), py::arg("w"),
                  py::arg("dt"), "The rotation of w*dt about the axis w/|w|.")
      .def_static("Exp_m3", &SO3::Exp_m3, py::arg("w"), py::arg("dt"),
                  "The rotation matrix of phi = w*dt as a bare (3, 3) matrix.")
      .def(
          "log",
          [](const SO3& s) {
            // The angle comes back through a double pointer, which Python cannot supply, so a
            // lambda owns the variable. It stays a double all the way to the Python float, while W
            // is single precision.
            double theta = 0.0;
            const Mat3 W = s.log(&theta);
            // pybind11 turns the std::tuple into a Python tuple and copies W into a new (3, 3)
            // array, so nothing refers to the locals after the return.
            return std::make_tuple(W, theta);
          },
          "(W, theta): the skew matrix hat(w) of the rotation vector of R, |w| in [0, pi], and "
          "its angle (a Python float).")
      .def("log_vee", &SO3::log_vee, "The rotation vector vee(log()[0]), shape (3,).")
      .def("distance", &SO3::distance, py::arg("other"),
           "The angle in [0, pi] of self @ other.inverse().")
      .def_static("Log", &SO3::Log, py::arg("R"),
                  "The rotation vector of R, shape (3,): the inverse of Exp() on the whole group.")
      .def("update", &SO3::update, py::arg("w"),
           "R <- exp(hat(w)) @ R: the increment acts on the left, in the frame R maps into.")
      .def("updateRhs", &SO3::updateRhs, py::arg("w"),
           "R <- R @ exp(hat(w)): the increment acts on the right, in the rotation's own frame.")
      .def("quaternion", &SO3::quaternion,
           "The unit quaternion of R as (x, y, z, w); w may be negative.")
      .def("coeffs", &SO3::coeffs, "The raw coefficients (x, y, z, w) of Eigen's conversion of R.")
      .def("yaw", &SO3::yaw, "Heading of R's first column in the x-y plane, in [-pi, pi].")
      .def("print", &SO3::print, to_sys_stdout(),
           "Writes R to sys.stdout in Eigen's default format, then a newline.")
      .def("print_lie", &SO3::print_lie, to_sys_stdout(),
           "Writes log_vee() to sys.stdout as a column in Eigen's default format, then a newline.");
  // SE3 and S2 get the same call, so a change to bind_value_protocol reaches all three classes.
  bind_value_protocol(cls);
  // This constructor joins the ones above without ambiguity, since only a (4,) array fits it. The
  // scalar part is last: (0, 0, 0, 1) gives the identity, while (1, 0, 0, 0) gives diag(1, -1,
  // -1), a half turn about x. rminus and lminus pass through difference, which takes the C++
  // function as a template argument and replaces its two output pointers with the jacobians flag.
  cls.def(py::init<const Quat&>(), py::arg("q"),
          "R = the matrix of q's raw coefficients (x, y, z, w), not normalised.")
      .def("normalized", &SO3::normalized, "The rotation nearest to R in the Frobenius norm (det +1).")
      .def_static("Jr", &SO3::Jr, py::arg("w"),
                  "The right Jacobian of Exp at w: Exp(w + d) ~ Exp(w) @ Exp(Jr(w) @ d).")
      .def_static("Jl", &SO3::Jl, py::arg("w"),
                  "The left Jacobian of Exp at w: Exp(w + d) ~ Exp(Jl(w) @ d) @ Exp(w).")
      .def_static("Jr_inv", &SO3::Jr_inv, py::arg("w"),
                  "The inverse of Jr(w): Log(Exp(w) @ Exp(d)) ~ w + Jr_inv(w) @ d.")
      .def_static("Jl_inv", &SO3::Jl_inv, py::arg("w"),
                  "The inverse of Jl(w): Log(Exp(d) @ Exp(w)) ~ w + Jl_inv(w) @ d.")
      .def_static("rminus", &difference<SO3, Vec3, Mat3, &SO3::rminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false,
                  "tau = Log(b^-1 @ a); with jacobians=True (tau, J_a, J_b) for right perturbations.")
      .def_static("lminus", &difference<SO3, Vec3, Mat3, &SO3::lminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false,
                  "tau = Log(a @ b^-1); with jacobians=True (tau, J_a, J_b) for right perturbations.")
      .def_static("interpolate", &SO3::interpolate, py::arg("a"), py::arg("b"), py::arg("s"),
                  "The point at s along the geodesic from a (s = 0) to b (s = 1).");
}

void bind_se3(py::class_<SE3>& cls) {
  // Argument count and shape choose the constructor: one argument is a (4, 4) matrix or a (6,)
  // twist, and with two the first is an SO3, a (3, 3) matrix or a (4,) quaternion. The same (4,)
  // shape means a homogeneous vector to the @ operator. There pose @ [1, 2, 3] rotates and
  // translates a point, whereas pose @ [1, 2, 3, 0] multiplies by T, and its zero cancels the
  // translation column.
  cls.def(py::init<const SE3&>(), py::arg("other"), "A copy of other.")
      .def(py::init<const SO3&, const Vec3&>(), py::arg("rotation"), py::arg("t"),
           "R = rotation.R(), t as given; T = [R t; 0 0 0 1].")
      .def(py::init<const Mat3&, const Vec3&>(), py::arg("R"), py::arg("t"),
           "T = [R t; 0 0 0 1] with R and t stored unchanged and unchecked.")
      .def(py::init<const Quat&, const Vec3&>(), py::arg("q"), py::arg("t"),
           "R = the matrix of the quaternion q = (x, y, z, w), not normalised; t as given.")
      .def(py::init<const Mat4&>(), py::arg("M"), "T = M, all sixteen elements unchanged.")
      .def(py::init<const Vec6&>(), py::arg("xi"),
           "The pose exp(xi) of the twist xi = (w, rho), rotation first.")
      .def("T", &SE3::T, "A copy of T, shape (4, 4).")
      .def("matrix", &SE3::matrix, "A copy of T; the same as T().")
      .def("R", &SE3::R, "A copy of R, shape (3, 3).")
      .def("t", &SE3::t, "A copy of t, shape (3,).")
      .def("translation", &SE3::translation, "A copy of t; the same as t().")
      .def("so3", &SE3::so3, "The rotation part as an SO3 holding R unchanged.")
      .def("quaternion", &SE3::quaternion,
           "The unit quaternion of R as (x, y, z, w), as SO3.quaternion().")
      .def("__matmul__", py::overload_cast<const SE3&>(&SE3::operator*, py::const_),
           py::is_operator(), "Composition a_T_c = a_T_b @ b_T_c, the product of the T matrices.")
      .def("__matmul__", py::overload_cast<const Vec3&>(&SE3::operator*, py::const_), py::arg("p"),
           py::is_operator(), "The transformed point p_a = R @ p_b + t.")
      .def("__matmul__", py::overload_cast<const Vec4&>(&SE3::operator*, py::const_), py::arg("v"),
           py::is_operator(), "T @ v for a homogeneous 4-vector, all four rows.")
      .def("transform", &SE3::transform, py::arg("p"),
           "The transformed point p_a = R @ p_b + t, from R and t (not T).")
      .def("inverse", &SE3::inverse, "b_T_a from a_T_b: rotation R^T, translation -(R^T @ t).")
      .def("adjoint", &SE3::adjoint, "The (6, 6) adjoint [R 0; hat(t) R  R], rotation first.")
      .def("exp", &SE3::exp, py::arg("M"),
           "Overwrites the pose with the exponential of the (4, 4) twist matrix M.")
      .def("log", &SE3::log, "The (4, 4) twist matrix [W u; 0 0 0 0] of the pose.")
      .def("log_vee", &SE3::log_vee, "The twist (w, u) read from log(), shape (6,).")
      .def("distance", &SE3::distance, py::arg("other"),
           "|(self @ other.inverse()).log_vee()|, all six components weighted alike.")
      .def_static("Exp", &SE3::Exp, py::arg("xi"),
                  "The pose of the twist xi = (w, rho), rotation first: the same pose as SE3(xi).")
      .def_static("Log", &SE3::Log, py::arg("T"),
                  "The twist (w, u), rotation first, shape (6,): the inverse of Exp() on the whole group.")
      .def("update", &SE3::update, py::arg("delta"),
           "T <- exp(delta) @ T: the increment acts on the left, in the reference frame.")
      .def("updateRhs", &SE3::updateRhs, py::arg("delta"),
           "T <- T @ exp(delta): the increment acts on the right, in the pose's own frame.")
      .def("print", &SE3::print, to_sys_stdout(),
           "Writes T to sys.stdout in Eigen's default format, then a newline.")
      .def("print_lie", &SE3::print_lie, to_sys_stdout(),
           "Writes log_vee() to sys.stdout as a six-line column, then a newline.");
  bind_value_protocol(cls);
  // Every 6-vector and (6, 6) matrix here keeps the order rotation, then translation. In J_a, for
  // example, the block [3:, :3] says how the translational part of tau answers to a small rotation
  // of a. Code that stores translation first has to permute both rows and columns.
  cls.def("normalized", &SE3::normalized, "The pose with R replaced by its nearest rotation, t unchanged.")
      .def_static("Jr", &SE3::Jr, py::arg("xi"),
                  "The (6, 6) right Jacobian of Exp at xi: Exp(xi + d) ~ Exp(xi) @ Exp(Jr(xi) @ d).")
      .def_static("Jl", &SE3::Jl, py::arg("xi"),
                  "The (6, 6) left Jacobian of Exp at xi: Exp(xi + d) ~ Exp(Jl(xi) @ d) @ Exp(xi).")
      .def_static("Jr_inv", &SE3::Jr_inv, py::arg("xi"),
                  "The inverse of Jr(xi): Log(Exp(xi) @ Exp(d)) ~ xi + Jr_inv(xi) @ d.")
      .def_static("Jl_inv", &SE3::Jl_inv, py::arg("xi"),
                  "The inverse of Jl(xi): Log(Exp(d) @ Exp(xi)) ~ xi + Jl_inv(xi) @ d.")
      .def_static("rminus", &difference<SE3, Vec6, Mat6, &SE3::rminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false,
                  "tau = Log(b^-1 @ a); with jacobians=True (tau, J_a, J_b) for right perturbations.")
      .def_static("lminus", &difference<SE3, Vec6, Mat6, &SE3::lminus>, py::arg("a"), py::arg("b"),
                  py::arg("jacobians") = false,
                  "tau = Log(a @ b^-1); with jacobians=True (tau, J_a, J_b) for right perturbations.")
      .def_static("interpolate", &SE3::interpolate, py::arg("a"), py::arg("b"), py::arg("s"),
                  "The point at s along the geodesic from a (s = 0) to b (s = 1).");
}

// The C++ members that write into an output matrix return it here.
template <typename Out, void (S2::*member)(Out&)>
Out returned(S2& s) {
  // The matrix starts uninitialised, so this works only for members that assign every element. The
  // member pointer type is non-const, which is why s is taken by non-const reference.
  Out res;
  (s.*member)(res);
  return res;
}

void bind_s2(py::class_<S2>& cls, py::module_& m) {
  // The constructors differ in argument count, four floats against a float and a (3,) direction.
  // S2(2, 0, 0, 5) normalises the direction to (0, 0, 1) and stores vec = (0, 0, 2). Assigning vec
  // later is different: the setter stores the three values as given, without scaling them to
  // length, so the caller has to supply a point of the right radius.
  cls.def(py::init<const S2&>(), py::arg("other"), "A copy of other.")
      .def(py::init<float, float, float, float>(), py::arg("length"), py::arg("x"), py::arg("y"),
           py::arg("z"), "Stores length and sets vec = length * normalised((x, y, z)).")
      .def(py::init<float, Vec3>(), py::arg("length"), py::arg("direction"),
           "The same as S2(length, *direction).")
      .def("S2_hat", &returned<Mat3, &S2::S2_hat>, "hat(vec), the (3, 3) cross-product matrix of vec.")
      .def("S2_Bx", &returned<Eigen::Matrix<float, 3, 2>, &S2::S2_Bx>,
           "B = [b1 b2], shape (3, 2): a tangent basis at vec.")
      .def("update", &S2::update, py::arg("delta"),
           "Box-plus: vec <- Exp(B @ delta) @ vec with B = S2_Bx() at the current point.")
      .def("S2_Nx_yy", &returned<Eigen::Matrix<float, 2, 3>, &S2::S2_Nx_yy>,
           "N = B^T @ hat(vec) / length^2, shape (2, 3), so that S2_Nx_yy() @ S2_Mx(0) = I.")
      .def(
          "S2_Mx",
          [](S2& s, const Vec2& delta) {
            // S2_Mx takes delta besides its output, so it does not fit the member type that
            // returned expects and needs its own lambda. The output comes first in the C++ call,
            // though Python passes only delta.
            Eigen::Matrix<float, 3, 2> res;
            s.S2_Mx(res, delta);
            return res;
          },
          py::arg("delta"), "d(Exp(B @ delta) @ vec)/d(delta), shape (3, 2).")
      .def_property(
          "vec",
          [](const S2& s) {
            // Read-only, so that `s.vec[0] = x` raises instead of changing a copy.
            py::array v = py::cast(s.vec);
            // The cast has already copied vec into a new array, so the flag affects that copy and
            // not the C++ object. In-place arithmetic such as s.vec += d raises too; write s.vec =
            // s.vec + d, which goes through the setter.
            v.attr("setflags")(py::arg("write") = false);
            return v;
          },
          py::cpp_function([](S2& s, const Vec3& v) { s.vec = v; }, py::is_method(cls), py::arg("vec")),
          "The point, already scaled to the sphere's radius, shape (3,).")
      .def_readonly("length", &S2::length, "The radius (signed as given), fixed at construction.");
  bind_value_protocol(cls);
  cls.def(
      "boxminus",
      [](const S2& s, const S2& other, bool jacobian) -> py::object {
        // The two branches return different types, an array and a tuple, so the lambda declares
        // py::object as its result. Without an explicit return type the deduction would fail to
        // compile.
        if (!jacobian) return py::cast(s.boxminus(other));
        // There are two rows for the components of delta and three columns for those of vec. The
        // matrix is uninitialised until boxminus fills it.
        Eigen::Matrix<float, 2, 3> J;
        const Vec2 delta = s.boxminus(other, &J);
        return py::make_tuple(delta, J);
      },
      py::arg("other"), py::arg("jacobian") = false,
      "delta with other.update(delta) reaching this direction; with jacobian=True (delta, "
      "d(delta)/d(vec)).");

  // A free function, so it is bound on the module; this is the one reason bind_s2 takes m as well
  // as the class.
  m.def("A_matrix", &KELNA::A_matrix, py::arg("v"),
        "The left Jacobian of the rotation exponential, I + a hat(v) + (b hat(v)) hat(v).");
}

// Hooks that only the tests need, kept out of the public namespace.
void bind_testing(py::module_& m) {
  // The submodule hangs off the extension module as _testing, and the loop that sets __module__ at
  // the end of the module's setup does not touch it.
  py::module_ testing = m.def_submodule("_testing", "Hooks for kelna's own tests; not an API.");
  // Where Eigen fuses multiply-adds (FMA, as with -march=native), its products round differently
  // from the batch kernels, so the two agree to rounding instead of to the bit.
#if defined(__FMA__)
  testing.attr("exact_bits") = false;
#else
  // The value is fixed when this source is compiled and follows the compiler's target flags, not
  // the processor it later runs on. A fused a*b + c rounds once, where separate operations round
  // twice, so the last bit can differ.
  testing.attr("exact_bits") = true;
#endif
  // pose arrives by reference, so the address is that of the object inside the Python instance and
  // not of a temporary copy. It comes back as a Python int, so a test can check that address % 16
  // is 0; it means nothing once pose has been freed.
  testing.def(
      "storage_address", [](const SE3& pose) { return reinterpret_cast<std::uintptr_t>(&pose); },
      py::arg("pose"), "Address of the C++ SE3 inside pose, for the tests of its alignment.");
  testing.def(
      "diverged",
      [](const SE3& pose, const Mat4& T) {
        // Working on a copy leaves the caller's pose as it was.
        SE3 result(pose);
        // Writing through the reference bypasses R and t. From an identity pose and a T with
        // translation (1, 0, 0), the result's T() shows that translation while t() is still (0, 0,
        // 0), and transform(), which uses R and t, leaves a point where it is.
        result.ref2T() = T;
        return result;
      },
      py::arg("pose"), py::arg("T"),
      "A copy of pose whose T alone is replaced through ref2T(), R and t left as they were.");
}

}  // namespace

// The macro's first argument fixes the name of the init function, so it must match the extension's
// file name. The body first creates the three classes, then adds their members. pybind11 writes
// signature text as each def() runs, so a type has to be registered by then to appear under its
// Python name, as SO3 does in SE3's constructor.
PYBIND11_MODULE(_kelna, m) {
  m.doc() =
      "Rigid-body geometry in single precision: SO3, SE3, S2 and A_matrix, with numpy "
      "float32 arrays in and out; SO3Array, SE3Array and S2Array hold many of each.";
  m.attr("__version__") = KELNA_VERSION;
  // No holder type is given, so pybind11 uses std::unique_ptr and each Python instance owns its
  // C++ object. The variable is a handle to the Python type, and passing it on by reference adds
  // members to that same type.
  py::class_<SO3> so3(m, "SO3", R"doc(
A rotation of 3-space held as its 3x3 matrix R, acting as p_a = a_R_b @ p_b.

Nothing keeps R orthonormal: SO3(M) and `* s` store whatever they get. repr() shows R on one line;
print() writes the library's own text. Full contract: include/kelna/so3.hpp.)doc");
  py::class_<SE3> se3(m, "SE3", R"doc(
A rigid-body pose a_T_b acting on points as p_a = R @ p_b + t, held as the (4, 4) matrix T with
its rotation block R and translation column t.

Twists are 6-arrays (rotation vector, then translational part). The C++ ref2T() has no
counterpart here: build a new pose with SE3(M) instead. Full contract: include/kelna/se3.hpp.)doc");
  py::class_<S2> s2(m, "S2", R"doc(
A point on the sphere of radius |length| about the origin, held as the 3-vector vec, that moves
by two-dimensional box-plus increments.

vec may be assigned; the array it returns is a read-only copy. length is fixed at construction.
Full contract: include/kelna/s2.hpp.)doc");
  bind_so3(so3);
  bind_se3(se3);
  bind_s2(s2, m);
  // This follows bind_so3 and bind_se3 because pybind11 by default appends an overload behind
  // those already registered under its name. Single inputs are then tried before stacks, and
  // has_shape tells them apart by the number of dimensions: (3,) is one vector, (1, 3) a stack of
  // one.
  bind_arrays(m, so3, se3);
  // These are glog's process-wide flags, so the call changes logging for all code in the process
  // that shares the same glog library, not just for kelna.
  m.def("init_log", &KELNA::init_log,
        "Sets glog's FLAGS_logbufsecs = 0, FLAGS_minloglevel = 0 and FLAGS_alsologtostderr = true.");
  // glog consults the directory when it opens a log file, so this belongs before the first message
  // is logged.
  m.def("init_log_dir", &KELNA::init_log_dir, py::arg("dir"),
        "As init_log(), then FLAGS_log_dir = dir, copied as given.");
  bind_testing(m);
  // By now all the functions and classes bound above exist on m. One added below this line would
  // not yet be there when the call runs.
  name_refused_arguments(m);
  // The package kelna re-exports everything: pickles and reprs name kelna.SO3, not kelna._kelna.
  for (const char* name : {"SO3", "SE3", "S2", "SO3Array", "SE3Array", "S2Array"}) {
    // pickle finds a class by its __module__ and name, so the package kelna has to expose these
    // same class objects. Looking up a name that was not registered raises, so removing an array
    // class without editing this list makes the import fail.
    m.attr(name).attr("__module__") = "kelna";
  }
}
