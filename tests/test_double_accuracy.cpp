// Accuracy of SO3d and SE3d against the long-double reference of support/long_double_reference.hpp
// over log-uniform bands of rotation angles from 1e-12 rad to pi - 1e-12, 10^4 samples per band,
// random axes and translations of 1e-3 to 1e3: the exponentials, the logarithms, the Jacobians,
// the differences and their Jacobians, and the re-orthonormalisation. Each test prints the worst
// error of every quantity in every band, one line each (errors also in units of 2^-52, an ulp of
// 1); the LongDoubleReference tests check the reference itself against second formulas.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "kelna/se3d.hpp"
#include "kelna/so3d.hpp"
#include "support/long_double_reference.hpp"

namespace {

namespace ref = kelna_reference;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using KELNA::SE3d;
using KELNA::SO3d;
using ref::Real;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
using Vector6d = Eigen::Matrix<double, 6, 1>;

// One ulp of 1 in double, 2^-52.
constexpr double kUlp = std::numeric_limits<double>::epsilon();
constexpr int kPerBand = 10000;

// Rotation angles log-uniform in [lo, hi], or pi minus such an angle.
struct Band {
  const char* name;
  double lo, hi;
  bool below_pi;
  // Where the logarithm's error is relative (below 1e-3 rad) rather than absolute.
  bool relative() const { return !below_pi && hi <= 1e-3; }
};
const Band kBands[] = {
    {"[1e-12, 1e-9]", 1e-12, 1e-9, false}, {"[1e-9, 1e-6]", 1e-9, 1e-6, false},
    {"[1e-6, 1e-3]", 1e-6, 1e-3, false},   {"[1e-3, 0.1]", 1e-3, 0.1, false},
    {"[0.1, 1]", 0.1, 1.0, false},         {"[1, 3]", 1.0, 3.0, false},
    {"[3, pi - 1e-6]", 3.0, 3.141591653589793, false}, {"pi - [1e-12, 1e-6]", 1e-12, 1e-6, true},
};

// Seeded samples in long double, drawn one component after the other (never as several
// arguments of one call, whose order C++ leaves open) so that every compiler draws the same.
class Sampler {
 public:
  explicit Sampler(unsigned seed) : rng_(seed) {}

  Real logUniform(double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(static_cast<Real>(u(rng_)));
  }
  Real angle(const Band& band) {
    const Real x = logUniform(band.lo, band.hi);
    return band.below_pi ? ref::kPi - x : x;
  }
  Real gaussian() { return std::normal_distribution<double>(0.0, 1.0)(rng_); }
  ref::Vector3 direction() {
    ref::Vector3 v;
    for (int k = 0; k < 3; ++k) v(k) = gaussian();
    return v / v.norm();
  }
  ref::Vector3 rotationVector(const Band& band) {
    const ref::Vector3 axis = direction();
    return angle(band) * axis;
  }
  // Uniform over the group's angles, for the second operand of the differences.
  ref::Vector3 anyRotationVector() {
    std::uniform_real_distribution<double> u(0.0, 3.14159);
    const ref::Vector3 axis = direction();
    return static_cast<Real>(u(rng_)) * axis;
  }
  // Magnitude log-uniform in [1e-3, 1e3].
  ref::Vector3 translation() {
    const Real length = logUniform(1e-3, 1e3);
    return length * direction();
  }

