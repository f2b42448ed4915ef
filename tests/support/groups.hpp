#pragma once

// One traits struct per group, and one for S2 as a manifold, read by the typed suite in
// group_suite.hpp. Each gives
//   Element, Tangent, kDim, kName   the type under test and its tangent (rotation first in twists)
//   kIsGroup                        whether it composes (S2 only has update and boxminus)
//   randomElement, tangentAt,       seeded samples: tangentAt(rng, angle) turns by `angle`;
//   randomTangent                   randomTangent covers every band, every threshold of
//                                   src/precision.hpp that an angle meets (and its float
//                                   neighbours) and the half turn
//   plus, minus                     the library's update and difference (groups: updateRhs and
//                                   rminus), minus with the Jacobian the suite checks
//   ...D                            references in double, written independently of the library
//   Operations                      its table in operations.hpp (OperationsOf<Element>::table),
//                                   which the allocation, thread, trap and fuzz drivers run
// and, for a group, its Exp, Log, Adj, Jacobians, action, composition, inverse and between.
// A new group is one more struct here, its table in operations.hpp and one instantiation.

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../near.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"
#include "sources.hpp"

namespace kelna_support {
// The table of a group's operations (operations.hpp), named here without compiling it.
template <typename Element>
struct OperationsOf;
}  // namespace kelna_support

namespace kelna_groups {

using Eigen::Matrix3d;
using Eigen::Matrix3f;
using Eigen::Matrix4d;
using Eigen::Vector2d;
using Eigen::Vector2f;
using Eigen::Vector3d;
using Eigen::Vector3f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using kelna_test::kPi;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
namespace precision = KELNA::detail;

// The float below, at and above a bound.
inline void add_neighbours(std::vector<float>& out, double bound) {
  const float f = static_cast<float>(bound);
  out.push_back(std::nextafter(f, 0.0f));
  out.push_back(f);
  out.push_back(std::nextafter(f, std::numeric_limits<float>::infinity()));
}

// Every bound at which an operation changes case (the rotation angles of the exponentials,
// Jacobians and logarithms among them), and the half turn, each with its float neighbours.
inline const std::vector<float>& threshold_angles() {
  static const std::vector<float> angles = [] {
    std::vector<float> out;
    double bounds[kelna_support::SpecialValues::kBoundCount];
    kelna_support::SpecialValues::bounds(bounds);
    for (const double bound : bounds) add_neighbours(out, bound);
    add_neighbours(out, kPi);
    return out;
  }();
  return angles;
}

// Angles log-uniform in [lo, hi]; with from_pi, pi minus such an angle.
struct Band {
  const char* name;
  double lo, hi;
  bool from_pi;
};
inline constexpr Band kBands[] = {{"1e-7..1e-6", 1e-7, 1e-6, false},       {"1e-6..1e-4", 1e-6, 1e-4, false},
                                  {"1e-4..1e-2", 1e-4, 1e-2, false},       {"1e-2..1", 1e-2, 1.0, false},
                                  {"1..pi-1e-3", 1.0, kPi - 1e-3, false},  {"pi-1e-3..pi-1e-6", 1e-6, 1e-3, true}};

inline float sample_angle(std::mt19937& rng, const Band& band) {
  std::uniform_real_distribution<double> u(std::log(band.lo), std::log(band.hi));
  const double x = std::exp(u(rng));
  return static_cast<float>(band.from_pi ? kPi - x : x);
}

// An angle for randomTangent: uniform in [0, pi), log-uniform from 1e-7 to 0.1, within 1e-6 to
// 0.1 of pi, or at a threshold, a quarter each.
inline float random_angle(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: return static_cast<float>(kPi * u(rng));
    case 1: return static_cast<float>(std::pow(10.0, -7.0 + 6.0 * u(rng)));
    case 2: return static_cast<float>(kPi - std::pow(10.0, -6.0 + 5.0 * u(rng)));
    default: {
      const std::vector<float>& t = threshold_angles();
      return t[std::uniform_int_distribution<std::size_t>(0, t.size() - 1)(rng)];
    }
  }
}

