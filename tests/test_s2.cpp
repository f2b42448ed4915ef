#include "kelna/s2.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "near.hpp"

namespace {

using Vector2f = Eigen::Matrix<float, 2, 1>;
using Vector3f = Eigen::Matrix<float, 3, 1>;
using Matrix3f = Eigen::Matrix<float, 3, 3>;
using Matrix32f = Eigen::Matrix<float, 3, 2>;
using Matrix23f = Eigen::Matrix<float, 2, 3>;
using Vector3d = Eigen::Matrix<double, 3, 1>;
using Matrix3d = Eigen::Matrix<double, 3, 3>;
using Matrix32d = Eigen::Matrix<double, 3, 2>;

using kelna_test::hat;
using kelna_test::kPi;
using kelna_test::rodrigues;

Matrix32f tangentBasis(KELNA::S2 s) {
  Matrix32f B;
  s.S2_Bx(B);
  return B;
}

Matrix32f mx(KELNA::S2 s, const Vector2f& delta) {
  Matrix32f M;
  s.S2_Mx(M, delta);
  return M;
}

Matrix23f nx(KELNA::S2 s) {
  Matrix23f N;
  s.S2_Nx_yy(N);
  return N;
}

float nextUp(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }
float nextDown(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

// Random points: uniform directions, lengths of either sign spread over two decades.
struct S2Sampler {
  std::mt19937 rng{42};
  std::normal_distribution<float> normal{0.0f, 1.0f};
  std::uniform_real_distribution<float> log_length{-1.0f, 1.0f};
  std::uniform_real_distribution<float> log_step{-5.5f, 0.5f};
  std::uniform_int_distribution<int> coin{0, 1};

  KELNA::S2 point() {
    const float length = std::pow(10.0f, log_length(rng)) * (coin(rng) ? 1.0f : -1.0f);
    return KELNA::S2(length, normal(rng), normal(rng), normal(rng));
  }
  // Increments from 3e-6 to 3 rad, log-uniform, so small and large steps both get sampled.
  Vector2f increment() {
    const Vector2f d(normal(rng), normal(rng));
    return d.normalized() * std::pow(10.0f, log_step(rng));
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

struct ConstructCase {
  const char* name;
  float length;
  Vector3f direction;
  Vector3f vec;
};

static void expectConstructs(const ConstructCase& c) {
  SCOPED_TRACE(c.name);
  const KELNA::S2 from_scalars(c.length, c.direction.x(), c.direction.y(), c.direction.z());
  const KELNA::S2 from_vector(c.length, c.direction);
  EXPECT_EQ(from_scalars.vec, c.vec);
  EXPECT_EQ(from_vector.vec, c.vec);
  EXPECT_EQ(from_scalars.length, c.length);
  EXPECT_EQ(from_vector.length, c.length);
}

TEST(S2Construct, NormalisesAndScalesTheDirection) {
  const ConstructCase cases[] = {
      {"3-4-5", 2.0f, {0.0f, 3.0f, 4.0f}, {0.0f, 1.2f, 1.6f}},
      {"negative length flips", -1.0f, {1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
      {"zero direction stays zero", 3.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      // The squared norm underflows to 0 in float, so the rescaled direction is normalised.
      {"underflowing direction is rescaled", 2.0f, {1e-30f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}},
  };
  for (const ConstructCase& c : cases) expectConstructs(c);
}

TEST(S2Construct, SumsLeftToRightAndDivides) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Derived by tests/golden/emulate.py (section s2_construct; `./dev.sh golden` reruns it): s
  // summed left to right and v divided by sqrtf(s). Eigen's squaredNorm order or a
  // multiplication by 1/sqrtf(s) each change some of these bits.
  expectConstructs({"sum order and division", 1.0f, {0.1f, 0.1f, 0.6f},
                    {0x1.4c3abep-3f, 0x1.4c3abep-3f, 0x1.f2581ep-1f}});
}

TEST(S2Stream, WritesLengthAndVectorOnOneLineWithNineDigits) {
  std::ostringstream out;
  out.precision(3);
  out << KELNA::S2(2.0f, 0.0f, 3.0f, 4.0f) << '|' << 0.123456;
  // Nine digits tell every two floats apart; the stream's own precision comes back afterwards.
  EXPECT_EQ(out.str(), "S2(length=2, vec=(0, 1.20000005, 1.60000002))|0.123");
  // A negative length times a zero direction: the signs of the zeros show.
  std::ostringstream zero;
  zero << KELNA::S2(-1.5f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(zero.str(), "S2(length=-1.5, vec=(-0, -0, -0))");
}

TEST(S2Hat, IsTheCrossProductMatrixOfTheScaledVector) {
  KELNA::S2 s(2.0f, 0.0f, 3.0f, 4.0f);
  Matrix3f H;
  s.S2_hat(H);
  Matrix3f expected;
  expected << 0.0f, -1.6f, 1.2f,  //
      1.6f, 0.0f, 0.0f,           //
      -1.2f, 0.0f, 0.0f;
  EXPECT_EQ(H, expected);
  const Vector3f a(0.3f, -2.0f, 0.7f);
  EXPECT_TRUE(nearVector(H * a, s.vec.cross(a), 1e-6));
}

// ---------------------------------------------------------------------------------------------
// Tangent basis

struct BasisCase {
  const char* name;
  Vector3f vec;
  Vector3f b1, b2;
};

TEST(S2Bx, AxisAlignedAndZeroPoints) {
  const BasisCase cases[] = {
      {"+z", {0.0f, 0.0f, 2.5f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {"+x picks the y axis", {2.5f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {"-x", {-2.5f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
      {"zero", {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const BasisCase& c : cases) {
    SCOPED_TRACE(c.name);
    KELNA::S2 s(1.0f, 0.0f, 0.0f, 1.0f);
    s.vec = c.vec;
    const Matrix32f B = tangentBasis(s);
    EXPECT_EQ(Vector3f(B.col(0)), c.b1);
    EXPECT_EQ(Vector3f(B.col(1)), c.b2);
  }
}

TEST(S2Bx, IsARightHandedFrameDependingOnDirectionOnly) {
  S2Sampler sample;
  for (int i = 0; i < 2000; ++i) {
    const KELNA::S2 s = sample.point();
    const Matrix32f B = tangentBasis(s);
    const Vector3d u = s.vec.cast<double>().normalized();
    const Vector3d b1 = B.col(0).cast<double>(), b2 = B.col(1).cast<double>();
    ASSERT_NEAR(b1.norm(), 1.0, 1e-6) << "i = " << i;
    ASSERT_NEAR(b2.norm(), 1.0, 1e-6) << "i = " << i;
    ASSERT_NEAR(b1.dot(b2), 0.0, 1e-6) << "i = " << i;
    ASSERT_NEAR(b1.dot(u), 0.0, 1e-6) << "i = " << i;
    ASSERT_TRUE(nearVector(b1.cross(b2), u, 2e-6)) << "i = " << i;
    // Scaling the point changes only the rounding of its direction.
    KELNA::S2 scaled = s;
    scaled.vec *= 7.0f;
    ASSERT_TRUE(nearMatrix(tangentBasis(scaled), B, 1e-6)) << "i = " << i;
  }
}

TEST(S2Bx, ReferenceAxisSwitchIsComparedInDouble) {
  // u0 the float nearest 0.9 (just below 0.9) and the next float up; u1, float(sqrt(1 - u0^2)),
  // makes the float squared norm exactly 1 and so u = vec (tests/golden/emulate.py, section
  // s2_basis, derives and checks it).
  struct SwitchCase {
    const char* name;
    float u0, u1;
    bool x_axis;
  };
  const SwitchCase cases[] = {
      {"0.89999998 keeps x", 0.9f, 0x1.be59eep-2f, true},
      {"0.90000004 takes y", nextUp(0.9f), 0x1.be59e6p-2f, false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    KELNA::S2 s(1.0f, c.u0, c.u1, 0.0f);
    ASSERT_EQ(s.vec, Vector3f(c.u0, c.u1, 0.0f));
    const Vector3d u = s.vec.cast<double>();
    const Vector3d r = c.x_axis ? Vector3d::UnitX() : Vector3d::UnitY();
    const Vector3d b1 = (r - r.dot(u) * u).normalized();
    Matrix32d expected;
    expected << b1, u.cross(b1);
    EXPECT_TRUE(nearMatrix(tangentBasis(s), expected, 1e-6));
  }
}

// ---------------------------------------------------------------------------------------------
// Box-plus update

TEST(S2Update, ZeroIncrementLeavesTheVectorExactly) {
  S2Sampler sample;
  for (int i = 0; i < 100; ++i) {
    KELNA::S2 s = sample.point();
    const KELNA::S2 before = s;
    s.update(Vector2f::Zero());
    ASSERT_EQ(s.vec, before.vec);
    ASSERT_EQ(s.length, before.length);
  }
}

TEST(S2Update, RotatesAboutTheTangentBasis) {
  S2Sampler sample;
  for (int i = 0; i < 2000; ++i) {
    KELNA::S2 s = sample.point();
    const Vector2f delta = sample.increment();
    const Matrix32d B = tangentBasis(s).cast<double>();
    const Vector3d expected = rodrigues(B * delta.cast<double>()) * s.vec.cast<double>();
    s.update(delta);
    ASSERT_TRUE(nearVector(s.vec, expected, 2e-6 * std::fabs(s.length))) << "i = " << i;
  }
}

TEST(S2Update, KeepsTheLengthOverManyUpdates) {
  S2Sampler sample;
  for (int k = 0; k < 10; ++k) {
    KELNA::S2 s = sample.point();
    const float length = s.length;
    for (int i = 0; i < 1000; ++i) s.update(sample.increment());
    EXPECT_EQ(s.length, length);
    // Rounding accumulates: a few float epsilons per update at most, in practice far fewer.
    EXPECT_NEAR(s.vec.cast<double>().norm(), std::fabs(length), 1e-4 * std::fabs(length));
  }
}

// ---------------------------------------------------------------------------------------------
// Jacobians

TEST(S2Jacobians, UnitZAtZeroAndQuarterTurn) {
  KELNA::S2 s(1.0f, 0.0f, 0.0f, 1.0f);
  Matrix32f M0;
  M0 << 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f;
  Matrix23f N;
  N << 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f;
  EXPECT_EQ(mx(s, Vector2f::Zero()), M0);
  EXPECT_EQ(nx(s), N);
  EXPECT_EQ(N * M0, Eigen::Matrix2f::Identity());

  // A quarter turn about b1 = x moves z to -y.
  const Vector2f quarter(static_cast<float>(kPi / 2), 0.0f);
  Matrix32d M;
  M << 0, 2 / kPi, 0, 0, -1, 0;
  EXPECT_TRUE(nearMatrix(mx(s, quarter), M, 1e-6));
  KELNA::S2 moved = s;
  moved.update(quarter);
  EXPECT_TRUE(nearVector(moved.vec, Vector3d(0, -1, 0), 1e-6));
}

TEST(S2Jacobians, NxTimesMxAtZeroIsTheIdentity) {
  S2Sampler sample;
  for (int i = 0; i < 2000; ++i) {
    KELNA::S2 s = sample.point();
    const Matrix23f N = nx(s);
    ASSERT_TRUE(nearMatrix(N * mx(s, Vector2f::Zero()), Eigen::Matrix2d::Identity(), 2e-6))
        << "i = " << i;
    // A change along the radius is no increment at all.
    ASSERT_TRUE(nearVector(N * s.vec / s.length, Eigen::Vector2d::Zero(), 1e-6)) << "i = " << i;
  }
}

TEST(S2Jacobians, NxScalesBeforeTheProduct) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // c = (1/0.1f)/0.1f is exactly 100, so c * 0.1f is exactly 10; 1/(0.1f*0.1f) would give
  // 9.9999990.
  KELNA::S2 unit_z(0.1f, 0.0f, 0.0f, 1.0f);
  Matrix23f N;
  N << 0.0f, -10.0f, 0.0f, 10.0f, 0.0f, 0.0f;
  EXPECT_EQ(nx(unit_z), N);
  // Derived by tests/golden/emulate.py (section s2_jacobians; `./dev.sh golden` reruns it) with
  // c * B(k, i) rounded before the product; c * (B^T * H) or c = 1/(0.1f*0.1f) each change some.
  KELNA::S2 general(0.1f, 1.0f, 1.0f, 2.0f);
  N << 0.0f, -0x1.1e3778p+3f, 0x1.1e3778p+2f,  //
      0x1.241e62p+3f, -0x1.d363d0p+0f, -0x1.d363d0p+1f;
  EXPECT_EQ(nx(general), N);
}

TEST(S2Jacobians, MxMatchesCentralDifferenceOfTheUpdate) {
  S2Sampler sample;
  constexpr double h = 1e-4;
  for (int i = 0; i < 2000; ++i) {
    KELNA::S2 s = sample.point();
    const KELNA::S2 before = s;
    const Vector2f delta = sample.increment();
    Matrix32f M;
    s.S2_Mx(M, delta);
    ASSERT_EQ(s.vec, before.vec);
    ASSERT_EQ(s.length, before.length);

    const Matrix32d B = tangentBasis(s).cast<double>();
    const Vector3d v = s.vec.cast<double>();
    const Eigen::Vector2d d = delta.cast<double>();
    Matrix32d fd;
    for (int j = 0; j < 2; ++j) {
      const Eigen::Vector2d e = h * Eigen::Vector2d::Unit(j);
      fd.col(j) = (rodrigues(B * (d + e)) * v - rodrigues(B * (d - e)) * v) / (2 * h);
    }
    ASSERT_TRUE(nearMatrix(M, fd, 3e-6 * std::fabs(s.length)))
        << "i = " << i << ", delta = " << delta.transpose();
  }
}

TEST(S2Jacobians, MxIsEvaluatedLeftToRight) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Derived by tests/golden/emulate.py (section s2_jacobians; `./dev.sh golden` reruns it: glibc
  // sincosf and sincos, Eigen's three-term sums x0 + (x1 + x2)) of ((-R * H) * A^T) * B.
  // Grouping it as -R * (H * (A^T * B)), summing the products left to right, or using A for A^T
  // (equal in exact arithmetic here) changes these.
  Matrix32f expected;
  expected << -0x1.6d2248p-4f, 0x1.7947b8p+0f,  //
      -0x1.6c8b28p+0f, -0x1.517d50p-4f,         //
      0x1.b83278p-2f, -0x1.1f9360p-4f;
  EXPECT_EQ(mx(KELNA::S2(1.5f, 1.0f, 2.0f, 3.0f), Vector2f(0.3f, -0.2f)), expected);
}

TEST(S2Jacobians, MxSmallIncrementThresholdIsTheFloat1em6) {
  S2Sampler sample;
  for (int i = 0; i < 20; ++i) {
    const KELNA::S2 s = sample.point();
    const Matrix32f at_zero = mx(s, Vector2f::Zero());
    // Just below the threshold: the value at zero, bit for bit.
    EXPECT_EQ(mx(s, Vector2f(nextDown(1e-6f), 0.0f)), at_zero);
    EXPECT_EQ(mx(s, Vector2f(0.0f, -nextDown(1e-6f))), at_zero);
    // At the float 1e-6 (below the double 1e-6) the general formula runs: rounding differs.
    const Matrix32f at_threshold = mx(s, Vector2f(1e-6f, 0.0f));
    EXPECT_NE(at_threshold, at_zero);
    EXPECT_TRUE(nearMatrix(at_threshold, at_zero, 1e-5 * std::fabs(s.length)));
    // A NaN increment takes the general formula too.
    EXPECT_TRUE(mx(s, Vector2f(std::nanf(""), 0.0f)).array().isNaN().all());
  }
}

// ---------------------------------------------------------------------------------------------
// A_matrix

TEST(AMatrix, KnownValues) {
  const double s1 = std::sin(1.0), c1 = 1 - std::cos(1.0);
  Matrix3d about_x;
  about_x << 1, 0, 0, 0, s1, -c1, 0, c1, s1;
  EXPECT_TRUE(nearMatrix(KELNA::A_matrix(Vector3f(1, 0, 0)), about_x, 1e-6));
  Matrix3d quarter_z;
  quarter_z << 2 / kPi, -2 / kPi, 0, 2 / kPi, 2 / kPi, 0, 0, 0, 1;
  const Vector3f quarter_turn_z(0.0f, 0.0f, static_cast<float>(kPi / 2));
  EXPECT_TRUE(nearMatrix(KELNA::A_matrix(quarter_turn_z), quarter_z, 1e-6));
}

TEST(AMatrix, MatchesTheClosedFormInDouble) {
  std::mt19937 rng(42);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> log_angle(-5.5f, 0.6f);
  for (int i = 0; i < 5000; ++i) {
    Vector3f v(normal(rng), normal(rng), normal(rng));
    v *= std::pow(10.0f, log_angle(rng)) / v.norm();
    const Vector3d vd = v.cast<double>();
    const double t = vd.norm();
    const Matrix3d H = hat(vd);
    const Matrix3d expected = Matrix3d::Identity() + (1 - std::cos(t)) / (t * t) * H +
                              (t - std::sin(t)) / (t * t * t) * H * H;
    ASSERT_TRUE(nearMatrix(KELNA::A_matrix(v), expected, 1e-6)) << "v = " << v.transpose();
  }
}

TEST(AMatrix, IdentityBelowTheFloat1em6) {
  EXPECT_EQ(KELNA::A_matrix(Vector3f::Zero()), Matrix3f::Identity());
  EXPECT_EQ(KELNA::A_matrix(Vector3f(0.0f, nextDown(1e-6f), 0.0f)), Matrix3f::Identity());
  EXPECT_EQ(KELNA::A_matrix(Vector3f(5e-7f, -5e-7f, 5e-7f)), Matrix3f::Identity());
  // |v| = 1e-6f widened is 9.99999998e-7, below the double 1e-6 but not below the float 1e-6:
  // the closed form runs, with a = (1 - cos t)/t^2 close to 1/2.
  const Matrix3f A = KELNA::A_matrix(Vector3f(1e-6f, 0.0f, 0.0f));
  EXPECT_NEAR(A(2, 1), 0.5e-6, 1e-9);
  EXPECT_EQ(A(1, 2), -A(2, 1));
}

TEST(AMatrix, RoundingFollowsTheSumOrderAndTheDivisor) {
  KELNA_TEST_REQUIRE_EXACT_BITS();
  // Golden values derived by tests/golden/emulate.py (section a_matrix; `./dev.sh golden` reruns
  // it, with glibc's sincos).
  struct RoundingCase {
    const char* name;
    Vector3f v;
    Matrix3f A;
  };
  RoundingCase cases[2] = {
      // Eigen's order x*x + (y*y + z*z) for s, or b applied after H * H, changes some of these.
      {"s summed left to right", {0.1f, 0.1f, 2.4f}, Matrix3f()},
      // Dividing by theta*theta in place of s would make a one ulp larger: +-0x1.b46be2p-10.
      {"divisor s", {0x1.b46bfcp-9f, 0.0f, 0.0f}, Matrix3f()},
  };
  cases[0].A << 0x1.1faa28p-2f, -0x1.7151e4p-1f, 0x1.eba88ap-5f,  //
      0x1.729894p-1f, 0x1.1faa28p-2f, -0x1.9e7000p-13f,           //
      -0x1.9e7100p-13f, 0x1.eba888p-5f, 0x1.feb94ep-1f;
  cases[1].A << 1.0f, 0.0f, 0.0f,               //
      0.0f, 0x1.ffffc2p-1f, -0x1.b46be0p-10f,  //
      0.0f, 0x1.b46be0p-10f, 0x1.ffffc2p-1f;
  for (const RoundingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KELNA::A_matrix(c.v), c.A);
  }
}

TEST(AMatrix, SmallAngleCoefficientsKeepTheirDigits) {
  // The symmetric off-diagonal part is 2 b v_i v_j and the antisymmetric part 2 a hat(v)_ij, both
  // free of the 1 on the diagonal: a float 1 - cos or 1 - sin/t would lose most digits here.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> log_angle(-3.0f, 0.0f);
  for (int i = 0; i < 200; ++i) {
    const float t = std::pow(10.0f, log_angle(rng));
    const Vector3f v = Vector3f(0.48f, 0.6f, 0.64f) * t;
    const Matrix3f A = KELNA::A_matrix(v);
    const double td = v.cast<double>().norm();
    const double a = (1 - std::cos(td)) / (td * td), b = (td - std::sin(td)) / (td * td * td);
    const double vx = v.x(), vy = v.y(), vz = v.z();
    EXPECT_NEAR((double(A(0, 1)) + A(1, 0)) / (2 * vx * vy), b, 1e-3 * b) << "t = " << t;
    EXPECT_NEAR((double(A(1, 0)) - A(0, 1)) / (2 * vz), a, 1e-5 * a) << "t = " << t;
  }
}
