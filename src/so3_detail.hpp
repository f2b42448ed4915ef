#pragma once

// Internal to the library: neither installed nor exported (hidden visibility).

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstring>

namespace KELNA {
namespace detail {

// A 3x3 column (or a 3-vector) in four float lanes, lane 3 unused (any value). Every lane runs the same IEEE
// operation in the same operand order as Eigen's scalar code for that element, so results are
// bit-identical to it; the vector form only saves instructions.
using Col = float __attribute__((vector_size(16)));

inline Col splat(float x) { return Col{x, x, x, x}; }

// The nine floats of a 3x3 matrix as two four-float blocks and a last float, loaded and stored
// the same way so that a store followed by a load of the same matrix forwards without a stall.
inline void load_columns(const float* p, Col c[3]) {
  Col v0, v1;
  std::memcpy(&v0, p, 16);
  std::memcpy(&v1, p + 4, 16);
  const Col last{p[8], p[8], p[8], p[8]};
  c[0] = v0;
  c[1] = __builtin_shufflevector(v0, v1, 3, 4, 5, 5);
  c[2] = __builtin_shufflevector(v1, last, 2, 3, 4, 4);
}
inline void load_columns(const Eigen::Matrix<float, 3, 3>& M, Col c[3]) { load_columns(M.data(), c); }

// Writes lanes 0-2 of three columns into nine floats, never past their end.
inline void store_columns(const Col c[3], float* p) {
  const Col v0 = __builtin_shufflevector(c[0], c[1], 0, 1, 2, 4);
  const Col v1 = __builtin_shufflevector(c[1], c[2], 1, 2, 4, 5);
  std::memcpy(p, &v0, 16);
  std::memcpy(p + 4, &v1, 16);
  p[8] = c[2][2];
}
inline void store_columns(const Col c[3], Eigen::Matrix<float, 3, 3>& M) { store_columns(c, M.data()); }

// Lane 3 set to +0.0f, for columns that go into a 4x4 matrix as they are.
inline Col clear_lane3(const Col& c) {
  using Bits = unsigned __attribute__((vector_size(16)));
  Bits bits;
  std::memcpy(&bits, &c, 16);
  bits &= Bits{~0u, ~0u, ~0u, 0u};
  Col out;
  std::memcpy(&out, &bits, 16);
  return out;
}

// Lane i of the 3x3 product A * B, column j: A(i,0)*B(0,j) + (A(i,1)*B(1,j) + A(i,2)*B(2,j)),
// the summation order of Eigen's coefficient-wise small product.
inline Col product_column(const Col A[3], const Col& b) {
  return A[0] * splat(b[0]) + (A[1] * splat(b[1]) + A[2] * splat(b[2]));
}

// The rotation exponential of hat(w) exactly as SO3(w) computes it: its columns
// (lane 3 unused) and, for the closed form, the angle and the double sine and cosine it used, so that a caller
// needing them for the same angle does not evaluate them a second time.
struct RotationExp {
  Col R[3];
  bool closed_form;  // false: first order I + hat(w), theta < 1e-12; the three below are unset
  double theta;
  double sin_theta;
  double cos_theta;
};
void rotation_exp(const Eigen::Matrix<float, 3, 1>& w, RotationExp& out);

}  // namespace detail
}  // namespace KELNA