 private:
  std::mt19937_64 rng_;
};

Vector3d rounded(const ref::Vector3& v) { return v.cast<double>(); }
Matrix3d rounded(const ref::Matrix3& M) { return M.cast<double>(); }
Vector6d twist(const Vector3d& w, const Vector3d& rho) {
  Vector6d xi;
  xi << w, rho;
  return xi;
}

// Largest |a - b| over the elements, in long double; NaN as soon as a holds one.
template <typename A, typename B>
Real maxError(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
  Real worst = 0;
  for (Eigen::Index c = 0; c < a.cols(); ++c) {
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      const Real d = std::abs(static_cast<Real>(a(r, c)) - static_cast<Real>(b(r, c)));
      if (std::isnan(d)) return d;
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// |w - w_ref|, relative to |w_ref| in the bands where the logarithm's bound is relative.
Real vectorError(const Vector3d& w, const ref::Vector3& w_ref, const Band& band) {
  const Real error = (ref::widen(w) - w_ref).norm();
  return band.relative() ? error / w_ref.norm() : error;
}

// A 6x6 Jacobian block by block: the rotation blocks as they are, the coupling block (which
// grows with the translation) per unit of max(1, scale).
Real blockError(const Matrix6d& J, const ref::Matrix6& J_ref, Real scale) {
  const Real lower = maxError(J.bottomLeftCorner<3, 3>(), J_ref.bottomLeftCorner<3, 3>()) / std::max<Real>(1, scale);
  return std::max({maxError(J.topLeftCorner<3, 3>(), J_ref.topLeftCorner<3, 3>()),
                   maxError(J.topRightCorner<3, 3>(), J_ref.topRightCorner<3, 3>()),
                   maxError(J.bottomRightCorner<3, 3>(), J_ref.bottomRightCorner<3, 3>()), lower});
}

template <typename Derived>
std::string text(const Eigen::MatrixBase<Derived>& M) {
  std::ostringstream out;
  out.precision(17);
  out << M.transpose().format(Eigen::IOFormat(Eigen::FullPrecision, Eigen::DontAlignCols, " ", "; ", "", "", "(", ")"));
  return out.str();
}

// The worst error of one quantity over a band, and the input that gave it (described only when
// it is the new worst).
class Worst {
 public:
  Worst(const char* quantity, double bound) : quantity_(quantity), bound_(bound) {}

  template <typename Describe>
  void add(Real error, Describe describe) {
    const double e = static_cast<double>(error);
    if (std::isnan(error_)) return;
    if (std::isnan(e) || e > error_) {
      error_ = e;
      input_ = describe();
    }
  }

  // One line per band and quantity, then the bound.
  void report(const char* band) const {
    std::printf("%-36s %-30s worst %.2e = %5.2f x 2^-52  (bound %.1e)\n", quantity_, band, error_, error_ / kUlp,
                bound_);
    EXPECT_LE(error_, bound_) << quantity_ << " in " << band << ", input " << input_;
  }

 private:
  const char* quantity_;
  double bound_;
  double error_ = 0.0;
  std::string input_;
};

// ---------------------------------------------------------------------------------------------
// The reference itself

// Every coefficient's series and closed form agree where both are accurate, across the switch at
// kSeriesBelow, each weighted by the power of the angle its matrix term carries.
TEST(LongDoubleReference, SeriesMatchClosedFormsAcrossTheSwitch) {
  Sampler sample(1);
  const char* names[] = {"sin t / t", "(1 - cos t) / t^2", "(t - sin t) / t^3", "Jl^-1 coefficient", "quartic", "quintic"};
  const int powers[] = {1, 2, 1, 2, 2, 3};
  Real worst[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10000; ++i) {
    const Real t = sample.logUniform(0.25, 2.0);
    const ref::Coefficients s = ref::seriesCoefficients(t), c = ref::closedCoefficients(t);
    const Real series[] = {s.sin_t, s.cos_t, s.t_sin, s.inverse, s.quartic, s.quintic};
    const Real closed[] = {c.sin_t, c.cos_t, c.t_sin, c.inverse, c.quartic, c.quintic};
    for (int k = 0; k < 6; ++k) worst[k] = std::max(worst[k], std::abs(series[k] - closed[k]) * std::pow(t, powers[k]));
  }
  for (int k = 0; k < 6; ++k) {
    std::printf("reference %-20s series - closed form on [0.25, 2]: %.2Le\n", names[k], worst[k]);
    EXPECT_LE(worst[k], 1e-18L) << names[k];
  }
}

// The closed forms against the matrix power series exp(X) = sum X^k / k! and
// Jl = sum ad^k / (k+1)!, the inverses through their products with the series, and the
// logarithms through the round trip log(exp(w)) without rounding; 500 samples per band.
TEST(LongDoubleReference, MatchesTheMatrixSeries) {
  Sampler sample(2);
  for (const Band& band : kBands) {
    Real exp_error = 0, jacobian_error = 0, inverse_error = 0, log_error = 0;
    for (int i = 0; i < 500; ++i) {
      const ref::Vector3 w = sample.rotationVector(band), rho = sample.translation();
      ref::Vector6 xi;
      xi << w, rho;
      const Real scale = std::max<Real>(1, rho.norm());
      const ref::Matrix4 T = ref::expSeries<4>(ref::twistMatrix(xi));
      exp_error = std::max({exp_error, maxError(ref::expRotation(w), ref::expSeries<3>(ref::hat(w))),
                            maxError(ref::expPose(xi).topLeftCorner<3, 3>(), T.topLeftCorner<3, 3>()),
                            maxError(ref::expPose(xi).topRightCorner<3, 1>(), T.topRightCorner<3, 1>()) / scale});
      const ref::Matrix6 ad = ref::adTwist(xi), Jl = ref::jacobianSeries<6>(ad), Jr = ref::jacobianSeries<6>(-ad);
      const ref::Matrix6 I = ref::Matrix6::Identity();
      const ref::Matrix3 W = ref::hat(w);
      jacobian_error = std::max(
          {jacobian_error, maxError(ref::leftJacobian(w), ref::jacobianSeries<3>(W)),
           maxError(ref::rightJacobian(w), ref::jacobianSeries<3>(-W)),
           maxError(ref::leftJacobian(xi), Jl) / scale, maxError(ref::rightJacobian(xi), Jr) / scale});
      inverse_error = std::max({inverse_error, maxError(ref::leftJacobianInverse(xi) * Jl, I) / scale,
                                maxError(ref::rightJacobianInverse(xi) * Jr, I) / scale,
                                maxError(ref::leftJacobianInverse(w) * ref::jacobianSeries<3>(W), ref::Matrix3::Identity()),
                                maxError(ref::rightJacobianInverse(w) * ref::jacobianSeries<3>(-W), ref::Matrix3::Identity())});
      const ref::Vector6 back = ref::logPose(T.topLeftCorner<3, 3>(), T.topRightCorner<3, 1>());
      const Real w_error = (back.head<3>() - w).norm() / (band.relative() ? w.norm() : Real(1));
      log_error = std::max({log_error, w_error, (back.tail<3>() - rho).norm() / scale});
    }
    std::printf("reference vs matrix series %-20s exp %.2Le  Jl, Jr %.2Le  inverses %.2Le  log(exp) %.2Le\n", band.name,
                exp_error, jacobian_error, inverse_error, log_error);
    EXPECT_LE(exp_error, 1e-18L) << band.name;
    EXPECT_LE(jacobian_error, 1e-18L) << band.name;
    EXPECT_LE(inverse_error, 1e-18L) << band.name;
    EXPECT_LE(log_error, 1e-18L) << band.name;
  }
}

// The projection of the logarithm's reference: for rotations rounded to double, drifted or
// scaled, an orthonormal Q with Q^T M symmetric (positive definite: M's polar factor).
TEST(LongDoubleReference, NearestRotationIsThePolarFactor) {
  Sampler sample(12);
  Real orthonormal = 0, symmetric = 0;
  for (const Band& band : kBands) {
    for (int i = 0; i < 500; ++i) {
      ref::Matrix3 M = ref::widen(rounded(ref::expRotation(sample.rotationVector(band))));
      if (i % 2 == 1) {
        for (int k = 0; k < 9; ++k) M(k) += 1e-3L * sample.gaussian();
        M *= sample.logUniform(1e-3, 1e3);
      }
      const ref::Matrix3 Q = ref::nearestRotation(M), S = Q.transpose() * M;
      orthonormal = std::max(orthonormal, maxError(Q.transpose() * Q, ref::Matrix3::Identity()));
      symmetric = std::max(symmetric, maxError(S, S.transpose()) / M.norm());
    }
  }
  std::printf("reference nearest rotation: |Q^T Q - I| %.2Le, |Q^T M - M^T Q| / |M| %.2Le\n", orthonormal, symmetric);
  EXPECT_LE(orthonormal, 1e-18L);
  EXPECT_LE(symmetric, 1e-18L);
}

// ---------------------------------------------------------------------------------------------
// Exponentials: every element within 4 ulp of 1 of the reference, translations within 4 ulp of
// max(1, |t|).

TEST(SO3dAccuracy, Exponentials) {
  Sampler sample(3);
  for (const Band& band : kBands) {
    Worst exp("SO3d::Exp", 4 * kUlp), constructor("SO3d(w)", 4 * kUlp), exp_in_place("SO3d::exp(hat(w))", 4 * kUlp),
        exp_dt("SO3d::Exp(w, dt)", 4 * kUlp), exp_m3("SO3d::Exp_m3(w, dt)", 4 * kUlp);
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w = rounded(sample.rotationVector(band));
      const ref::Matrix3 R = ref::expRotation(ref::widen(w));
      const auto input = [&] { return text(w); };
      exp.add(maxError(SO3d::Exp(w).R(), R), input);
      constructor.add(maxError(SO3d(w).R(), R), input);
      SO3d in_place = SO3d::Identity();
      in_place.exp(SO3d::hat(w));
      exp_in_place.add(maxError(in_place.R(), R), input);
      // A time step that scales w by an inexact factor: the rotation is that of the rounded w * dt.
      const double dt = static_cast<double>(sample.logUniform(0.1, 10.0));
      const Vector3d w_step = w / dt;
      const ref::Matrix3 R_step = ref::expRotation(ref::widen(Vector3d(w_step * dt)));
      const auto step_input = [&] { return text(w_step) + " dt " + std::to_string(dt); };
      exp_dt.add(maxError(SO3d::Exp(w_step, dt).R(), R_step), step_input);
      exp_m3.add(maxError(SO3d::Exp_m3(w_step, dt), R_step), step_input);
    }
    for (const Worst* w : {&exp, &constructor, &exp_in_place, &exp_dt, &exp_m3}) w->report(band.name);
  }
}

TEST(SE3dAccuracy, Exponentials) {
  Sampler sample(4);
  for (const Band& band : kBands) {
    Worst rotation("SE3d::Exp rotation", 4 * kUlp), translation("SE3d::Exp translation / max(1,|t|)", 4 * kUlp),
        in_place("SE3d::exp(M) rotation", 4 * kUlp), in_place_t("SE3d::exp(M) translation / max(1,|t|)", 4 * kUlp);
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w = rounded(sample.rotationVector(band));
      const Vector6d xi = twist(w, rounded(sample.translation()));
      const ref::Matrix4 T = ref::expPose(ref::widen(xi));
      const Real scale = std::max<Real>(1, T.topRightCorner<3, 1>().norm());
      const auto input = [&] { return text(xi); };
      const SE3d pose = SE3d::Exp(xi);
      rotation.add(maxError(pose.R(), T.topLeftCorner<3, 3>()), input);
      translation.add(maxError(pose.t(), T.topRightCorner<3, 1>()) / scale, input);
      Matrix4d M = Matrix4d::Zero();
      M.topLeftCorner<3, 3>() = SO3d::hat(w);
      M.topRightCorner<3, 1>() = xi.tail<3>();
      SE3d other = SE3d::Identity();
      other.exp(M);
      in_place.add(maxError(other.R(), T.topLeftCorner<3, 3>()), input);
      in_place_t.add(maxError(other.t(), T.topRightCorner<3, 1>()) / scale, input);
    }
    for (const Worst* w : {&rotation, &translation, &in_place, &in_place_t}) w->report(band.name);
  }
}

// ---------------------------------------------------------------------------------------------
// Logarithms of rotations rounded to double: relative error 1e-15 below 1e-3 rad, absolute
// 2e-15 rad above, |w| <= pi; SE3d's translational part within 2e-15 max(1, |t|).

TEST(SO3dAccuracy, Logarithms) {
  Sampler sample(5);
  for (const Band& band : kBands) {
    const double bound = band.relative() ? 1e-15 : 2e-15;
    Worst log(band.relative() ? "SO3d::Log (relative)" : "SO3d::Log", bound),
        log_vee(band.relative() ? "SO3d::log_vee (relative)" : "SO3d::log_vee", bound),
        log_matrix(band.relative() ? "SO3d::log (relative)" : "SO3d::log", bound),
        angle(band.relative() ? "SO3d::distance (relative)" : "SO3d::distance", bound), beyond_pi("SO3d::Log |w| - pi", 0.0);
    for (int i = 0; i < kPerBand; ++i) {
      const SO3d R(rounded(ref::expRotation(sample.rotationVector(band))));
      const ref::Vector3 w_ref = ref::logRotation(ref::widen(R.R()));
      const auto input = [&] { return text(R.R()); };
      const Vector3d w = SO3d::Log(R);
      log.add(vectorError(w, w_ref, band), input);
      log_vee.add(vectorError(R.log_vee(), w_ref, band), input);
      double theta = -1.0;
      log_matrix.add(vectorError(SO3d::vee(R.log(&theta)), w_ref, band), input);
      const Real angle_error = std::abs(theta - w_ref.norm());
      const Real distance_error = std::abs(R.distance(SO3d::Identity()) - w_ref.norm());
      angle.add(std::max(angle_error, distance_error) / (band.relative() ? w_ref.norm() : Real(1)), input);
      beyond_pi.add(std::max<Real>(0, ref::widen(w).norm() - ref::kPi), input);
    }
    for (const Worst* w : {&log, &log_vee, &log_matrix, &angle, &beyond_pi}) w->report(band.name);
  }
}

TEST(SE3dAccuracy, Logarithms) {
  Sampler sample(6);
  for (const Band& band : kBands) {
    const double bound = band.relative() ? 1e-15 : 2e-15;
    const bool relative = band.relative();
    Worst log(relative ? "SE3d::Log w (relative)" : "SE3d::Log w", bound), log_u("SE3d::Log u / max(1,|t|)", 2e-15),
        log_vee(relative ? "SE3d::log_vee w (relative)" : "SE3d::log_vee w", bound),
        log_vee_u("SE3d::log_vee u / max(1,|t|)", 2e-15),
        log_matrix(relative ? "SE3d::log w (relative)" : "SE3d::log w", bound),
        log_matrix_u("SE3d::log u / max(1,|t|)", 2e-15), beyond_pi("SE3d::Log |w| - pi", 0.0);
    for (int i = 0; i < kPerBand; ++i) {
      const Matrix3d R = rounded(ref::expRotation(sample.rotationVector(band)));
      const Vector3d t = rounded(sample.translation());
      const SE3d pose(R, t);
      const ref::Vector6 xi_ref = ref::logPose(ref::widen(R), ref::widen(t));
      const ref::Vector3 w_ref = xi_ref.head<3>(), u_ref = xi_ref.tail<3>();
      const Real scale = std::max<Real>(1, ref::widen(t).norm());
      const auto input = [&] { return "R " + text(R) + " t " + text(t); };
      const auto measure = [&](const Vector6d& xi, Worst& w, Worst& u) {
        w.add(vectorError(xi.head<3>(), w_ref, band), input);
        u.add((ref::widen(Vector3d(xi.tail<3>())) - u_ref).norm() / scale, input);
      };
      const Vector6d xi = SE3d::Log(pose);
      measure(xi, log, log_u);
      measure(pose.log_vee(), log_vee, log_vee_u);
      const Matrix4d L = pose.log();
      measure(twist(SO3d::vee(L.topLeftCorner<3, 3>()), L.topRightCorner<3, 1>()), log_matrix, log_matrix_u);
      beyond_pi.add(std::max<Real>(0, ref::widen(Vector3d(xi.head<3>())).norm() - ref::kPi), input);
    }
    for (const Worst* w : {&log, &log_u, &log_vee, &log_vee_u, &log_matrix, &log_matrix_u, &beyond_pi}) w->report(band.name);
  }
}

// ---------------------------------------------------------------------------------------------
// Jacobians within 2e-15 of the reference in every band (SE3d's coupling blocks per unit of
// max(1, |rho|)).

TEST(SO3dAccuracy, Jacobians) {
  Sampler sample(7);
  for (const Band& band : kBands) {
    Worst jr("SO3d::Jr", 2e-15), jl("SO3d::Jl", 2e-15), jr_inv("SO3d::Jr_inv", 2e-15), jl_inv("SO3d::Jl_inv", 2e-15);
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d w = rounded(sample.rotationVector(band));
      const ref::Vector3 w_ref = ref::widen(w);
      const auto input = [&] { return text(w); };
      jr.add(maxError(SO3d::Jr(w), ref::rightJacobian(w_ref)), input);
      jl.add(maxError(SO3d::Jl(w), ref::leftJacobian(w_ref)), input);
      jr_inv.add(maxError(SO3d::Jr_inv(w), ref::rightJacobianInverse(w_ref)), input);
      jl_inv.add(maxError(SO3d::Jl_inv(w), ref::leftJacobianInverse(w_ref)), input);
    }
    for (const Worst* w : {&jr, &jl, &jr_inv, &jl_inv}) w->report(band.name);
  }
}