// vee of the skew part of a 3x3 matrix, or of the twist matrix [skew rho; 0 0 0 0].
inline Vector3d vee_skew(const Matrix3d& M) {
  return 0.5 * Vector3d(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));
}

// The logarithm in double of a rotation built in double, away from pi: the angle atan2(sin t,
// cos t) from the skew part (sin t times the axis) and the trace, the axis from the skew part.
inline Vector3d rotation_log(const Matrix3d& R) {
  const Vector3d s = vee_skew(R);
  const double sin_t = s.norm(), cos_t = 0.5 * (R.trace() - 1.0);
  return sin_t > 0.0 ? Vector3d(std::atan2(sin_t, cos_t) / sin_t * s) : s;
}

// The other rotation vector of the same rotation, for angles near pi: the same axis turned the
// other way, by 2 pi - angle.
inline Vector3d other_rotation_vector(const Vector3d& w) {
  const double t = w.norm();
  return t > 0.0 ? Vector3d(w * (1.0 - 2.0 * kPi / t)) : w;
}

// The library's maps of a group, each under the name the suite calls it by.
template <typename E, typename Tangent, typename Jacobian, typename ActJacobian>
struct GroupMaps {
  static E Exp(const Tangent& x) { return E::Exp(x); }
  static Tangent Log(const E& g) { return E::Log(g); }
  // log_vee, from the float trace: coarse near the identity and the half turn.
  static Tangent coarseLog(const E& g) { return g.log_vee(); }
  static Jacobian Jr(const Tangent& x) { return E::Jr(x); }
  static Jacobian Jl(const Tangent& x) { return E::Jl(x); }
  static Jacobian Jr_inv(const Tangent& x) { return E::Jr_inv(x); }
  static Jacobian Jl_inv(const Tangent& x) { return E::Jl_inv(x); }
  static Tangent rminus(const E& a, const E& b, Jacobian* J_a, Jacobian* J_b) { return E::rminus(a, b, J_a, J_b); }
  static Tangent lminus(const E& a, const E& b, Jacobian* J_a, Jacobian* J_b) { return E::lminus(a, b, J_a, J_b); }
  static E interpolate(const E& a, const E& b, float s) { return E::interpolate(a, b, s); }
  static Vector3f act(const E& g, const Vector3f& p, ActJacobian* J_g, Matrix3f* J_p) { return g.act(p, J_g, J_p); }
  static Vector3f actOperator(const E& g, const Vector3f& p) { return g * p; }
  static E compose(const E& a, const E& b, Jacobian* J_a, Jacobian* J_b) { return E::compose(a, b, J_a, J_b); }
  static E inverse(const E& g, Jacobian* J) { return g.inverse(J); }
  static E between(const E& a, const E& b, Jacobian* J_a, Jacobian* J_b) { return E::between(a, b, J_a, J_b); }
  static E identity() { return E::Identity(); }
};

struct SO3Group : GroupMaps<SO3, Vector3f, Matrix3f, Matrix3f> {
  static constexpr const char* kName = "SO3";
  static constexpr bool kIsGroup = true;
  static constexpr int kDim = 3;
  using Element = SO3;
  using Tangent = Vector3f;
  using Jacobian = Matrix3f;
  using MatrixD = Matrix3d;
  using TangentD = Vector3d;
  using ActJacobian = Matrix3f;
  // The group laws hold to this on the group's matrices.
  static constexpr double kTol = 1e-6;
  static constexpr double kCoarseLogTranslationFactor = 1.0;
  // SO3::Log is within 3.7e-7 rad of double, Exp's rounding adds as much again.
  static constexpr double kLogTol = 1e-6;

