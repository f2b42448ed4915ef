// The loops over many elements: the batch functions of kelna/batch.hpp where the library has one
// for the class, else the single call per element (which the batch functions agree with).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelna/batch.hpp"

namespace kelna_python {
namespace batch {

template <typename G, typename T, typename = void>
struct has_exp : std::false_type {};
template <typename G, typename T>
struct has_exp<G, T, std::void_t<decltype(KELNA::Exp(std::declval<const T*>(), std::declval<G*>(), std::size_t()))>>
    : std::true_type {};

template <typename G, typename T, typename = void>
struct has_log : std::false_type {};
template <typename G, typename T>
struct has_log<G, T, std::void_t<decltype(KELNA::Log(std::declval<const G*>(), std::declval<T*>(), std::size_t()))>>
    : std::true_type {};

template <typename G, typename = void>
struct has_compose : std::false_type {};
template <typename G>
struct has_compose<G, std::void_t<decltype(KELNA::compose(std::declval<const G*>(), std::declval<const G*>(),
                                                          std::declval<G*>(), std::size_t()))>> : std::true_type {};

template <typename G, typename P, typename = void>
struct has_transform : std::false_type {};
template <typename G, typename P>
struct has_transform<G, P, std::void_t<decltype(KELNA::transform(std::declval<G>(), std::declval<const P*>(),
                                                                 std::declval<P*>(), std::size_t()))>> : std::true_type {};

template <typename G, typename Q, typename = void>
struct has_quaternion : std::false_type {};
template <typename G, typename Q>
struct has_quaternion<G, Q, std::void_t<decltype(KELNA::quaternion(std::declval<const G*>(), std::declval<Q*>(),
                                                                   std::size_t()))>> : std::true_type {};

template <typename T, typename G>
void Exp(const T* x, G* out, std::size_t n) {
  if constexpr (has_exp<G, T>::value) {
    KELNA::Exp(x, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = G::Exp(x[i]);
  }
}

template <typename G, typename T>
void Log(const G* x, T* out, std::size_t n) {
  if constexpr (has_log<G, T>::value) {
    KELNA::Log(x, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = G::Log(x[i]);
  }
}

template <typename G>
void compose(const G* a, const G* b, G* out, std::size_t n) {
  if constexpr (has_compose<G>::value) {
    KELNA::compose(a, b, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
  }
}

// The points p[i] moved by one element g, or by g[i] element by element.
template <typename G, typename P>
void transform(const G& g, const P* p, P* out, std::size_t n) {
  if constexpr (has_transform<const G&, P>::value) {
    KELNA::transform(g, p, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = g * p[i];
  }
}
template <typename G, typename P>
void transform(const G* g, const P* p, P* out, std::size_t n) {
  if constexpr (has_transform<const G*, P>::value) {
    KELNA::transform(g, p, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = g[i] * p[i];
  }
}

// The same between numpy's rows of scalars and the Eigen types. Where the type is stricter aligned
// than its scalar (double 6-vectors, quaternions), numpy's rows need not be: such rows pass
// through an aligned copy.
template <typename T, typename S>
constexpr bool aliases_rows = alignof(T) == alignof(S) && sizeof(T) == sizeof(S) * T::SizeAtCompileTime;

template <typename G, typename S, int d>
void exp_of_rows(const S* x, G* out, std::size_t n) {
  using T = Eigen::Matrix<S, d, 1>;
  if constexpr (aliases_rows<T, S>) {
    Exp(reinterpret_cast<const T*>(x), out, n);
  } else if constexpr (has_exp<G, T>::value) {
    std::vector<T> in(n);
    std::memcpy(static_cast<void*>(in.data()), x, sizeof(S) * d * n);
    KELNA::Exp(in.data(), out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = G::Exp(T(Eigen::Map<const T>(x + i * d)));
  }
}

template <typename G, typename S, int d>
void log_into_rows(const G* x, S* out, std::size_t n) {
  using T = Eigen::Matrix<S, d, 1>;
  if constexpr (aliases_rows<T, S>) {
    Log(x, reinterpret_cast<T*>(out), n);
  } else if constexpr (has_log<G, T>::value) {
    std::vector<T> result(n);
    KELNA::Log(x, result.data(), n);
    std::memcpy(out, static_cast<const void*>(result.data()), sizeof(S) * d * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) Eigen::Map<T>(out + i * d) = G::Log(x[i]);
  }
}

// The quaternions (x, y, z, w) of the elements into rows of four.
template <typename G, typename S>
void quaternion_rows(const G* x, S* out, std::size_t n) {
  using Q = Eigen::Quaternion<S>;
  // Our new arrays start 16-byte aligned (numpy's allocation), so rows of four floats are.
  if constexpr (has_quaternion<G, Q>::value && alignof(Q) <= 16 && sizeof(Q) == 16) {
    KELNA::quaternion(x, reinterpret_cast<Q*>(out), n);
  } else {
    for (std::size_t i = 0; i < n; ++i) Eigen::Map<Eigen::Matrix<S, 4, 1>>(out + 4 * i) = x[i].quaternion().coeffs();
  }
}

}  // namespace batch
}  // namespace kelna_python
