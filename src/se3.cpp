#include "kelna/se3.hpp"

#include <cmath>
#include <cstring>
#include <iostream>

#include "jacobians.hpp"
#include "log_kernels.hpp"
#include "so3_detail.hpp"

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


using detail::Col;
using detail::splat;

// The pose of a twist: R from the rotation exponential of w, exactly SO3(w), and t = V * rho with
// V = a*Omega + (b*Omega)*Omega + I built from the whole block Omega (columns). The sine and
// cosine are the rotation's own: SO3's angle sqrt(w0^2 + (w1^2 + w2^2)) and ours,
// sqrt((w1^2 + w2^2) + w0^2), are the same float, since float addition commutes.
[[gnu::always_inline]] inline void twist_exp(const Col Omega[3], const Vector3& w, const Col& rho, Col R[3], Col& t) {
  detail::RotationExp e;
  detail::rotation_exp(w, e);
  for (int j = 0; j < 3; ++j) R[j] = e.R[j];
  const float theta_f = std::sqrt(w(1) * w(1) + w(2) * w(2) + w(0) * w(0));
  const double theta = static_cast<double>(theta_f);
  // Not above the threshold, or NaN: first order, V = I. Above it SO3 took its closed form too.
  if (!(theta > kSmallAngle)) {
    t = rho;
    return;
  }
  const double sin_theta = e.sin_theta, cos_theta = e.cos_theta;
  const float a = static_cast<float>(((1.0 - cos_theta) / theta) / theta);
  const float b = static_cast<float>((((theta - sin_theta) / theta) / theta) / theta);
  const Col bOmega[3] = {splat(b) * Omega[0], splat(b) * Omega[1], splat(b) * Omega[2]};
  const Col I[3] = {Col{1.0f, 0.0f, 0.0f, 0.0f}, Col{0.0f, 1.0f, 0.0f, 0.0f}, Col{0.0f, 0.0f, 1.0f, 0.0f}};
  Col V[3];
  for (int j = 0; j < 3; ++j) V[j] = (splat(a) * Omega[j] + detail::product_column(bOmega, Omega[j])) + I[j];
  t = detail::product_column(V, rho);
}

// T = [R t; 0 0 0 1] with R and t as columns, and the members R and t.
[[gnu::always_inline]] inline void store_pose(const Col R[3], const Col& t, Matrix4& T, Matrix3& R_out, Vector3& t_out) {
  float* p = T.data();
  for (int j = 0; j < 3; ++j) {
    const Col c = detail::clear_lane3(R[j]);
    std::memcpy(p + 4 * j, &c, 16);
  }
  const Col t1 = __builtin_shufflevector(t, splat(1.0f), 0, 1, 2, 4);
  std::memcpy(p + 12, &t1, 16);
  detail::store_columns(R, R_out);
  std::memcpy(t_out.data(), &t, 8);
  t_out(2) = t[2];
}

// Lane i of (A * B) column j for 4x4 A (columns) and B column b: ((x0 + x1) + x2) + x3, the order
// of Eigen's vectorised 4x4 product, which accumulates one column of A at a time.
inline Col product_column4(const Col A[4], const Col& b) {
  Col c = A[0] * splat(b[0]);
  c = A[1] * splat(b[1]) + c;
  c = A[2] * splat(b[2]) + c;
  return A[3] * splat(b[3]) + c;
}

// The four columns of the pose of the increment delta, T of SE3(delta).
void increment_columns(const Eigen::Matrix<float, 6, 1>& delta, Col D[4]) {
  const Vector3 w = delta.head<3>();
  Col Omega[3], R[3], t;
  Omega[0] = Col{0.0f, w(2), -w(1), 0.0f};
  Omega[1] = Col{-w(2), 0.0f, w(0), 0.0f};
  Omega[2] = Col{w(1), -w(0), 0.0f, 0.0f};
  twist_exp(Omega, w, Col{delta(3), delta(4), delta(5), 0.0f}, R, t);
  for (int j = 0; j < 3; ++j) D[j] = detail::clear_lane3(R[j]);
  D[3] = __builtin_shufflevector(t, splat(1.0f), 0, 1, 2, 4);
}

// Writes the four columns C into T and copies its blocks into R and t.
void assign_columns(const Col C[4], Eigen::Matrix<float, 4, 4>& T, Eigen::Matrix<float, 3, 3>& R,
                    Eigen::Matrix<float, 3, 1>& t) {
  std::memcpy(T.data(), C, 64);
  detail::store_columns(C, R);
  std::memcpy(t.data(), &C[3], 8);
  t(2) = C[3][2];
}

}  // namespace

