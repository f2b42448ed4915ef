#pragma once

// Every threshold of the single and batch operations, each defined once with the type it is compared in
// and why it sits where it does. Internal to the library (neither installed nor exported).
// A threshold held as a double but compared against a widened float keeps its double value:
// the comparison is exact in double, so the float on either side of it is fixed.

namespace KELNA {
namespace detail {

// ---- exponentials --------------------------------------------------------------------------

// Compared in double, against the widened float angle (SO3::Exp(w, dt): |w|, "not above").
// Below it the closed forms of exp(hat(w)), of V and of V^-1 divide by ~0: the rotation is first
// order, V = V^-1 = I.
constexpr double kExpSmallAngle = 1e-12;
// Compared in double, against the widened float |w|, "not above". SO3::Exp(w) returns the exact
// identity up to it rather than divide a vector this short by its norm.
constexpr double kExpVectorSmallAngle = 1e-10;
// Compared in double, against the widened float squared angle. Below it (angle 1e-3) the series
// of Exp_m3's coefficients through theta^4 is exact in float.
constexpr double kExpSeriesSquaredAngle = 1e-6;

// ---- Jacobians -----------------------------------------------------------------------------

// A float, compared in double (9.999999974752427e-07, not the double 1e-6) against the double
// angle of the float A_matrix argument. Below it 1 - cos and 1 - sin/theta keep only a few digits
// even in double: the left Jacobian is the identity.
constexpr float kJacobianSmallAngle = 1e-6f;
// Compared in double, against the double angle. Below it the closed forms of the double
// Jacobians' coefficients (t - sin t, 1 - (t/2) cot(t/2), the twist's as eps/t^4) and of the
// sphere difference's lose digits to cancellation; their series through t^6 are exact to double
// rounding there (the first omitted term is below 1e-14 of the leading one).
constexpr double kJacobianSeriesAngle = 0.1;
// Compared in double, squared, against the squared angle of SE3::Log's V^-1. Below it the closed
// form 1 - (theta/2) cot(theta/2) ~ theta^2 / 12 cancels; the series to theta^6 is exact to 1e-9,
// far below float rounding.
constexpr double kInverseJacobianSeriesAngle = 0.5;

// ---- SO3::log ------------------------------------------------------------------------------

// Compared in double, against half the float trace minus one: cosines this close to +-1 are the
// identity and the half turn.
constexpr double kLogCosineLimit = 0.999999999;
// Compared in double, as the cosine above. Below it (angles above about 3.0 rad) sin(theta) is
// too small, and the angle from the float trace too coarse, for k * (R - R^T); the symmetric part
// carries the axis instead.
constexpr double kLogNearHalfTurnCosine = -0.99;

// ---- SO3::yaw and SO3::normalized ----------------------------------------------------------

// Compared in double, against the widened float length of R's first column's horizontal part:
// a column this short points straight up or down and has no heading.
constexpr double kYawMinProjection = 1e-6;
// The polar iteration's cap on steps: three or four suffice from a drifted rotation; the cap
// only guards matrices so close to singular that the SVD is the better route anyway.
constexpr int kPolarMaxSteps = 30;
// Compared in double, against the Frobenius norm of one step's change: converged to double
// rounding of a matrix of norm sqrt(3).
constexpr double kPolarConverged = 1e-15;
// Compared in double, det X > this * |X|_F^3 (a rotation has 1/sqrt(27); every matrix with
// condition number below ~4000 passes): there X^-1 is accurate in double and finite. Below it the
// inverse loses the sign of det X or divides by a rounding residue, so the SVD decides.
constexpr double kPolarMinRelativeDeterminant = 1e-8;

// ---- S2 ------------------------------------------------------------------------------------

// Compared in double, against the widened float |u0|: S2_Bx() leaves the x axis as reference
// once it is within ~26 degrees of u, where its tangent part gets short; held as a double so the
// float nearest 0.9 still picks the x axis.
constexpr double kReferenceAxisSwitch = 0.9;
// Compared in float, against the float |delta|, "below" so that a NaN takes the general formula:
// below it S2_Mx() returns its exact value at zero, where R and A are the identity.
constexpr float kMxSmallIncrement = 1e-6f;
// Compared in float, against the largest magnitude m of a direction. Within [2^-60, 2^60] its
// squared norm v0^2 + v1^2 + v2^2 is at least 2^-120 and below 2^122: it neither overflows nor
// underflows to zero, and the float sum needs no guard.
constexpr float kOrdinaryMinMagnitude = 0x1p-60f;
constexpr float kOrdinaryMaxMagnitude = 0x1p+60f;
// Compared in double, against |x|: round to nearest takes a double to float infinity from
// FLT_MAX + half an ulp, 2^128 - 2^103.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

// Compared in float, against the largest |element| of a SIMD block of rotation matrices, "below":
// there no three-element sum of Shepperd's or Eigen's quaternion candidates (1 and three
// elements, 3 * 2^126 + 1 < 2^128) can overflow, so every lane may compute all four candidates;
// a block holding a larger element masks each lane down to its own case, as the single call runs.
constexpr float kQuaternionCandidatesUnguardedBelow = 0x1p126f;

// ---- the double classes (SO3d, SE3d, S2d) ---------------------------------------------------
// Nothing is widened there, and no operation cuts off to the identity: a small angle takes a
// series, which is exact where the closed form would divide 0 by 0 or cancel.

// Compared in double, against the double angle t ("below"). Below it the double coefficients of
// the exponentials (sin t/t, (1 - cos t)/t^2, (t - sin t)/t^3), of the Jacobians (a to e) and of
// V^-1 (c) come from their series through t^14, whose first omitted term is below 2e-18 of the
// leading one at 0.5 (the Bernoulli series of c converges slowest). Above it the closed forms in
// t/2 lose at most a few ulp of the terms they scale: the cancelling numerators (t - sin t and
// the coupling's 2t - 3 sin t + t cos t) lose eps/t^2 and eps/t^4 relative, which at 0.1 rad
// still cost the twist Jacobians 3.6e-15 |rho| and above 0.5 rad under 1e-15.
constexpr double kSeriesAngleD = 0.5;
// Compared in double, against the double angle t of the sphere difference ("below"). Its g and k
// are series of radius pi (Bernoulli numbers again), so through t^14 they are exact to 1e-23 at
// 0.1 but not at 0.5; above 0.1 the cancellation in k costs below 1e-16 of the terms it scales.
constexpr double kSphereSeriesAngleD = 0.1;
// Compared in double, against the length of R's first column's horizontal part, "below": a
// column this short is the rounding residue of one pointing straight up or down (a few ulp of an
// orthonormal column), whose heading is noise; yaw() is 0 there, as SO3's below its float 1e-6.
constexpr double kYawMinProjectionD = 2e-15;
// Compared in double, against the largest magnitude m of an S2d direction. Within
// [2^-500, 2^500] every square is a normal double (>= 2^-1000) and the sum of three stays below
// 3 * 2^1000: the plain sum needs no guard. Outside it (finite, non-zero) the direction is
// rescaled by m before it is normalised, so that no square overflows or loses digits.
constexpr double kOrdinaryMinMagnitudeD = 0x1p-500;
constexpr double kOrdinaryMaxMagnitudeD = 0x1p+500;
// Compared in double, against the largest |element| of a SIMD block of double rotation matrices,
// "below": there no sum of Shepperd's candidates (1 and three elements) and no squared norm of
// one (three squares of such sums, (3 * 2^509 + 1)^2 * 3 < 2^1024) can overflow, so every lane
// may compute all four candidates and SLEEF's arctangent meets no infinity; a block holding a
// larger element masks each lane down to its own case, as the single call runs.
constexpr double kQuaternionCandidatesUnguardedBelowD = 0x1p509;

}  // namespace detail
}  // namespace KELNA
