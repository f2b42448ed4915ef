// What does a rotation vector do? Build two rotations, compose them, rotate a point, and take the
// logarithm back to a rotation vector.
#include <cmath>
#include <iostream>

#include "kelna/so3.hpp"

int main() {
  const float quarter_turn = static_cast<float>(M_PI / 2);
  // A quarter turn about z, then a quarter turn about x, each from its rotation vector (radians).
  const KELNA::SO3 world_R_a(Eigen::Vector3f(0.0f, 0.0f, quarter_turn));
  const KELNA::SO3 a_R_b(Eigen::Vector3f(quarter_turn, 0.0f, 0.0f));
  const KELNA::SO3 world_R_b = world_R_a * a_R_b;

  std::cout << "world_R_b =\n";
  world_R_b.print();

  const Eigen::Vector3f p_b(1.0f, 2.0f, 3.0f);
  const Eigen::Vector3f p_world = world_R_b * p_b;
  std::cout << "p_b = " << p_b.transpose() << "  ->  p_world = " << p_world.transpose() << "\n";

  double angle = 0.0;
  const Eigen::Vector3f w = KELNA::SO3::vee(world_R_b.log(&angle));
  std::cout << "log(world_R_b) = " << w.transpose() << " (angle " << angle << " rad, expected "
            << 2 * M_PI / 3 << ")\n";
  std::cout << "round trip error = " << world_R_b.distance(KELNA::SO3(w)) << " rad\n";
  return 0;
}
