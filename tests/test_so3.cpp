#include "kelna/so3.hpp"

#include <gtest/gtest.h>

TEST(SO3Hat, Layout) {
  const Eigen::Matrix3f H = KELNA::SO3::hat(Eigen::Vector3f(1, 2, 3));
  Eigen::Matrix3f expected;
  expected << 0, -3, 2, 3, 0, -1, -2, 1, 0;
  EXPECT_EQ(H, expected);
}
