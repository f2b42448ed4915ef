/*
 * Implements double-precision rotations held as a 3x3 matrix R_, with conversions to and from
 * rotation vectors, quaternions and yaw, and the derivatives of the group operations. Exp, Exp_m3,
 * update and updateRhs all build their rotation with the constructor from w, so equal vectors give
 * equal matrices. In the other direction log, log_vee and distance all rely on Log. The update
 * methods do not call normalized(), which is the separate step that brings a drifted R_ back to a
 * rotation.
 */
#include "kelna/so3d.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"
#include "quaternion_kernels.hpp"

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<double, 3, 3>;
using Vector3 = Eigen::Matrix<double, 3, 1>;

}  // namespace

KELNA_FLATTEN SO3d::SO3d(const Eigen::Matrix<double, 3, 1>& w)
    : R_(detail::rotation_exp_d(w, detail::exp_coefficients_d(w))) {}

// Omega = H + E with H = hat(vee(Omega)): the skew part takes Exp's outer-product form, so that
// exp(hat(w)) is Exp(w) bit for bit, and the rest, zero for a skew Omega, adds what it adds to
// I + a*Omega + b*Omega^2: a*E + b*(H*E + E*H + E*E).
KELNA_FLATTEN void SO3d::exp(const Eigen::Matrix<double, 3, 3>& Omega) {
  const Vector3 w = vee(Omega);
  const detail::VectorExpCoefficients c = detail::exp_coefficients_d(w);
  R_ = detail::rotation_exp_d(w, c);
  const Matrix3 H = hat(w), E = Omega - H;
  // Omega^2 = H^2 + H*E + E*H + E*E, and the H^2 term is already in R_. The test is written as a
  // negated all() so that a NaN in E, which compares unequal to zero, takes the correction and
  // reaches R_.
  if (!(E.array() == 0.0).all()) R_ += c.a * E + c.b * (H * E + E * H + E * E);
}

KELNA_FLATTEN SO3d SO3d::Exp(const Eigen::Matrix<double, 3, 1>& w) { return SO3d(w); }

// The vector is scaled first, so the angle is |w * dt| and a negative dt turns the other way: w =
// (0, 0, 2) with dt = 0.5 is one radian about z.
KELNA_FLATTEN SO3d SO3d::Exp(const Eigen::Matrix<double, 3, 1>& w, const double& dt) { return SO3d(Vector3(w * dt)); }

KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Exp_m3(const Eigen::Matrix<double, 3, 1>& w, const double& dt) {
  return Exp(w, dt).R_;
}

