// Where does a point seen by a camera on a robot end up in the world, and how do we get back?
// Compose two poses from twists, transform a point, invert, and take the logarithm back to a twist.
#include <cmath>
#include <iostream>

#include "kelna/se3.hpp"

int main() {
  using Twist = Eigen::Matrix<float, 6, 1>;
  const float quarter_turn = static_cast<float>(M_PI / 2);

  // Twists are (rotation vector in rad, translational part), rotation first.
  Twist xi_world_robot;
  xi_world_robot << 0.0f, 0.0f, quarter_turn, 2.0f, 0.0f, 0.0f;
  const KELNA::SE3 world_T_robot(xi_world_robot);
  // The exponential drives along an arc: the robot ends at V * (2, 0, 0), not at (2, 0, 0).
  std::cout << "robot position = " << world_T_robot.t().transpose() << "\n";
  // The camera sits 0.5 m ahead of the robot's centre and 0.3 m up, looking the same way.
  const KELNA::SE3 robot_T_camera(Eigen::Matrix3f::Identity(), Eigen::Vector3f(0.5f, 0.0f, 0.3f));
  const KELNA::SE3 world_T_camera = world_T_robot * robot_T_camera;

  std::cout << "world_T_camera =\n";
  world_T_camera.print();

  const Eigen::Vector3f p_camera(1.0f, 0.0f, 0.0f);  // 1 m straight ahead of the camera
  const Eigen::Vector3f p_world = world_T_camera * p_camera;
  std::cout << "p_camera = " << p_camera.transpose() << "  ->  p_world = " << p_world.transpose()
            << "\n";

  const KELNA::SE3 camera_T_world = world_T_camera.inverse();
  const Eigen::Vector3f back = camera_T_world * p_world;
  std::cout << "back in the camera frame: " << back.transpose() << " (error "
            << (back - p_camera).norm() << " m)\n";

  // The twist of world_T_robot read back from its pose, and how far the round trip is from it.
  std::cout << "log(world_T_robot) =\n";
  world_T_robot.print_lie();
  const Twist xi_back = world_T_robot.log_vee();
  std::cout << "twist round trip error = " << (xi_back - xi_world_robot).norm() << "\n";
  std::cout << "distance(world_T_camera, world_T_robot) = "
            << world_T_camera.distance(world_T_robot) << "\n";
  return 0;
}
