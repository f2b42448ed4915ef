#include "kelna/so3d.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<double, 3, 3>;
using Vector3 = Eigen::Matrix<double, 3, 1>;

}  // namespace

SO3d::SO3d(const Eigen::Matrix<double, 3, 1>& w) { kernels::store(kernels::rotation_exp(kernels::load(w)), R_); }

void SO3d::exp(const Eigen::Matrix<double, 3, 3>& Omega) {
  const kernels::ColD w{{-Omega(1, 2), Omega(0, 2), -Omega(0, 1)}};
  kernels::store(kernels::rotation_exp(kernels::load(Omega), w), R_);
}

SO3d SO3d::Exp(const Eigen::Matrix<double, 3, 1>& w) { return SO3d(w); }

SO3d SO3d::Exp(const Eigen::Matrix<double, 3, 1>& w, const double& dt) { return SO3d(Vector3(w * dt)); }

Eigen::Matrix<double, 3, 3> SO3d::Exp_m3(const Eigen::Matrix<double, 3, 1>& w, const double& dt) {
  return Exp(w, dt).R_;
}

// hat() alone would give a non-finite R a zero diagonal.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::log(double* theta) const {
  if (!R_.allFinite()) {
    if (theta) *theta = std::numeric_limits<double>::quiet_NaN();
    return Matrix3::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  const Vector3 w = Log(*this);
  if (theta) *theta = w.norm();
  return hat(w);
}

Eigen::Matrix<double, 3, 1> SO3d::log_vee() const { return Log(*this); }

KELNA_FLATTEN double SO3d::distance(const SO3d& other) const { return Log(*this * other.inverse()).norm(); }

Eigen::Matrix<double, 3, 1> SO3d::Log(const SO3d& R) { return detail::rotation_vector(R.R_); }

void SO3d::update(const Eigen::Matrix<double, 3, 1>& w) {
  kernels::store(kernels::product(kernels::rotation_exp(kernels::load(w)), kernels::load(R_)), R_);
}

void SO3d::updateRhs(const Eigen::Matrix<double, 3, 1>& w) {
  kernels::store(kernels::product(kernels::load(R_), kernels::rotation_exp(kernels::load(w))), R_);
}

// Eigen's normalized() leaves a zero quaternion as it is.
Eigen::Quaternion<double> SO3d::quaternion() const { return Eigen::Quaternion<double>(R_).normalized(); }

Eigen::Matrix<double, 4, 1> SO3d::coeffs() const { return Eigen::Quaternion<double>(R_).coeffs(); }

double SO3d::yaw() const {
  const double n = std::sqrt(R_(0, 0) * R_(0, 0) + R_(1, 0) * R_(1, 0));
  if (n < detail::kYawMinProjectionD) return 0.0;
  return std::atan2(R_(1, 0), R_(0, 0));
}

std::ostream& operator<<(std::ostream& out, const SO3d& R) { return out << R.R_; }

void SO3d::print() const { std::cout << *this << std::endl; }

void SO3d::print_lie() const { std::cout << log_vee() << std::endl; }

SO3d SO3d::normalized() const {
  if (!R_.allFinite()) return SO3d(Matrix3::Constant(std::numeric_limits<double>::quiet_NaN()));
  return SO3d(detail::nearest_rotation(R_));
}

// Negation is exact, so Jr(w) and Jl(-w) are the same computation.
KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jr(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_d(Vector3(-w));
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jl(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_d(w);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jr_inv(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(Vector3(-w));
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 3> SO3d::Jl_inv(const Eigen::Matrix<double, 3, 1>& w) {
  return detail::left_jacobian_inverse_d(w);
}

Eigen::Matrix<double, 3, 1> SO3d::rminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a,
                                         Eigen::Matrix<double, 3, 3>* J_b) {
  const Vector3 tau = Log(b.inverse() * a);
  detail::right_difference_jacobians(tau, J_a, J_b);
  return tau;
}

// The adjoint of a rotation is its matrix.
Eigen::Matrix<double, 3, 1> SO3d::lminus(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_a,
                                         Eigen::Matrix<double, 3, 3>* J_b) {
  const Vector3 tau = Log(a * b.inverse());
  detail::left_difference_jacobians(tau, b.R_, J_a, J_b);
  return tau;
}

Eigen::Matrix<double, 3, 1> SO3d::act(const Eigen::Matrix<double, 3, 1>& p, Eigen::Matrix<double, 3, 3>* J_out_R,
                                      Eigen::Matrix<double, 3, 3>* J_out_p) const {
  if (J_out_R) detail::act_jacobian(R_, p, *J_out_R);
  if (J_out_p) *J_out_p = R_;
  return *this * p;
}

SO3d SO3d::compose(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a,
                   Eigen::Matrix<double, 3, 3>* J_out_b) {
  if (J_out_a) *J_out_a = b.R_.transpose();
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

SO3d SO3d::inverse(Eigen::Matrix<double, 3, 3>* J_out_self) const {
  if (J_out_self) *J_out_self = -R_;
  return inverse();
}

SO3d SO3d::between(const SO3d& a, const SO3d& b, Eigen::Matrix<double, 3, 3>* J_out_a,
                   Eigen::Matrix<double, 3, 3>* J_out_b) {
  if (J_out_a) detail::between_jacobian(a.R_, b.R_, *J_out_a);
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

SO3d SO3d::interpolate(const SO3d& a, const SO3d& b, double s) { return a * Exp(s * Log(a.inverse() * b)); }

}  // namespace KELNA
