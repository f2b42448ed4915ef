#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>

#include "kelna/export.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

namespace KELNA {

// Batch forms of the single operations over contiguous arrays of n elements. Element i of each
// output is what the single operation computes for element i of the inputs, with several
// elements in the lanes of one SIMD register and the same IEEE operation order per lane; the
// instruction set (SSE4, AVX2, AVX-512, or a scalar loop) is chosen once at run time for the
// machine. The types keep their layout, so std::vector<SE3> or a point cloud's
// std::vector<Eigen::Vector3f> pass as they are. Nothing is allocated; n = 0 does nothing; an
// output may be the same array as an input of the same type (not a partial overlap).
//
// Functions that call no sine, cosine, tangent or arctangent give exactly the bits of the single
// operation (in the portable build; where Eigen fuses multiply-adds, -march=native, the last
// bits of a composition differ). Where the single operation calls the C library for those, the
// batch form evaluates them with SLEEF's vectorised functions (error at most 1 ulp in double): a
// float coefficient can then differ from the single operation's by one float ulp when the double
// value lies within an ulp of a float rounding boundary. The README lists the measured rates.

/// out[i] = T * p[i] = R * p[i] + t, from T's R and t (as SE3::transform): identical bits.
KELNA_EXPORT void transform(const SE3& T, const Eigen::Matrix<float, 3, 1>* p,
                            Eigen::Matrix<float, 3, 1>* out, std::size_t n);
/// out[i] = R * p[i] (as SO3 * Vector3f): identical bits.
KELNA_EXPORT void transform(const SO3& R, const Eigen::Matrix<float, 3, 1>* p,
                            Eigen::Matrix<float, 3, 1>* out, std::size_t n);
/// out[i] = T[i] * p[i], one pose per point (as SE3::transform): identical bits.
KELNA_EXPORT void transform(const SE3* T, const Eigen::Matrix<float, 3, 1>* p,
                            Eigen::Matrix<float, 3, 1>* out, std::size_t n);
/// out[i] = R[i] * p[i], one rotation per point (as SO3 * Vector3f): identical bits.
KELNA_EXPORT void transform(const SO3* R, const Eigen::Matrix<float, 3, 1>* p,
                            Eigen::Matrix<float, 3, 1>* out, std::size_t n);

/// out[i] = a[i] * b[i], the full 4x4 product of the T matrices (as SE3 * SE3): identical bits.
/// out may be a or b.
KELNA_EXPORT void compose(const SE3* a, const SE3* b, SE3* out, std::size_t n);

/// out[i] = SO3::Exp(w[i]): the exact identity for |w| <= 1e-10, otherwise the rotation by |w|
/// about w/|w|. The single operation takes its float sine and cosine from the C library's
/// sincosf; here they are SLEEF's double ones rounded to float (correctly rounded, which sincosf
/// is not always), so about one element in a hundred differs from SO3::Exp, each float by at
/// most 2.4e-7.
KELNA_EXPORT void Exp(const Eigen::Matrix<float, 3, 1>* w, SO3* out, std::size_t n);
/// out[i] = SO3::Log(R[i]), the rotation vector with angle in [0, pi], accurate on the whole
/// group; NaN for a matrix with a non-finite element. The double arctangent comes from SLEEF.
KELNA_EXPORT void Log(const SO3* R, Eigen::Matrix<float, 3, 1>* out, std::size_t n);
/// out[i] = SE3::Exp(xi[i]) = SE3(xi[i]), the pose of the twist (w, rho), rotation first; the
/// double sine and cosine come from SLEEF.
KELNA_EXPORT void Exp(const Eigen::Matrix<float, 6, 1>* xi, SE3* out, std::size_t n);
/// out[i] = SE3::Log(T[i]), the twist (w, u) with w = SO3::Log of T's R and u = V^-1 times T's
/// translation column; the double arctangent and tangent come from SLEEF. out may not be T.
KELNA_EXPORT void Log(const SE3* T, Eigen::Matrix<float, 6, 1>* out, std::size_t n);

/// q[i] = R[i].quaternion(): Eigen's matrix-to-quaternion conversion (the square root of trace + 1
/// where the trace is positive, else of the largest diagonal element's ((R_ii - R_jj) - R_kk) + 1),
/// divided by its norm sqrt((x^2 + z^2) + (y^2 + w^2)) where that is positive: identical bits.
KELNA_EXPORT void quaternion(const SO3* R, Eigen::Quaternion<float>* q, std::size_t n);
/// q[i] = T[i].quaternion(), from each pose's R: identical bits.
KELNA_EXPORT void quaternion(const SE3* T, Eigen::Quaternion<float>* q, std::size_t n);

// The same functions over double arrays, for SO3d and SE3d. Where the single operation calls
// the C library (sincos, atan2), the batch form takes SLEEF's double functions (at most 1 ulp),
// which round differently from glibc's for about 4 % of arguments; nothing absorbs that last bit
// in double, so a few percent of the elements differ from the single operation, by at most the
// ulps given below (tests/test_batch_double.cpp asserts them; the README lists the measured rates).

/// out[i] = T * p[i] = R * p[i] + t, from T's R and t (as SE3d::transform): identical bits.
KELNA_EXPORT void transform(const SE3d& T, const Eigen::Matrix<double, 3, 1>* p,
                            Eigen::Matrix<double, 3, 1>* out, std::size_t n);
/// out[i] = R * p[i] (as SO3d * Vector3d): identical bits.
KELNA_EXPORT void transform(const SO3d& R, const Eigen::Matrix<double, 3, 1>* p,
                            Eigen::Matrix<double, 3, 1>* out, std::size_t n);
/// out[i] = T[i] * p[i], one pose per point (as SE3d::transform): identical bits.
KELNA_EXPORT void transform(const SE3d* T, const Eigen::Matrix<double, 3, 1>* p,
                            Eigen::Matrix<double, 3, 1>* out, std::size_t n);
/// out[i] = R[i] * p[i], one rotation per point (as SO3d * Vector3d): identical bits.
KELNA_EXPORT void transform(const SO3d* R, const Eigen::Matrix<double, 3, 1>* p,
                            Eigen::Matrix<double, 3, 1>* out, std::size_t n);
/// out[i] = a[i] * b[i], the full 4x4 product of the T matrices (as SE3d * SE3d): identical
/// bits. out may be a or b.
KELNA_EXPORT void compose(const SE3d* a, const SE3d* b, SE3d* out, std::size_t n);
/// out[i] = SO3d::Exp(w[i]), I + a*H + b*H^2 with SLEEF's sine and cosine of |w|/2 (series below
/// 0.5 rad, no cut-off): an element that differs from SO3d::Exp does so by at most 4 ulp of 1 in
/// each entry.
KELNA_EXPORT void Exp(const Eigen::Matrix<double, 3, 1>* w, SO3d* out, std::size_t n);
/// out[i] = SO3d::Log(R[i]), Shepperd's method with SLEEF's arctangent, angle in [0, pi]; NaN for
/// a matrix with a non-finite element. Within 2 ulp of |w| of SO3d::Log.
KELNA_EXPORT void Log(const SO3d* R, Eigen::Matrix<double, 3, 1>* out, std::size_t n);
/// out[i] = SE3d::Exp(xi[i]), the pose of the twist (w, rho), from one SLEEF sine and cosine:
/// within 4 ulp of 1 (rotation) and of max(1, |rho|) (translation) of SE3d::Exp.
KELNA_EXPORT void Exp(const Eigen::Matrix<double, 6, 1>* xi, SE3d* out, std::size_t n);
/// out[i] = SE3d::Log(T[i]), the twist (w, u), with SLEEF's arctangent, sine and cosine:
/// within 7 ulp of |w| and of max(1, |t|) of SE3d::Log. out may not be T.
KELNA_EXPORT void Log(const SE3d* T, Eigen::Matrix<double, 6, 1>* out, std::size_t n);

/// The instruction set the batch functions run with on this machine, as Google Highway names it
/// ("AVX3_DL" and "AVX3" are AVX-512, then "AVX2", "SSE4", "SCALAR"; "SVE2", "SVE" or "NEON" on
/// 64-bit ARM).
KELNA_EXPORT const char* batch_instruction_set();

}  // namespace KELNA