TEST(SE3dAccuracy, Jacobians) {
  Sampler sample(8);
  for (const Band& band : kBands) {
    Worst jr("SE3d::Jr", 2e-15), jl("SE3d::Jl", 2e-15), jr_inv("SE3d::Jr_inv", 2e-15), jl_inv("SE3d::Jl_inv", 2e-15);
    for (int i = 0; i < kPerBand; ++i) {
      const Vector3d rho = rounded(sample.translation());
      const Vector6d xi = twist(rounded(sample.rotationVector(band)), rho);
      const ref::Vector6 xi_ref = ref::widen(xi);
      const Real scale = ref::widen(rho).norm();
      const auto input = [&] { return text(xi); };
      jr.add(blockError(SE3d::Jr(xi), ref::rightJacobian(xi_ref), scale), input);
      jl.add(blockError(SE3d::Jl(xi), ref::leftJacobian(xi_ref), scale), input);
      jr_inv.add(blockError(SE3d::Jr_inv(xi), ref::rightJacobianInverse(xi_ref), scale), input);
      jl_inv.add(blockError(SE3d::Jl_inv(xi), ref::leftJacobianInverse(xi_ref), scale), input);
    }
    for (const Worst* w : {&jr, &jl, &jr_inv, &jl_inv}) w->report(band.name);
  }
}

