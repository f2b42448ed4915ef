// What the bindings need to know of each class: its scalar, its Python names, the kind of group
// it is. The float classes and their double twins share every binding through these.
#pragma once

#include <type_traits>

#include "kelna/s2.hpp"
#include "kelna/s2d.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

namespace kelna_python {

enum class Shape { rotation, pose, sphere };

template <typename E>
struct Kind;

template <>
struct Kind<KELNA::SO3> {
  using Scalar = float;
  using Float = KELNA::SO3;
  static constexpr Shape shape = Shape::rotation;
  static constexpr const char* name = "SO3";
  static constexpr const char* array = "SO3Array";
};
template <>
struct Kind<KELNA::SO3d> {
  using Scalar = double;
  using Float = KELNA::SO3;  // the float class: what cast_float() gives
  static constexpr Shape shape = Shape::rotation;
  static constexpr const char* name = "SO3d";
  static constexpr const char* array = "SO3dArray";
};
template <>
struct Kind<KELNA::SE3> {
  using Scalar = float;
  using Float = KELNA::SE3;
  using Rotation = KELNA::SO3;
  static constexpr Shape shape = Shape::pose;
  static constexpr const char* name = "SE3";
  static constexpr const char* array = "SE3Array";
};
template <>
struct Kind<KELNA::SE3d> {
  using Scalar = double;
  using Float = KELNA::SE3;  // what cast_float() gives
  using Rotation = KELNA::SO3d;
  static constexpr Shape shape = Shape::pose;
  static constexpr const char* name = "SE3d";
  static constexpr const char* array = "SE3dArray";
};
template <>
struct Kind<KELNA::S2> {
  using Scalar = float;
  using Float = KELNA::S2;
  static constexpr Shape shape = Shape::sphere;
  static constexpr const char* name = "S2";
  static constexpr const char* array = "S2Array";
};
template <>
struct Kind<KELNA::S2d> {
  using Scalar = double;
  using Float = KELNA::S2;  // what cast_float() gives
  static constexpr Shape shape = Shape::sphere;
  static constexpr const char* name = "S2d";
  static constexpr const char* array = "S2dArray";
};

template <typename E, typename = void>
struct is_element : std::false_type {};
template <typename E>
struct is_element<E, std::void_t<decltype(Kind<E>::name)>> : std::true_type {};

template <typename E>
using Scalar = typename Kind<E>::Scalar;

// The float text of a doc, or the double one where the two classes differ.
template <typename E>
constexpr const char* pick(const char* float_doc, const char* double_doc) {
  return std::is_same_v<Scalar<E>, float> ? float_doc : double_doc;
}

// isclose's default tolerance: a few ulp of 1 in float; in double a resolution far above
// double's rounding, below any error that matters.
template <typename S>
constexpr S default_atol() {
  return std::is_same_v<S, float> ? S(1e-6f) : S(1e-12);
}

}  // namespace kelna_python