  static SO3 randomElement(std::mt19937& rng) { return kelna_test::randomRotation(rng); }
  static Tangent tangentAt(std::mt19937& rng, float angle) { return angle * kelna_test::randomAxis(rng); }
  static Tangent randomTangent(std::mt19937& rng) { return tangentAt(rng, random_angle(rng)); }

  // The group adjoint of a rotation is R itself (SO3::adjoint() returns R^T, as documented).
  static Matrix3f Adj(const SO3& g) { return g.R(); }
  // The size of the largest entry of a Jacobian of the group operations at g.
  static double scale(const SO3&) { return 1.0; }
  static Matrix3f stored(const SO3& g) { return g.R(); }

  static MatrixD matrix(const SO3& g) { return g.R().cast<double>(); }
  static MatrixD expD(const TangentD& w) { return kelna_test::rodrigues(w); }
  static MatrixD inverseD(const MatrixD& R) { return R.transpose(); }
  static TangentD vee(const MatrixD& M) { return vee_skew(M); }
  static TangentD logD(const MatrixD& R) { return rotation_log(R); }
  static TangentD otherLogD(const TangentD& w) { return other_rotation_vector(w); }
  static Vector3d actD(const MatrixD& R, const Vector3d& p) { return R * p; }

  using Operations = kelna_support::OperationsOf<SO3>;
};

struct SE3Group : GroupMaps<SE3, Vector6f, Matrix6f, Eigen::Matrix<float, 3, 6>> {
  static constexpr const char* kName = "SE3";
  static constexpr bool kIsGroup = true;
  static constexpr int kDim = 6;
  using Element = SE3;
  using Tangent = Vector6f;
  using Jacobian = Matrix6f;
  using MatrixD = Matrix4d;
  using TangentD = Vector6d;
  using ActJacobian = Eigen::Matrix<float, 3, 6>;
  // Translations reach |t| ~ 6: a few float ulps of that.
  static constexpr double kTol = 1e-5;
  // u = V^-1 t carries the rotation's error, scaled by |rho| (at most ~3.5), and V^-1 is up to
  // ~2 in size: SE3::Log's u is within 3.2e-7 max(1, |t|) of double.
  static constexpr double kLogTol = 4e-6;

  static SE3 randomElement(std::mt19937& rng) { return kelna_test::randomPose(rng); }
  // Translational part uniform in [-2, 2]^3: entries of the coupling block stay of order 1.
  static Tangent tangentAt(std::mt19937& rng, float angle) { return kelna_test::randomTwist(rng, angle); }
  static Tangent randomTangent(std::mt19937& rng) { return tangentAt(rng, random_angle(rng)); }

  // V^-1 carries the rotation's error into the translation, scaled by |rho| (at most ~3.5).
  static constexpr double kCoarseLogTranslationFactor = 4.0;
  static Matrix6f Adj(const SE3& g) { return g.adjoint(); }
  // The adjoint's coupling block hat(t) R grows with the translation.
  static double scale(const SE3& g) { return std::max(1.0, static_cast<double>(g.t().norm())); }
  static Eigen::Matrix4f stored(const SE3& g) { return g.T(); }