// ---------------------------------------------------------------------------------------------
// rminus and lminus: the band is the angle of the difference, the second operand any rotation or
// pose. The difference is formed in double (b^-1 * a), so its error is absolute in every band, and
// for poses per unit of the translations it is formed from.

TEST(SO3dAccuracy, DifferencesAndTheirJacobians) {
  Sampler sample(9);
  for (const Band& band : kBands) {
    Worst r_tau("SO3d::rminus tau", 2e-15), r_ja("SO3d::rminus J_a", 2e-15), r_jb("SO3d::rminus J_b", 2e-15),
        l_tau("SO3d::lminus tau", 2e-15), l_ja("SO3d::lminus J_a", 2e-15), l_jb("SO3d::lminus J_b", 2e-15);
    for (int i = 0; i < kPerBand; ++i) {
      const ref::Matrix3 B = ref::expRotation(sample.anyRotationVector()), D = ref::expRotation(sample.rotationVector(band));
      const SO3d b(rounded(B)), a_right(rounded(ref::Matrix3(B * D))), a_left(rounded(ref::Matrix3(D * B)));
      const ref::Matrix3 Rb = ref::widen(b.R());
      Matrix3d J_a, J_b;
      // a = b Exp(tau): tau = Log(b^-1 a), J_a = Jr^-1(tau), J_b = -Jl^-1(tau).
      const ref::Vector3 tau_r = ref::logRotation(Rb.transpose() * ref::widen(a_right.R()));
      const auto right_input = [&] { return "a " + text(a_right.R()) + " b " + text(b.R()); };
      r_tau.add((ref::widen(SO3d::rminus(a_right, b, &J_a, &J_b)) - tau_r).norm(), right_input);
      r_ja.add(maxError(J_a, ref::rightJacobianInverse(tau_r)), right_input);
      r_jb.add(maxError(J_b, ref::Matrix3(-ref::leftJacobianInverse(tau_r))), right_input);
      // a = Exp(tau) b: tau = Log(a b^-1), J_a = Jr^-1(tau) R_b, J_b = -J_a.
      const ref::Vector3 tau_l = ref::logRotation(ref::widen(a_left.R()) * Rb.transpose());
      const ref::Matrix3 J_a_ref = ref::rightJacobianInverse(tau_l) * Rb;
      const auto left_input = [&] { return "a " + text(a_left.R()) + " b " + text(b.R()); };
      l_tau.add((ref::widen(SO3d::lminus(a_left, b, &J_a, &J_b)) - tau_l).norm(), left_input);
      l_ja.add(maxError(J_a, J_a_ref), left_input);
      l_jb.add(maxError(J_b, ref::Matrix3(-J_a_ref)), left_input);
    }
    for (const Worst* w : {&r_tau, &r_ja, &r_jb, &l_tau, &l_ja, &l_jb}) w->report(band.name);
  }
}

