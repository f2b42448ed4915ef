// Reads one request per line from stdin, "<op> <inputs>", and answers each with one line of
// results, all numbers as hex floats (exact both ways) and matrices column-major. The Python
// tests send the same inputs to the module and compare its results with these bit for bit.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace {

// Runs KELNA operations on inputs given as text, so that another process can compare results.
// main() wraps each line in a Request, and answer() takes the op name from it, then draws the
// operands from the same stream in the order the op expects. Results go out through the put()
// overloads, and main() ends the reply with a newline. The order of reads and of put() calls in a
// branch is therefore the format its caller must match.
template <int Rows, int Cols>
using Mat = Eigen::Matrix<float, Rows, Cols>;

class Request {
 public:
  explicit Request(const std::string& line) : in_(line) {}

  std::string op() {
    std::string word;
    in_ >> word;
    return word;
  }

  float f() {
    std::string word;
    in_ >> word;
    // strtof accepts hex floats, which stream extraction into a float does not do reliably. With
    // no word left, the empty string gives 0.
    return std::strtof(word.c_str(), nullptr);
  }

  template <int Rows, int Cols>
  Mat<Rows, Cols> m() {
    Mat<Rows, Cols> M;
    // Fills Eigen's storage order: for a 3x3 matrix the fourth number lands in row 0, column 1.
    for (int i = 0; i < Rows * Cols; ++i) M.data()[i] = f();
    return M;
  }

 private:
  std::istringstream in_;
};

// Widening a float to double is exact, so no bits are lost. The leading space separates the
// numbers.
void put(double x) { std::printf(" %a", x); }

template <int Rows, int Cols>
void put(const Mat<Rows, Cols>& M) {
  for (int i = 0; i < Rows * Cols; ++i) put(static_cast<double>(M.data()[i]));
}

// coeffs() is ordered x, y, z, w.
void put(const Eigen::Quaternion<float>& q) { put(Mat<4, 1>(q.coeffs())); }

// False for an unknown op.
bool answer(Request& in) {
  const std::string op = in.op();
  if (op == "SO3") {
    put(KELNA::SO3(in.m<3, 1>()).R());
  } else if (op == "SO3.Exp") {
    put(KELNA::SO3::Exp(in.m<3, 1>()).R());
  } else if (op == "SO3.Exp_dt") {
    // Read in its own statement because C++ leaves the evaluation order of function arguments
    // open, and both reads advance one stream.
    const Mat<3, 1> w = in.m<3, 1>();
    put(KELNA::SO3::Exp(w, in.f()).R());
  } else if (op == "SO3.Exp_m3") {
    const Mat<3, 1> w = in.m<3, 1>();
    put(KELNA::SO3::Exp_m3(w, in.f()));
  } else if (op == "SO3.log") {
    const KELNA::SO3 r(in.m<3, 3>());
    // Stays -1 in the reply unless log() writes through the pointer.
    double theta = -1.0;
    put(r.log(&theta));
    put(theta);
    put(r.log_vee());
    put(r.quaternion());
    put(r.coeffs());
    put(r.yaw());
  } else if (op == "SO3.pair") {
    const KELNA::SO3 a(in.m<3, 3>());
    const KELNA::SO3 b(in.m<3, 3>());
    const Mat<3, 1> w = in.m<3, 1>();
    put(a.distance(b));
    put((a * b).R());
    put(a * w);
    put((a * w.x()).R());
    KELNA::SO3 left = a, right = a;
    left.update(w);
    right.updateRhs(w);
    put(left.R());
    put(right.R());
  } else if (op == "SE3") {
    put(KELNA::SE3(in.m<6, 1>()).T());
  } else if (op == "SE3.quaternion") {
    const Mat<4, 1> q = in.m<4, 1>();
    // Inputs come as x, y, z, w but Eigen's constructor takes w first: 0 0 0 1 becomes
    // Quaternion(1, 0, 0, 0), the identity.
    put(KELNA::SE3(Eigen::Quaternion<float>(q(3), q(0), q(1), q(2)), in.m<3, 1>()).T());
  } else if (op == "SE3.pose") {
    const KELNA::SE3 a(in.m<4, 4>());
    const Mat<3, 1> p = in.m<3, 1>();
    put(a.log_vee());
    put(a.inverse().T());
    put(a.adjoint());
    put(a * p);
    put(a * Mat<4, 1>(p.x(), p.y(), p.z(), 1.0f));
    put(a.quaternion());
  } else if (op == "SE3.pair") {
    const KELNA::SE3 a(in.m<4, 4>());
    const KELNA::SE3 b(in.m<4, 4>());
    const Mat<6, 1> delta = in.m<6, 1>();
    put(a.distance(b));
    put((a * b).T());
    KELNA::SE3 left = a, right = a;
    left.update(delta);
    right.updateRhs(delta);
    put(left.T());
    put(right.T());
  } else if (op == "S2") {
    const float length = in.f();
    const Mat<3, 1> direction = in.m<3, 1>();
    const Mat<2, 1> delta = in.m<2, 1>();
    KELNA::S2 s(length, direction);
    Mat<3, 3> H;
    Mat<3, 2> B, M;
    Mat<2, 3> N;
    s.S2_hat(H);
    s.S2_Bx(B);
    s.S2_Nx_yy(N);
    s.S2_Mx(M, delta);
    // Printed before update() and again after it, so the reply holds both states.
    put(s.vec);
    put(H);
    put(B);
    put(N);
    put(M);
    s.update(delta);
    put(s.vec);
  } else if (op == "A_matrix") {
    put(KELNA::A_matrix(in.m<3, 1>()));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    Request in(line);
    // An empty line yields an empty op, which also counts as unknown and ends the run.
    if (!answer(in)) {
      std::fprintf(stderr, "unknown request: %s\n", line.c_str());
      return 1;
    }
    std::printf("\n");
  }
  return 0;
}
