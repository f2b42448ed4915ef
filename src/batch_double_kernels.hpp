#pragma once

// The steps of the double exponentials' coefficients (jacobians.hpp: exp_coefficients_d,
// inverse_c_d) as templates over the lane type, which the double batch functions run on one
// element per SIMD lane: the same IEEE operations in the same order as the scalar functions on
// double, which hand in their libm sine and cosine of t/2 where these take SLEEF's. The threshold
// choice and the libm call stay with the callers (a branch there, a select here). Internal to
// the library.

#include "jacobians.hpp"
#include "log_kernels.hpp"

namespace KELNA {
namespace detail {

// k0 + t2/k1 + t4/k2 + t6/k3 + t8/k4 from t2 = t * t, left to right (series<Series::kDouble>).
template <typename D>
D double_series(const double (&k)[5], const D& t2) {
  using K = WideLane<D>;
  const D t4 = t2 * t2, t6 = t4 * t2;
  const D s = K::constant(k[0]) + t2 / K::constant(k[1]) + t4 / K::constant(k[2]) + t6 / K::constant(k[3]);
  return s + (t4 * t4) / K::constant(k[4]);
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

}  // namespace detail
}  // namespace KELNA
