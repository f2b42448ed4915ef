// The batch functions of kelna/batch.hpp between numpy's rows of numbers and the library's types,
// for either scalar.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kelna/batch.hpp"

namespace kelna_python {
namespace batch {

// Whether numpy's rows of d scalars can be read as an array of T in place: T as aligned as its
// scalar and no larger. Double 6-vectors are 16-byte aligned, which numpy's rows need not be;
// they pass through an aligned copy.
template <typename T, typename S>
constexpr bool aliases_rows = alignof(T) == alignof(S) && sizeof(T) == sizeof(S) * T::SizeAtCompileTime;

// out[i] = Exp(x[i]) of the n rows of d numbers at x.
template <typename G, typename S, int d>
void exp_of_rows(const S* x, G* out, std::size_t n) {
  using T = Eigen::Matrix<S, d, 1>;
  if constexpr (aliases_rows<T, S>) {
    KELNA::Exp(reinterpret_cast<const T*>(x), out, n);
  } else {
    std::vector<T> in(n);
    std::memcpy(static_cast<void*>(in.data()), x, sizeof(S) * d * n);
    KELNA::Exp(in.data(), out, n);
  }
}

// The rows of d numbers at out <- Log(x[i]).
template <typename G, typename S, int d>
void log_into_rows(const G* x, S* out, std::size_t n) {
  using T = Eigen::Matrix<S, d, 1>;
  if constexpr (aliases_rows<T, S>) {
    KELNA::Log(x, reinterpret_cast<T*>(out), n);
  } else {
    std::vector<T> result(n);
    KELNA::Log(x, result.data(), n);
    std::memcpy(out, static_cast<const void*>(result.data()), sizeof(S) * d * n);
  }
}

// The quaternions (x, y, z, w) of the elements into rows of four: the float batch conversion
// (our new arrays start 16-byte aligned, as its quaternions must), the single call per element
// for double, which has no batch conversion.
template <typename G, typename S>
void quaternion_rows(const G* x, S* out, std::size_t n) {
  if constexpr (std::is_same_v<S, float>) {
    static_assert(alignof(Eigen::Quaternion<float>) <= 16 && sizeof(Eigen::Quaternion<float>) == 16,
                  "float quaternions alias numpy's rows of four");
    KELNA::quaternion(x, reinterpret_cast<Eigen::Quaternion<float>*>(out), n);
  } else {
    for (std::size_t i = 0; i < n; ++i) Eigen::Map<Eigen::Matrix<S, 4, 1>>(out + 4 * i) = x[i].quaternion().coeffs();
  }
}

}  // namespace batch
}  // namespace kelna_python
