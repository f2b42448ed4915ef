#pragma once

// The steps of the double classes' exponentials and of SE3d::Log's V^-1 (jacobians.hpp:
// exp_coefficients_d, rotation_exp_d, twist_translation_d, inverse_c_d) as templates over the
// lane type, which the double batch functions run on one element per SIMD lane: the same IEEE
// operations in the same order as those scalar functions on double, which take glibc's sine and
// cosine of t/2 where these take the caller's (SLEEF's). The threshold choice and the libm call
// stay with the callers (a branch there, a select here). Internal to the library.

#include "jacobians.hpp"
#include "kelna/so3.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"

namespace KELNA {
namespace detail {

// |v|^2 in the order of Eigen's squaredNorm() of a Vector3d, which the single double operations
// take (norm_d): in packets of two, (x^2 + y^2) + z^2, where Eigen vectorises unaligned 3-vectors
// (x86-64); its unrolled halves x^2 + (y^2 + z^2) where it does not (64-bit ARM, built with
// EIGEN_UNALIGNED_VECTORIZE=0).
template <typename D>
D eigen_squared_norm(const D& x, const D& y, const D& z) {
#if defined(__aarch64__)
  return x * x + (y * y + z * z);
#else
  return (x * x + y * y) + z * z;
#endif
}

// series<Series::kDouble>: the eight terms in Horner form from t2 = t * t.
// Inlined by force: a copy for a SIMD lane type compiled outside the caller's instruction set
// would pass its vectors by the wrong convention.
template <typename D>
[[gnu::always_inline]] inline D double_series(const SeriesTerm (&k)[8], const D& t2) {
  using K = WideLane<D>;
  const D c0 = K::constant(coefficient(k[0])), c1 = K::constant(coefficient(k[1]));
  const D c2 = K::constant(coefficient(k[2])), c3 = K::constant(coefficient(k[3]));
  const D c4 = K::constant(coefficient(k[4])), c5 = K::constant(coefficient(k[5]));
  const D c6 = K::constant(coefficient(k[6])), c7 = K::constant(coefficient(k[7]));
  return c0 + t2 * (c1 + t2 * (c2 + t2 * (c3 + t2 * (c4 + t2 * (c5 + t2 * (c6 + t2 * c7))))));
}

// The closed forms at t > 0 from sh = sin(t/2) and ch = cos(t/2) (half_angle and the functions
// on it): sin t = 2 sh ch, sin t / t, (1 - cos t)/t^2 = 2 sh^2 / t^2, (t - sin t)/t^3, and V^-1's
// c = (1 - (t/2) ch/sh)/t^2.
template <typename D>
struct HalfAngleTerms {
  D t, t2, sh, ch, sin_t;
};
template <typename D>
HalfAngleTerms<D> half_angle_terms(const D& t, const D& sh, const D& ch) {
  const D two = WideLane<D>::constant(2.0);
  return {t, t * t, sh, ch, two * sh * ch};
}
template <typename D>
D sin_over_t(const HalfAngleTerms<D>& h) {
  return h.sin_t / h.t;
}
template <typename D>
D one_minus_cos_over_t2(const HalfAngleTerms<D>& h) {
  return WideLane<D>::constant(2.0) * h.sh * h.sh / h.t2;
}
template <typename D>
D t_minus_sin_over_t3(const HalfAngleTerms<D>& h) {
  return (h.t - h.sin_t) / (h.t2 * h.t);
}
template <typename D>
D inverse_c(const HalfAngleTerms<D>& h) {
  using K = WideLane<D>;
  return (K::constant(1.0) - K::constant(0.5) * h.t * h.ch / h.sh) / h.t2;
}

// identity_plus_hat_terms: I + p*H + q*H^2, H = hat(v), column-major, element (i, j)
// (q*v_i)*v_j + p*H(i,j), plus 1 - q*t2 on the diagonal, t2 = |v|^2 as the caller sums it.
template <typename D>
void identity_plus_hat_terms(const D (&v)[3], const D& t2, const D& p, const D& q, D (&out)[9]) {
  D h[9];
  hat_layout(
      v[0], v[1], v[2], kernels::Lane<D>::constant(0.0f), [](const D& s) { return kernels::Lane<D>::neg(s); },
      [&h](int j, const D& r0, const D& r1, const D& r2) {
        h[3 * j] = r0;
        h[3 * j + 1] = r1;
        h[3 * j + 2] = r2;
      });
  const D qv[3] = {q * v[0], q * v[1], q * v[2]};
  const D diagonal = WideLane<D>::constant(1.0) - q * t2;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) out[3 * j + i] = qv[i] * v[j] + p * h[3 * j + i];
    out[4 * j] = out[4 * j] + diagonal;
  }
}

// identity_plus_hat_terms_times: (I + p*H + q*H^2) x, component i
// ((1 - q*t2)*x_i + p*(v x x)_i) + (q*(v . x))*v_i, t2 = |v|^2 as the caller sums it.
template <typename D>
void identity_plus_hat_terms_times(const D (&v)[3], const D& t2, const D& p, const D& q, const D (&x)[3],
                                   D (&out)[3]) {
  const D cross[3] = {v[1] * x[2] - v[2] * x[1], v[2] * x[0] - v[0] * x[2], v[0] * x[1] - v[1] * x[0]};
  const D diagonal = WideLane<D>::constant(1.0) - q * t2;
  const D along = q * (v[0] * x[0] + (v[1] * x[1] + v[2] * x[2]));
  for (int i = 0; i < 3; ++i) out[i] = (diagonal * x[i] + p * cross[i]) + along * v[i];
}

}  // namespace detail
}  // namespace KELNA
