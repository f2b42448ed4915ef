#pragma once

// The cases of the bit-for-bit regression and how the library's outputs for them are formed,
// shared by test_bits.cpp, which compares them with the table, and kelna_golden_dump, which
// prints them in the table's own text. The table itself, bits_table.inc, is written by
// emulate.py from its float32 emulation (`./dev.sh golden`); do not edit it by hand.

#include <Eigen/Core>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace kelna_golden {

struct BitsCase {
  float xi[6];  // rotation vector w, then translation rho
  float dt;
  float so3[9];          // SO3(w)
  float exp[9];          // SO3(w1).exp(G), G = hat(w) with a diagonal and G(2,0) off skew
  float Exp[9];          // SO3::Exp(w)
  float Exp_dt[9];       // SO3::Exp(w, dt)
  float Exp_m3[9];       // SO3::Exp_m3(w, dt)
  float update[9];       // SO3(w1).update(w)
  float updateRhs[9];    // SO3(w1).updateRhs(w)
  float se3[12];         // SE3(xi): R, then t
  float se3_exp[12];     // SE3(xi1).exp(M), M = [G rho; 1 2 3 4]: R, then t
  float se3_update[16];  // T of SE3(xi1).update(xi)
  float se3_updateRhs[16];  // T of SE3(xi1).updateRhs(xi)
  float se3_inverse_t[3];   // t of the inverse of the pose se3_exp
};

struct SphereBitsCase {
  float direction[3];
  float length;
  float delta[2];
  float vec[3];      // S2(length, direction).vec
  float basis[6];    // its S2_Bx
  float updated[3];  // vec after update(delta)
};

// Every matrix column-major, as the library stores it.
#include "bits_table.inc"

using Vector6f = Eigen::Matrix<float, 6, 1>;

// The pose (w1, xi1) that case i's increments act on, and whose matrix exp() overwrites, is the
// twist of case i + 1 (the last case takes the first). So every increment starts from a pose
// that is neither the identity nor built from the increment itself, and each kind of case (zero,
// the thresholds, near and beyond pi) serves once as increment and once as base, without a
// second table of base poses.
inline const BitsCase& baseOf(std::size_t i) { return kCases[(i + 1) % std::size(kCases)]; }

inline Vector6f twist(const BitsCase& c) { return Eigen::Map<const Vector6f>(c.xi); }

// Not skew-symmetric on purpose: exp() must use the whole block, not just vee of it.
inline Eigen::Matrix3f off_skew(const Vector6f& xi) {
  Eigen::Matrix3f G = KELNA::SO3::hat(xi.head<3>());
  G.diagonal() = xi.tail<3>() * 0.01f;
  G(2, 0) += 0.003f;
  return G;
}

// Copies the N floats of m, column-major, into a field of the table.
template <typename Derived, std::size_t N>
void put(const Eigen::MatrixBase<Derived>& m, float (&field)[N]) {
  const Eigen::Matrix<float, Derived::RowsAtCompileTime, Derived::ColsAtCompileTime> plain = m;
  static_assert(Derived::SizeAtCompileTime == static_cast<int>(N), "field and matrix differ in size");
  std::memcpy(field, plain.data(), sizeof field);
}

inline Eigen::Matrix<float, 3, 4> rotationAndTranslation(const KELNA::SE3& pose) {
  Eigen::Matrix<float, 3, 4> Rt;
  Rt << pose.R(), pose.t();
  return Rt;
}

/// Case c with every output computed by the library, base being baseOf(c).
inline BitsCase libraryBits(const BitsCase& c, const BitsCase& base) {
  BitsCase out = c;
  const Vector6f xi = twist(c), xi1 = twist(base);
  const Eigen::Vector3f w = xi.head<3>(), w1 = xi1.head<3>();
  put(KELNA::SO3(w).R(), out.so3);
  KELNA::SO3 e(w1);
  e.exp(off_skew(xi));
  put(e.R(), out.exp);
  put(KELNA::SO3::Exp(w).R(), out.Exp);
  put(KELNA::SO3::Exp(w, c.dt).R(), out.Exp_dt);
  put(KELNA::SO3::Exp_m3(w, c.dt), out.Exp_m3);
  KELNA::SO3 left(w1), right(w1);
  left.update(w);
  right.updateRhs(w);
  put(left.R(), out.update);
  put(right.R(), out.updateRhs);

  put(rotationAndTranslation(KELNA::SE3(xi)), out.se3);
  Eigen::Matrix4f M = Eigen::Matrix4f::Zero();
  M.topLeftCorner<3, 3>() = off_skew(xi);
  M.topRightCorner<3, 1>() = xi.tail<3>();
  M.row(3) << 1.0f, 2.0f, 3.0f, 4.0f;
  KELNA::SE3 pose(xi1);
  pose.exp(M);
  put(rotationAndTranslation(pose), out.se3_exp);
  put(pose.inverse().t(), out.se3_inverse_t);
  KELNA::SE3 pose_left(xi1), pose_right(xi1);
  pose_left.update(xi);
  pose_right.updateRhs(xi);
  put(pose_left.T(), out.se3_update);
  put(pose_right.T(), out.se3_updateRhs);
  return out;
}

/// Case c with every output computed by the library.
inline SphereBitsCase librarySphereBits(const SphereBitsCase& c) {
  SphereBitsCase out = c;
  KELNA::S2 sphere(c.length, c.direction[0], c.direction[1], c.direction[2]);
  put(sphere.vec, out.vec);
  Eigen::Matrix<float, 3, 2> B;
  sphere.S2_Bx(B);
  put(B, out.basis);
  sphere.update(Eigen::Vector2f(c.delta[0], c.delta[1]));
  put(sphere.vec, out.updated);
  return out;
}

}  // namespace kelna_golden
