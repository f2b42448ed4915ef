// Where does a point on a sphere of radius 2 go under a few box-plus steps, and how does its
// tangent basis turn with it while its length stays put?
#include <iostream>

#include "kelna/s2.hpp"

namespace {

const Eigen::IOFormat kRow(4, Eigen::DontAlignCols, ", ", ", ", "", "", "(", ")");

void show(KELNA::S2& point) {
  Eigen::Matrix<float, 3, 2> B;
  point.S2_Bx(B);
  std::cout << "  vec = " << point.vec.format(kRow) << "  |vec| = " << point.vec.norm() << "\n"
            << "  b1  = " << B.col(0).format(kRow) << "\n"
            << "  b2  = " << B.col(1).format(kRow) << "\n";
}

}  // namespace

int main() {
  // Radius 2, pointing up the z axis: the tangent basis starts as the x and y axes.
  KELNA::S2 point(2.0f, 0.0f, 0.0f, 1.0f);
  std::cout << "start\n";
  show(point);

  // Each step rotates vec by |delta| rad about the tangent axis delta0 * b1 + delta1 * b2.
  const Eigen::Matrix<float, 2, 1> steps[] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {0.3f, -0.4f}};
  for (const Eigen::Matrix<float, 2, 1>& delta : steps) {
    point.update(delta);
    std::cout << "after delta = " << delta.format(kRow) << "\n";
    show(point);
  }
  std::cout << "length = " << point.length << "\n";
  return 0;
}
