#include "kelna/se3.hpp"

#include <cmath>
#include <iostream>

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<float, 3, 3>;
using Matrix4 = Eigen::Matrix<float, 4, 4>;
using Vector3 = Eigen::Matrix<float, 3, 1>;
using Vector6 = Eigen::Matrix<float, 6, 1>;

// Below this angle the coefficients of V and V^-1 divide by ~0; V = I is exact to first order.
constexpr double kSmallAngle = 1e-12;

// The rotation vector w and the translation u of a pose's logarithm, shared by log() and
// log_vee() so that the vector form needs no 4x4 matrix.
struct LogParts {
  Matrix3 W;
  Vector3 u;
};

LogParts log_parts(const Matrix3& R, const Vector3& t) {
  double theta = 0.0;
  LogParts parts;
  parts.W = SO3(R).log(&theta);
  // A NaN angle (non-finite R) fails the test and keeps t as it is.
  if (theta > kSmallAngle) {
    double sin_theta, cos_theta;
    ::sincos(theta, &sin_theta, &cos_theta);
    const float c = static_cast<float>(((1.0 / theta) / theta) *
                                       (1.0 - (0.5 * sin_theta) / ((1.0 - cos_theta) / theta)));
    const Matrix3 cW = c * parts.W;
    Matrix3 V_inv = -0.5f * parts.W;
    V_inv.noalias() += cW * parts.W;
    V_inv += Matrix3::Identity();
    parts.u.noalias() = V_inv * t;
  } else {
    parts.u = t;
  }
  return parts;
}

}  // namespace

SE3::SE3(const Eigen::Matrix<float, 6, 1>& xi) {
  // The twist matrix's rotation block is hat(w) and vee(hat(w)) == w, so exp() of that matrix
  // is assign_exp() on the pieces directly.
  const Vector3 w = xi.head<3>();
  assign_exp(SO3::hat(w), w, xi.tail<3>());
}

Eigen::Quaternion<float> SE3::quaternion() const { return SO3(R_).quaternion(); }

Eigen::Matrix<float, 6, 6> SE3::adjoint() const {
  Eigen::Matrix<float, 6, 6> A;
  A.topLeftCorner<3, 3>() = R_;
  A.topRightCorner<3, 3>().setZero();
  A.bottomLeftCorner<3, 3>().noalias() = SO3::hat(t_) * R_;
  A.bottomRightCorner<3, 3>() = R_;
  return A;
}

void SE3::exp(const Eigen::Matrix<float, 4, 4>& M) {
  // Copy everything out first: M may be our own T_ through ref2T().
  const Matrix3 Omega = M.topLeftCorner<3, 3>();
  const Vector3 w(-M(1, 2), M(0, 2), -M(0, 1));
  const Vector3 rho = M.topRightCorner<3, 1>();
  assign_exp(Omega, w, rho);
}

void SE3::assign_exp(const Eigen::Matrix<float, 3, 3>& Omega, const Eigen::Matrix<float, 3, 1>& w,
                     const Eigen::Matrix<float, 3, 1>& rho) {
  const float theta_f = std::sqrt(w(1) * w(1) + w(2) * w(2) + w(0) * w(0));
  const double theta = static_cast<double>(theta_f);
  // Not above the threshold, or NaN: first order, V = I.
  if (theta > kSmallAngle) {
    double sin_theta, cos_theta;
    ::sincos(theta, &sin_theta, &cos_theta);
    const float a = static_cast<float>(((1.0 - cos_theta) / theta) / theta);
    const float b = static_cast<float>((((theta - sin_theta) / theta) / theta) / theta);
    const Matrix3 bOmega = b * Omega;
    Matrix3 V = a * Omega;
    V.noalias() += bOmega * Omega;
    V += Matrix3::Identity();
    t_.noalias() = V * rho;
  } else {
    t_ = rho;
  }
  R_ = SO3(w).R();
  set_T_from_R_t();
}

Eigen::Matrix<float, 4, 4> SE3::log() const {
  const LogParts parts = log_parts(R_, T_.topRightCorner<3, 1>());
  Matrix4 L;
  L.topLeftCorner<3, 3>() = parts.W;
  L.topRightCorner<3, 1>() = parts.u;
  L.row(3).setZero();
  return L;
}

Eigen::Matrix<float, 6, 1> SE3::log_vee() const {
  const LogParts parts = log_parts(R_, T_.topRightCorner<3, 1>());
  Vector6 xi;
  xi << SO3::vee(parts.W), parts.u;
  return xi;
}

double SE3::distance(const SE3& other) const {
  return static_cast<double>((*this * other.inverse()).log_vee().norm());
}

void SE3::update(const Eigen::Matrix<float, 6, 1>& delta) {
  const SE3 D(delta);
  const Matrix4 T_new = D.T_ * T_;
  T_ = T_new;
  R_ = T_.topLeftCorner<3, 3>();
  t_ = T_.topRightCorner<3, 1>();
}

void SE3::updateRhs(const Eigen::Matrix<float, 6, 1>& delta) {
  const SE3 D(delta);
  const Matrix4 T_new = T_ * D.T_;
  T_ = T_new;
  R_ = T_.topLeftCorner<3, 3>();
  t_ = T_.topRightCorner<3, 1>();
}

void SE3::print() const { std::cout << T_ << std::endl; }

void SE3::print_lie() const { std::cout << log_vee() << std::endl; }

}  // namespace KELNA