SE3::SE3(const Eigen::Matrix<float, 6, 1>& xi) {
  // The twist matrix's rotation block is hat(w), and vee(hat(w)) == w: exp() of that matrix
  // needs only the twist itself.
  const Col Omega[3] = {Col{0.0f, xi(2), -xi(1), 0.0f}, Col{-xi(2), 0.0f, xi(0), 0.0f},
                        Col{xi(1), -xi(0), 0.0f, 0.0f}};
  Col R[3], t;
  twist_exp(Omega, xi.head<3>(), Col{xi(3), xi(4), xi(5), 0.0f}, R, t);
  store_pose(R, t, T_, R_, t_);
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
  // Read everything first: M may be our own T_ through ref2T().
  Col Omega[3];
  for (int j = 0; j < 3; ++j) std::memcpy(&Omega[j], M.data() + 4 * j, 16);
  const Vector3 w(-M(1, 2), M(0, 2), -M(0, 1));
  Col rho;
  std::memcpy(&rho, M.data() + 12, 16);
  Col R[3], t;
  twist_exp(Omega, w, rho, R, t);
  store_pose(R, t, T_, R_, t_);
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
  const Vector3 w = SO3::vee(parts.W);
  Vector6 xi;
  xi << w(0), w(1), w(2), parts.u(0), parts.u(1), parts.u(2);
  return xi;
}

Eigen::Matrix<float, 6, 1> SE3::Log(const SE3& T) {
  const Vector3 w = detail::rotation_vector(T.R_);
  const Vector3 u = detail::inverse_jacobian_times(w, T.T_.topRightCorner<3, 1>());
  Vector6 xi;
  xi << w(0), w(1), w(2), u(0), u(1), u(2);
  return xi;
}

double SE3::distance(const SE3& other) const {
  return static_cast<double>((*this * other.inverse()).log_vee().norm());
}

void SE3::update(const Eigen::Matrix<float, 6, 1>& delta) {
  Col D[4], T[4], C[4];
  increment_columns(delta, D);
  std::memcpy(T, T_.data(), 64);
  // T <- D * T: column j of the product is D times column j of T.
  for (int j = 0; j < 4; ++j) C[j] = product_column4(D, T[j]);
  assign_columns(C, T_, R_, t_);
}

void SE3::updateRhs(const Eigen::Matrix<float, 6, 1>& delta) {
  Col D[4], T[4], C[4];
  increment_columns(delta, D);
  std::memcpy(T, T_.data(), 64);
  for (int j = 0; j < 4; ++j) C[j] = product_column4(T, D[j]);
  assign_columns(C, T_, R_, t_);
}

void SE3::print() const { std::cout << T_ << std::endl; }

void SE3::print_lie() const { std::cout << log_vee() << std::endl; }

SE3 SE3::normalized() const { return SE3(SO3(R_).normalized(), t_); }

Eigen::Matrix<float, 6, 6> SE3::Jr(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::twist_left_jacobian(-xi).cast<float>();
}

Eigen::Matrix<float, 6, 6> SE3::Jl(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::twist_left_jacobian(xi).cast<float>();
}

Eigen::Matrix<float, 6, 6> SE3::Jr_inv(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::twist_left_jacobian_inverse(-xi).cast<float>();
}

Eigen::Matrix<float, 6, 6> SE3::Jl_inv(const Eigen::Matrix<float, 6, 1>& xi) {
  return detail::twist_left_jacobian_inverse(xi).cast<float>();
}

Eigen::Matrix<float, 6, 1> SE3::rminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a,
                                       Eigen::Matrix<float, 6, 6>* J_b) {
  const Vector6 tau = Log(b.inverse() * a);
  if (J_a) *J_a = Jr_inv(tau);
  if (J_b) *J_b = -Jl_inv(tau);
  return tau;
}

Eigen::Matrix<float, 6, 1> SE3::lminus(const SE3& a, const SE3& b, Eigen::Matrix<float, 6, 6>* J_a,
                                       Eigen::Matrix<float, 6, 6>* J_b) {
  const Vector6 tau = Log(a * b.inverse());
  if (J_a || J_b) {
    // a Exp(d) b^-1 = Exp(tau) Exp(Adj(b) d): the perturbation reaches tau through b's adjoint,
    // here built in double from R and t as adjoint() builds it in float.
    const Eigen::Matrix3d R = b.R_.cast<double>();
    Eigen::Matrix<double, 6, 6> adjoint_b;
    adjoint_b << R, Eigen::Matrix3d::Zero(), detail::hat_d(b.t_) * R, R;
    const Eigen::Matrix<float, 6, 6> J = (detail::twist_left_jacobian_inverse(-tau) * adjoint_b).cast<float>();
    if (J_a) *J_a = J;
    if (J_b) *J_b = -J;
  }
  return tau;
}

SE3 SE3::interpolate(const SE3& a, const SE3& b, float s) { return a * Exp(s * Log(a.inverse() * b)); }

}  // namespace KELNA
