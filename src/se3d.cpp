/*
 * Maps between rigid motions and six-vectors in double precision and supplies the derivatives of
 * the group operations. A tangent vector holds the rotation part in its first three entries and
 * the translation part in its last three, and the 6x6 blocks follow that order. The constructor
 * from xi and exp() both end in set_from_R_t, because R_, t_ and T_ are read here as the same pose
 * and have to agree. Log goes the other way and feeds log, log_vee and distance. The Jacobians
 * written out here belong to increments multiplied on the right, T * Exp(d).
 */
#include "kelna/se3d.hpp"

#include <cmath>
#include <iostream>
#include <limits>

#include "jacobians.hpp"
#include "kernels.hpp"
#include "log_kernels.hpp"
#include "precision.hpp"
#include "quaternion_kernels.hpp"

namespace KELNA {

namespace {

using Matrix3 = Eigen::Matrix<double, 3, 3>;
using Matrix4 = Eigen::Matrix<double, 4, 4>;
using Vector3 = Eigen::Matrix<double, 3, 1>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

}  // namespace

KELNA_FLATTEN SE3d::SE3d(const Eigen::Matrix<double, 6, 1>& xi) {
  const Vector3 w = xi.head<3>(), rho = xi.tail<3>();
  // One set of coefficients serves both rotation and translation, so the two parts use the same
  // values for the angle of w.
  const detail::VectorExpCoefficients c = detail::exp_coefficients_d(w);
  set_from_R_t(detail::rotation_exp_d(w, c), detail::twist_translation_d(w, c, rho));
}

KELNA_FLATTEN Eigen::Quaternion<double> SE3d::quaternion() const { return detail::unit_quaternion(R_); }

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::adjoint() const {
  Eigen::Matrix<double, 6, 6> A;
  A.topLeftCorner<3, 3>() = R_;
  A.topRightCorner<3, 3>().setZero();
  A.bottomLeftCorner<3, 3>() = kernels::to_eigen(kernels::hat_product(kernels::load(t_), kernels::load(R_)));
  A.bottomRightCorner<3, 3>() = R_;
  return A;
}

// Everything is read before anything is written: M may be our own T_ through ref2T().
KELNA_FLATTEN void SE3d::exp(const Eigen::Matrix<double, 4, 4>& M) {
  // Eigen stores M by columns of four doubles, so offsets 0, 4 and 8 start the columns of the skew
  // block and 12 the translation.
  const kernels::Mat3<kernels::ColD> Omega{{kernels::load_column3(M.data()), kernels::load_column3(M.data() + 4),
                                            kernels::load_column3(M.data() + 8)}};
  const Vector3 w(-M(1, 2), M(0, 2), -M(0, 1));
  Vector3 t;
  kernels::store(kernels::twist_translation(Omega, detail::norm_d(w), kernels::load_column3(M.data() + 12)), t);
  set_from_R_t(SO3d(w).R(), t);
}

KELNA_FLATTEN Eigen::Matrix<double, 4, 4> SE3d::log() const {
  const Vector6 xi = Log(*this);
  Matrix4 L;
  L.topLeftCorner<3, 3>() = SO3d::hat(xi.head<3>());
  L.topRightCorner<3, 1>() = xi.tail<3>();
  // A tangent matrix ends in a row of zeros, corner included, not in the 0 0 0 1 of a transform.
  L.row(3).setZero();
  return L;
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 1> SE3d::log_vee() const { return Log(*this); }

KELNA_FLATTEN Eigen::Matrix<double, 6, 1> SE3d::Log(const SE3d& T) {
  const Vector3 w = detail::rotation_vector(T.R_);
  // The exponential bends the translation part along the rotation, so w has to be known before
  // that can be undone.
  const Vector3 u = detail::log_translation<double>(w, T.T_.topRightCorner<3, 1>());
  Vector6 xi;
  xi << w(0), w(1), w(2), u(0), u(1), u(2);
  return xi;
}

// The norm mixes radians with length, so the result depends on the unit of translation. The pure
// translations (3, 4, 0) and (0, 0, 0) are 5 apart.
KELNA_FLATTEN double SE3d::distance(const SE3d& other) const { return Log(*this * other.inverse()).norm(); }

// For a pure translation rho, this left product turns t into t + rho, while updateRhs turns it
// into t + R * rho.
KELNA_FLATTEN void SE3d::update(const Eigen::Matrix<double, 6, 1>& delta) { *this = SE3d(delta) * *this; }

KELNA_FLATTEN void SE3d::updateRhs(const Eigen::Matrix<double, 6, 1>& delta) { *this = *this * SE3d(delta); }

std::ostream& operator<<(std::ostream& out, const SE3d& T) { return out << T.T_; }

void SE3d::print() const { std::cout << *this << std::endl; }

void SE3d::print_lie() const { std::cout << log_vee() << std::endl; }

// Only the rotation is projected; t_ is carried over as it is.
KELNA_FLATTEN SE3d SE3d::normalized() const { return SE3d(SO3d(R_).normalized(), t_); }

// Uses Jr(xi) = Jl(-xi); Vector6 evaluates the negation into a plain vector before the call.
KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jr(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_d(Vector6(-xi));
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jl(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_d(xi);
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jr_inv(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(Vector6(-xi));
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 6> SE3d::Jl_inv(const Eigen::Matrix<double, 6, 1>& xi) {
  return detail::left_jacobian_inverse_d(xi);
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 1> SE3d::rminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a,
                                                       Eigen::Matrix<double, 6, 6>* J_b) {
  return detail::right_minus(a, b, J_a, J_b);
}

KELNA_FLATTEN Eigen::Matrix<double, 6, 1> SE3d::lminus(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_a,
                                                       Eigen::Matrix<double, 6, 6>* J_b) {
  // The adjoint of b is computed on every call, even when both Jacobian pointers are null.
  return detail::left_minus(a, b, detail::adjoint_d(b.R_, b.t_), J_a, J_b);
}

KELNA_FLATTEN Eigen::Matrix<double, 3, 1> SE3d::act(const Eigen::Matrix<double, 3, 1>& p,
                                                    Eigen::Matrix<double, 3, 6>* J_out_T,
                                                    Eigen::Matrix<double, 3, 3>* J_out_p) const {
  if (J_out_T) {
    detail::act_jacobian(R_, p, J_out_T->leftCols<3>());
    // A right increment rho sends p to R * (p + rho) + t, hence R; for a left increment this block
    // would be the identity.
    J_out_T->rightCols<3>() = R_;
  }
  if (J_out_p) *J_out_p = R_;
  return transform(p);
}

KELNA_FLATTEN SE3d SE3d::compose(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a,
                                 Eigen::Matrix<double, 6, 6>* J_out_b) {
  // The increment is moved past b: a * Exp(d) * b = a * b * Exp(Ad(b^-1) * d). One on b is already
  // rightmost, hence the identity below.
  if (J_out_a) *J_out_a = detail::inverse_adjoint_d(b.R_, b.t_);
  if (J_out_b) J_out_b->setIdentity();
  return a * b;
}

KELNA_FLATTEN SE3d SE3d::inverse(Eigen::Matrix<double, 6, 6>* J_out_self) const {
  // Follows from (T * Exp(d))^-1 = T^-1 * Exp(-Ad(T) * d), so the adjoint is that of T, not of the
  // result.
  if (J_out_self) *J_out_self = -adjoint();
  return inverse();
}

KELNA_FLATTEN SE3d SE3d::between(const SE3d& a, const SE3d& b, Eigen::Matrix<double, 6, 6>* J_out_a,
                                 Eigen::Matrix<double, 6, 6>* J_out_b) {
  // An increment d on a appears as Exp(-d) to the left of a^-1 * b and has to be carried to the
  // right end, so both poses are needed.
  if (J_out_a) *J_out_a = detail::between_jacobian_d(a.R_, a.t_, b.R_, b.t_);
  if (J_out_b) J_out_b->setIdentity();
  return a.inverse() * b;
}

KELNA_FLATTEN SE3d SE3d::interpolate(const SE3d& a, const SE3d& b, double s) { return detail::geodesic(a, b, s); }

}  // namespace KELNA
