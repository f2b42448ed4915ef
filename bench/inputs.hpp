#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

// Every benchmark cycles through a table of pre-generated random inputs, so neither the compiler
// nor the branch predictor sees a single hot value.
namespace bench {

constexpr std::size_t kInputs = 1024;

inline std::size_t next(std::size_t& i) { return i++ & (kInputs - 1); }

template <typename T>
using Table = std::vector<T, Eigen::aligned_allocator<T>>;

inline Table<Eigen::Vector3f> random_vectors(float scale, unsigned seed = 42) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  Table<Eigen::Vector3f> out(kInputs);
  for (auto& v : out) v = Eigen::Vector3f(u(rng), u(rng), u(rng));
  return out;
}

// Rotation vectors with angles spread over (0, pi).
inline Table<Eigen::Vector3f> random_rotation_vectors(unsigned seed = 42) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(0.01f, 3.1f);
  Table<Eigen::Vector3f> out(kInputs);
  for (auto& v : out) v = Eigen::Vector3f(n(rng), n(rng), n(rng)).normalized() * angle(rng);
  return out;
}

inline Table<Eigen::Matrix3f> random_rotations(unsigned seed = 42) {
  Table<Eigen::Matrix3f> out;
  out.reserve(kInputs);
  for (const auto& w : random_rotation_vectors(seed))
    out.push_back(Eigen::AngleAxisf(w.norm(), w.normalized()).toRotationMatrix());
  return out;
}

// Rotations by angles uniform in [lo, hi] about random axes, as float matrices.
inline Table<Eigen::Matrix3f> random_rotations_between(float lo, float hi, unsigned seed = 42) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(lo, hi);
  Table<Eigen::Matrix3f> out;
  out.reserve(kInputs);
  for (std::size_t i = 0; i < kInputs; ++i) {
    const Eigen::Vector3f axis = Eigen::Vector3f(n(rng), n(rng), n(rng)).normalized();
    out.push_back(Eigen::AngleAxisf(angle(rng), axis).toRotationMatrix());
  }
  return out;
}

inline Table<float> random_scalars(float lo, float hi, unsigned seed = 42) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  Table<float> out(kInputs);
  for (auto& s : out) s = u(rng);
  return out;
}

// What a user writes with Eigen alone for the rotation of a rotation vector.
inline Eigen::Matrix3f eigen_exp(const Eigen::Vector3f& w) {
  const float angle = w.norm();
  return Eigen::AngleAxisf(angle, w / angle).toRotationMatrix();
}

// These four serve the float rows and the double ones (SO3d, SE3d) alike.
template <typename Derived>
Eigen::Matrix<typename Derived::Scalar, 3, 1> eigen_log(const Eigen::MatrixBase<Derived>& R) {
  using S = typename Derived::Scalar;
  const Eigen::Matrix<S, 3, 3> M = R;  // evaluated once, as a Matrix3 argument was
  const Eigen::AngleAxis<S> aa(M);
  return aa.angle() * aa.axis();
}

template <typename Derived>
Eigen::Matrix<typename Derived::Scalar, 3, 3> eigen_hat(const Eigen::MatrixBase<Derived>& v) {
  using S = typename Derived::Scalar;
  Eigen::Matrix<S, 3, 3> V;
  V << S(0), -v.z(), v.y(), v.z(), S(0), -v.x(), -v.y(), v.x(), S(0);
  return V;
}

template <typename S>
Eigen::Transform<S, 3, Eigen::Isometry> eigen_isometry(const Eigen::Matrix<S, 3, 3>& R, const Eigen::Matrix<S, 3, 1>& t) {
  Eigen::Transform<S, 3, Eigen::Isometry> T = Eigen::Transform<S, 3, Eigen::Isometry>::Identity();
  T.linear() = R;
  T.translation() = t;
  return T;
}

// [hat(w) rho; 0 0 0 0] of the twist (w, rho).
template <typename S>
Eigen::Matrix<S, 4, 4> eigen_twist_matrix(const Eigen::Matrix<S, 6, 1>& xi) {
  Eigen::Matrix<S, 4, 4> M = Eigen::Matrix<S, 4, 4>::Zero();
  M.template topLeftCorner<3, 3>() = eigen_hat(xi.template head<3>());
  M.template topRightCorner<3, 1>() = xi.template tail<3>();
  return M;
}

// The pose of a twist (w, rho) as a user writes it in float: one sine and cosine, Omega^2 once,
// R = I + (s/t) Omega + ((1-c)/t^2) Omega^2 and V = I + ((1-c)/t^2) Omega + ((t-s)/t^3) Omega^2.
inline Eigen::Isometry3f eigen_pose_exp(const Eigen::Matrix<float, 6, 1>& xi) {
  const Eigen::Vector3f w = xi.head<3>();
  const float angle = w.norm();
  Eigen::Isometry3f T = Eigen::Isometry3f::Identity();
  if (angle < 1e-6f) {
    T.translation() = xi.tail<3>();
    return T;
  }
  const float s = std::sin(angle), c = std::cos(angle);
  const Eigen::Matrix3f Omega = eigen_hat(w);
  const Eigen::Matrix3f Omega2 = Omega * Omega;
  const float a = (1.0f - c) / (angle * angle);
  T.linear() = Eigen::Matrix3f::Identity() + (s / angle) * Omega + a * Omega2;
  const Eigen::Matrix3f V = Eigen::Matrix3f::Identity() + a * Omega + ((angle - s) / (angle * angle * angle)) * Omega2;
  T.translation() = V * xi.tail<3>();
  return T;
}

// The twist (w, u) of a pose from its angle-axis: u = V^-1 t with the closed-form V^-1.
inline Eigen::Matrix<float, 6, 1> eigen_pose_log(const Eigen::Isometry3f& T) {
  const Eigen::AngleAxisf aa(T.linear());
  const float angle = aa.angle();
  const Eigen::Vector3f w = angle * aa.axis();
  const Eigen::Matrix3f W = eigen_hat(w);
  const float c = (1.0f - angle * std::sin(angle) / (2.0f * (1.0f - std::cos(angle)))) / (angle * angle);
  const Eigen::Matrix3f V_inv = Eigen::Matrix3f::Identity() - 0.5f * W + c * W * W;
  Eigen::Matrix<float, 6, 1> xi;
  xi.head<3>() = w;
  xi.tail<3>() = V_inv * T.translation();
  return xi;
}

}  // namespace bench