TEST(SE3dAccuracy, DifferencesAndTheirJacobians) {
  Sampler sample(10);
  for (const Band& band : kBands) {
    Worst r_tau("SE3d::rminus tau", 2e-15), r_ja("SE3d::rminus J_a", 2e-15), r_jb("SE3d::rminus J_b", 2e-15),
        l_tau("SE3d::lminus tau", 2e-15), l_ja("SE3d::lminus J_a", 2e-15), l_jb("SE3d::lminus J_b", 2e-15);
    for (int i = 0; i < kPerBand; ++i) {
      ref::Vector6 xi_b, xi_d;
      xi_b << sample.anyRotationVector(), sample.translation();
      xi_d << sample.rotationVector(band), sample.translation();
      const ref::Matrix4 B = ref::expPose(xi_b), D = ref::expPose(xi_d);
      const auto pose = [](const ref::Matrix4& T) {
        return SE3d(rounded(ref::Matrix3(T.topLeftCorner<3, 3>())), rounded(ref::Vector3(T.topRightCorner<3, 1>())));
      };
      const SE3d b = pose(B), a_right = pose(B * D), a_left = pose(D * B);
      const ref::Matrix3 Rb = ref::widen(b.R());
      const ref::Vector3 tb = ref::widen(b.t());
      // The translations the difference is formed from in double bound its rounding, and through
      // u the coupling blocks' (and Adj(b) carries hat(t_b)): errors count per unit of the largest.
      const auto scale = [&](const ref::Vector6& tau_ref, const SE3d& a) {
        return std::max({tau_ref.tail<3>().norm(), ref::widen(a.t()).norm(), tb.norm()});
      };
      Matrix6d J_a, J_b;
      // tau = Log(b^-1 a) from b^-1 a = [Rb^T Ra, Rb^T (ta - tb)].
      const ref::Vector6 tau_r =
          ref::logPose(Rb.transpose() * ref::widen(a_right.R()), Rb.transpose() * (ref::widen(a_right.t()) - tb));
      const Real scale_r = scale(tau_r, a_right);
      const auto right_input = [&] { return "a " + text(a_right.T()) + " b " + text(b.T()); };
      const Vector6d tau = SE3d::rminus(a_right, b, &J_a, &J_b);
      r_tau.add(maxError(tau, tau_r) / std::max<Real>(1, scale_r), right_input);
      r_ja.add(blockError(J_a, ref::rightJacobianInverse(tau_r), scale_r), right_input);
      r_jb.add(blockError(J_b, ref::Matrix6(-ref::leftJacobianInverse(tau_r)), scale_r), right_input);
      // tau = Log(a b^-1) from a b^-1 = [Ra Rb^T, ta - Ra Rb^T tb]; J_a = Jr^-1(tau) Adj(b).
      const ref::Matrix3 Ra = ref::widen(a_left.R()), R_rel = Ra * Rb.transpose();
      const ref::Vector6 tau_l = ref::logPose(R_rel, ref::widen(a_left.t()) - R_rel * tb);
      const ref::Matrix6 J_a_ref = ref::rightJacobianInverse(tau_l) * ref::adjoint(Rb, tb);
      const Real scale_l = scale(tau_l, a_left);
      const auto left_input = [&] { return "a " + text(a_left.T()) + " b " + text(b.T()); };
      const Vector6d tau_left = SE3d::lminus(a_left, b, &J_a, &J_b);
      l_tau.add(maxError(tau_left, tau_l) / std::max<Real>(1, scale_l), left_input);
      l_ja.add(blockError(J_a, J_a_ref, scale_l), left_input);
      l_jb.add(blockError(J_b, ref::Matrix6(-J_a_ref), scale_l), left_input);
    }
    for (const Worst* w : {&r_tau, &r_ja, &r_jb, &l_tau, &l_ja, &l_jb}) w->report(band.name);
  }
}

