/*
 * Binds the float sphere point to the scalar templates. The constructor sets vec and length
 * together; update() then rotates vec and leaves length alone. No tangent basis is stored: it is
 * derived from the current vec on each use, so increments and Jacobians belong to the point where
 * they were taken.
 */
#include "kelna/s2.hpp"

#include <cmath>
#include <ostream>

#include "kelna/so3.hpp"
#include "kernels.hpp"
#include "precision.hpp"
#include "s2_kernels.hpp"

namespace KELNA {
namespace {

using Vector3 = Eigen::Matrix<float, 3, 1>;
using Matrix32 = Eigen::Matrix<float, 3, 2>;

}  // namespace

S2::S2(float length, float x, float y, float z)
    : vec(s2_kernels::on_sphere<float>(length, Vector3(x, y, z))), length(length) {}

KELNA_FLATTEN void S2::S2_Bx(Eigen::Matrix<float, 3, 2>& res) { s2_kernels::tangent_basis<float>(vec, res); }

// With vec (0, 0, 2) the basis is the x and y axes, so delta (0.1, 0) gives (0, -2 sin 0.1, 2 cos
// 0.1).
KELNA_FLATTEN void S2::update(const Eigen::Matrix<float, 2, 1>& delta) { s2_kernels::update<SO3, float>(vec, delta); }

KELNA_FLATTEN void S2::S2_Nx_yy(Eigen::Matrix<float, 2, 3>& res) { s2_kernels::nx_yy<float>(vec, length, res); }

KELNA_FLATTEN void S2::S2_Mx(Eigen::Matrix<float, 3, 2>& res,
                             const Eigen::Matrix<float, 2, 1>& delta) {
  Matrix32 B;
  s2_kernels::tangent_basis<float>(vec, B);
  const float n = std::sqrt(delta(0) * delta(0) + delta(1) * delta(1));
  // "Below" rather than "not above" so that a NaN increment takes the general formula.
  if (n < detail::kMxSmallIncrement) return s2_kernels::mx_at_zero<float>(vec, B, res);
  // B's columns are orthonormal for a non-zero vec, so the rotation angle |w| equals n up to
  // rounding.
  const Vector3 w = B * delta;
  s2_kernels::mx<float>(vec, kernels::axis_rotation(w), kernels::a_matrix(kernels::load(w)), B, res);
}

KELNA_FLATTEN Eigen::Matrix<float, 3, 3> A_matrix(const Eigen::Matrix<float, 3, 1>& v) {
  return kernels::to_eigen(kernels::a_matrix(kernels::load(v)));
}

Eigen::Matrix<float, 2, 1> S2::boxminus(const S2& other, Eigen::Matrix<float, 2, 3>* J) const {
  return s2_kernels::boxminus<float>(vec, other.vec, J);
}

std::ostream& operator<<(std::ostream& out, const S2& s) { return s2_kernels::print(out, "S2", s.length, s.vec); }

}  // namespace KELNA