// hat() alone would give a non-finite R a zero diagonal.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::log(double* theta) const {
  if (!R_.allFinite()) {
    if (theta) *theta = std::numeric_limits<double>::quiet_NaN();
    return Matrix3::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  // The angle is taken as the norm of the vector, so theta and the returned matrix describe the
  // same rotation. A quarter turn about z gives w = (0, 0, pi/2), theta = pi/2 and pi/2 at element
  // (1, 0).
  const Vector3 w = Log(*this);
  if (theta) *theta = w.norm();
  return hat(w);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SO3d::log_vee() const { return Log(*this); }

// The angle in radians of the rotation between the two: turns of 30 and 90 degrees about z are
// pi/3 apart, in either order.
KELNA_FLATTEN double SO3d::distance(const SO3d& other) const { return Log(*this * other.inverse()).norm(); }

KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SO3d::Log(const SO3d& R) { return detail::rotation_vector(R.R_); }

// The increment is applied after the current rotation, about fixed axes; updateRhs applies it
// first, about the rotated axes. The two agree when both rotations share an axis.
KELNA_FLATTEN void SO3d::update(const Eigen::Matrix<double, 3, 1>& w) { *this = SO3d(w) * *this; }

KELNA_FLATTEN void SO3d::updateRhs(const Eigen::Matrix<double, 3, 1>& w) { *this = *this * SO3d(w); }

// Eigen's normalized() leaves a zero quaternion as it is.
KELNA_FLATTEN Eigen::Quaternion<double> SO3d::quaternion() const { return detail::unit_quaternion(R_); }

// Eigen orders these x, y, z, w, so the identity gives (0, 0, 0, 1). There is no normalization
// here, so a drifted R_ can yield a length other than one.
KELNA_FLATTEN Eigen::Matrix<double, 4, 1> SO3d::coeffs() const { return Eigen::Quaternion<double>(R_).coeffs(); }

KELNA_FLATTEN double SO3d::yaw() const {
  const double n = std::sqrt(R_(0, 0) * R_(0, 0) + R_(1, 0) * R_(1, 0));
  // n is the length of the rotated x axis seen in the xy plane. When that axis is nearly vertical,
  // its heading would be rounding noise, so yaw is set to zero. A NaN fails this comparison and
  // passes through atan2 to the caller.
  if (n < detail::kYawMinProjectionD) return 0.0;
  return std::atan2(R_(1, 0), R_(0, 0));
}

std::ostream& operator<<(std::ostream& out, const SO3d& R) { return out << R.R_; }

void SO3d::print() const { std::cout << *this << std::endl; }

void SO3d::print_lie() const { std::cout << log_vee() << std::endl; }

KELNA_FLATTEN SO3d SO3d::normalized() const {
  if (!R_.allFinite()) return SO3d(Matrix3::Constant(std::numeric_limits<double>::quiet_NaN()));
  // The flag asks for a polish of the SVD fallback by polar iteration, since its error of some ulp
  // would show in double; SO3 passes false because it rounds to float afterwards.
  return SO3d(detail::nearest_rotation(R_, true));
}

// Negation is exact, so Jr(w) and Jl(-w) are the same computation.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jr(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_d(Vector3(-w));
}

// Jl(w) turns a small change d of w into a left increment: Exp(w + d) is Exp(Jl(w) * d) * Exp(w)
// to first order.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jl(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_d(w);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jr_inv(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(Vector3(-w));
}

// Jl is singular at |w| = 2 pi, so no true inverse exists there.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jl_inv(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(w);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SO3d::rminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a,
                                                       Eigen::Matrix<double, 3, 3>* J_b) {
  return detail::right_minus(a, b, J_a, J_b);
}

// The adjoint of a rotation is its matrix.
KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SO3d::lminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a,
                                                       Eigen::Matrix<double, 3, 3>* J_b) {
  return detail::left_minus(a, b, b.R_, J_a, J_b);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SO3d::act(const Eigen::Matrix<double, 3, 1>& p,
                                                    Eigen::Matrix<double, 3, 3>* J_out_R,
                                                    Eigen::Matrix<double, 3, 3>* J_out_p) const {
  if (J_out_R) detail::act_jacobian(R_, p, *J_out_R);
  if (J_out_p) *J_out_p = R_;
  return *this * p;
}

KELNA_FLATTEN SO3d SO3d::compose(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a,
                                 Eigen::Matrix<double, 3, 3>* J_out_b) {
  // For a right increment, a * Exp(d) * b = a * b * Exp(b^T * d), which is why only b appears.
  if (J_out_a) *J_out_a = b.R_.transpose();
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

KELNA_FLATTEN SO3d SO3d::between(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a,
                                 Eigen::Matrix<double, 3, 3>* J_out_b) {
  // Here (a * Exp(d))^-1 * b = a^-1 * b * Exp(-(b^T * a) * d), so the derivative depends on both
  // rotations.
  if (J_out_a) detail::between_jacobian(a.R_, b.R_, *J_out_a);
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

// SE3d and SO3 interpolate through the same geodesic helper, so a change to it reaches all three
// types.
KELNA_FLATTEN SO3d SO3d::interpolate(const SO3d& a, const SO3d& b, double s) { return detail::geodesic(a, b, s); }

}  // namespace KELNA