// ---------------------------------------------------------------------------------------------
// normalized(): orthonormal to 4 ulp with determinant +1 for finite inputs of every kind, and,
// where the input is a well-conditioned matrix of positive determinant, its polar factor. With
// E = Q^T Q - I, det(Q)^2 = det(I + E) ~ 1 + trace(E): orthonormality to 4 ulp allows det Q
// within 6 ulp of +1, and any larger distance is an error of its own.

struct InputKind {
  const char* name;
  bool well_conditioned;
  Matrix3d (*make)(Sampler& sample);
};

ref::Matrix3 anyRotation(Sampler& sample) { return ref::expRotation(sample.anyRotationVector()); }
// U diag(s) V^T for random rotations U, V.
Matrix3d withSingularValues(Sampler& sample, Real s0, Real s1, Real s2) {
  const ref::Vector3 s(s0, s1, s2);
  return rounded(ref::Matrix3(anyRotation(sample) * s.asDiagonal() * anyRotation(sample)));
}
Matrix3d noise(Sampler& sample, Real size) {
  Matrix3d E;
  for (int k = 0; k < 9; ++k) E(k) = static_cast<double>(size * sample.gaussian());
  return E;
}

const InputKind kInputKinds[] = {
    {"drifted by 1e-16 .. 1e-2", true,
     [](Sampler& s) { return Matrix3d(rounded(anyRotation(s)) + noise(s, s.logUniform(1e-16, 1e-2))); }},
    {"scaled by 1e-6 .. 1e6", true, [](Sampler& s) { return Matrix3d(static_cast<double>(s.logUniform(1e-6, 1e6)) * rounded(anyRotation(s))); }},
    {"scaled by 1e-300 .. 1e300", true,
     [](Sampler& s) { return Matrix3d(static_cast<double>(s.logUniform(1e-300, 1e300)) * rounded(anyRotation(s))); }},
    {"singular values 1, 1e-3, 1e-9", false, [](Sampler& s) { return withSingularValues(s, 1, 1e-3L, 1e-9L); }},
    {"rank two", false, [](Sampler& s) { return withSingularValues(s, 1, s.logUniform(1e-12, 1), 0); }},
    {"rank one", false, [](Sampler& s) { return withSingularValues(s, s.logUniform(1e-3, 1e3), 0, 0); }},
    {"negative determinant", false, [](Sampler& s) { return withSingularValues(s, 1, 1, -s.logUniform(1e-6, 1)); }},
    {"gaussian entries", false, [](Sampler& s) { return noise(s, 1); }},
    {"zero", false, [](Sampler&) { return Matrix3d(Matrix3d::Zero()); }},
};

