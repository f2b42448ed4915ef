/*
 * Runs the sphere templates in double, with SO3d as the rotation, and converts to and from the
 * float point. Both conversions carry vec over component by component instead of normalising it
 * again. The basis follows the current vec, so the Jacobian of an update has to be taken before
 * update() moves the point.
 */
#include "kelna/s2d.hpp"

#include <ostream>

#include "kelna/so3d.hpp"
#include "kernels.hpp"
#include "s2_kernels.hpp"

namespace KELNA {
namespace {

using Vector3 = Eigen::Matrix<double, 3, 1>;
using Matrix32 = Eigen::Matrix<double, 3, 2>;
using Columns = s2_kernels::Scalar<double>;

}  // namespace

S2d::S2d(double length, double x, double y, double z)
    : vec(s2_kernels::on_sphere<double>(length, Vector3(x, y, z))), length(length) {}

// Widening is exact, so vec keeps its float rounding: its norm can differ from length by far more
// than a double ulp.
S2d::S2d(const S2& s) : vec(s.vec.cast<double>()), length(static_cast<double>(s.length)) {}

S2 S2d::cast_float() const {
  // The zero direction leaves vec zero; the rounded vec is then stored as it is.
  S2 s(static_cast<float>(length), 0.0f, 0.0f, 0.0f);
  s.vec = vec.cast<float>();
  return s;
}

KELNA_FLATTEN void S2d::S2_Bx(Eigen::Matrix<double, 3, 2>& res) { s2_kernels::tangent_basis<double>(vec, res); }

KELNA_FLATTEN void S2d::update(const Eigen::Matrix<double, 2, 1>& delta) { s2_kernels::update<SO3d, double>(vec, delta); }

KELNA_FLATTEN void S2d::S2_Nx_yy(Eigen::Matrix<double, 2, 3>& res) { s2_kernels::nx_yy<double>(vec, length, res); }

// No small-increment branch: Exp and A are exact at delta = 0, so the general formula is.
KELNA_FLATTEN void S2d::S2_Mx(Eigen::Matrix<double, 3, 2>& res, const Eigen::Matrix<double, 2, 1>& delta) {
  Matrix32 B;
  s2_kernels::tangent_basis<double>(vec, B);
  const Vector3 w = B * delta;
  s2_kernels::mx<double>(vec, Columns::load(SO3d::Exp(w).R()), Columns::load(A_matrix(w)), B, res);
}

Eigen::Matrix<double, 3, 3> A_matrix(const Eigen::Matrix<double, 3, 1>& v) { return SO3d::Jl(v); }

// Only the directions count, not the lengths. For exactly opposite points the angle is pi along
// other's first basis vector, which gives (pi, 0).
Eigen::Matrix<double, 2, 1> S2d::boxminus(const S2d& other, Eigen::Matrix<double, 2, 3>* J) const {
  return s2_kernels::boxminus<double>(vec, other.vec, J);
}

std::ostream& operator<<(std::ostream& out, const S2d& s) { return s2_kernels::print(out, "S2d", s.length, s.vec); }

}  // namespace KELNA