  static MatrixD matrix(const SE3& g) { return g.T().cast<double>(); }
  static MatrixD expD(const TangentD& xi) { return kelna_test::twistExp(xi); }
  static MatrixD inverseD(const MatrixD& T) {
    MatrixD inv = MatrixD::Identity();
    inv.topLeftCorner<3, 3>() = T.topLeftCorner<3, 3>().transpose();
    inv.topRightCorner<3, 1>() = -(inv.topLeftCorner<3, 3>() * T.topRightCorner<3, 1>());
    return inv;
  }
  static TangentD vee(const MatrixD& M) {
    TangentD xi;
    xi << vee_skew(M.topLeftCorner<3, 3>()), M.topRightCorner<3, 1>();
    return xi;
  }
  // u = V^-1 t with near.hpp's V, the inverse of what twistExp applies.
  static TangentD logD(const MatrixD& T) {
    const Vector3d w = rotation_log(T.topLeftCorner<3, 3>());
    TangentD xi;
    xi << w, kelna_test::twistV(w).inverse() * T.topRightCorner<3, 1>();
    return xi;
  }
  // The twist of the same pose with the other rotation vector: the same translation t = V u.
  static TangentD otherLogD(const TangentD& xi) {
    const Vector3d w = xi.head<3>(), w_other = other_rotation_vector(w);
    TangentD other;
    other << w_other, kelna_test::twistV(w_other).inverse() * (kelna_test::twistV(w) * xi.tail<3>());
    return other;
  }
  static Vector3d actD(const MatrixD& T, const Vector3d& p) {
    return T.topLeftCorner<3, 3>() * p + T.topRightCorner<3, 1>();
  }

  using Operations = kelna_support::OperationsOf<SE3>;
};

// S2 as a manifold: points of any length on a sphere, moved by update() along two tangent
// directions and compared by boxminus(), whose Jacobian is with respect to the point's vector.
struct S2Manifold {
  static constexpr const char* kName = "S2";
  static constexpr bool kIsGroup = false;
  static constexpr int kDim = 2;
  using Element = S2;
  using Tangent = Vector2f;

  // Lengths in [0.5, 2]; a quarter of the directions have |u0| at the reference-axis switch.
  static S2 randomElement(std::mt19937& rng) {
    std::uniform_real_distribution<float> length(0.5f, 2.0f);
    Vector3f u = kelna_test::randomAxis(rng);
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
      std::vector<float> switches;
      add_neighbours(switches, precision::kReferenceAxisSwitch);
      const float u0 = switches[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
      const Eigen::Vector2f rest = Eigen::Vector2f(u(1), u(2)).normalized() * std::sqrt(1.0f - u0 * u0);
      u = Vector3f(u(0) < 0.0f ? -u0 : u0, rest(0), rest(1));
    }
    return S2(length(rng), u);
  }
  static Tangent tangentAt(std::mt19937& rng, float angle) {
    std::uniform_real_distribution<float> phase(0.0f, 2.0f * static_cast<float>(kPi));
    const float p = phase(rng);
    return angle * Vector2f(std::cos(p), std::sin(p));
  }
  // As the groups' angles, and the increments at S2_Mx's small-increment bound.
  static Tangent randomTangent(std::mt19937& rng) {
    if (std::uniform_int_distribution<int>(0, 4)(rng) > 0) return tangentAt(rng, random_angle(rng));
    std::vector<float> bounds;
    add_neighbours(bounds, precision::kMxSmallIncrement);
    return tangentAt(rng, bounds[std::uniform_int_distribution<std::size_t>(0, 2)(rng)]);
  }

  static S2 plus(const S2& x, const Tangent& delta) {
    S2 moved = x;
    moved.update(delta);
    return moved;
  }
  static Tangent minus(const S2& y, const S2& x, Eigen::Matrix<float, 2, 3>* J) { return y.boxminus(x, J); }
  static Eigen::Matrix<float, 3, 2> basis(const S2& x) {
    S2 copy = x;
    Eigen::Matrix<float, 3, 2> B;
    copy.S2_Bx(B);
    return B;
  }
  // delta from other's unit direction u to the direction of x in the basis B, in double, through
  // the half-angle form t = 2 atan2(|v - u|, |v + u|) of the angle.
  static Vector2d minusD(const Vector3d& x, const Vector3d& u, const Eigen::Matrix<double, 3, 2>& B) {
    const Vector3d v = x.normalized();
    const Vector3d axis = u.cross(v).normalized();
    const double t = 2.0 * std::atan2((v - u).norm(), (v + u).norm());
    return B.transpose() * (t * axis);
  }

  using Operations = kelna_support::OperationsOf<S2>;
};

}  // namespace kelna_groups