TEST(SO3dAccuracy, NormalizedIsOrthonormalWithDeterminantOne) {
  Sampler sample(11);
  for (const InputKind& kind : kInputKinds) {
    Worst orthonormal("SO3d::normalized |Q^T Q - I|", 4 * kUlp), det("SO3d::normalized |det Q - 1|", 6 * kUlp),
        polar("SO3d::normalized - polar factor", 4 * kUlp),
        pose("SE3d::normalized |Q^T Q - I|", 4 * kUlp);
    for (int i = 0; i < kPerBand / 10; ++i) {
      const Matrix3d M = kind.make(sample);
      const Matrix3d Q = SO3d(M).normalized().R();
      const ref::Matrix3 Q_ref = ref::widen(Q);
      const auto input = [&] { return text(M); };
      orthonormal.add(maxError(Q_ref.transpose() * Q_ref, ref::Matrix3::Identity()), input);
      det.add(std::abs(Q_ref.determinant() - 1), input);
      if (kind.well_conditioned) polar.add(maxError(Q, ref::nearestRotation(ref::widen(M))), input);
      const Vector3d t = rounded(sample.translation());
      const SE3d normalized_pose = SE3d(M, t).normalized();
      const ref::Matrix3 P = ref::widen(normalized_pose.R());
      pose.add(maxError(P.transpose() * P, ref::Matrix3::Identity()), input);
      EXPECT_EQ(normalized_pose.t(), t);
    }
    for (const Worst* w : {&orthonormal, &det, &pose}) w->report(kind.name);
    if (kind.well_conditioned) polar.report(kind.name);
  }
}

}  // namespace
