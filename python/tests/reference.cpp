// Reads one request per line from stdin, "<f|d> <op> <inputs>", and answers each with one line of
// results, all numbers as hex floats (exact both ways) and matrices column-major: f asks the float
// classes (SO3, SE3, S2), d their double twins (SO3d, SE3d, S2d). The Python tests send the same
// inputs to the module and compare its results with these bit for bit.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "kelna/s2.hpp"
#include "kelna/s2d.hpp"
#include "kelna/se3.hpp"
#include "kelna/se3d.hpp"
#include "kelna/so3.hpp"
#include "kelna/so3d.hpp"

namespace {

// A cursor over the words of one line. Each read consumes its words, so the order of calls is the
// order of the inputs. C++ does not fix the order in which arguments are evaluated, so no call
// should contain two reads.
class Request {
 public:
  explicit Request(const std::string& line) : in_(line) {}

  // Gives an empty string when the line has no more words, which matches no scalar and no op.
  std::string op() {
    std::string word;
    in_ >> word;
    return word;
  }

  // Reads a word and leaves the parsing to the C library, which accepts hex floats: 0x1.8p+1 gives
  // 3. An exhausted line yields 0, so the sender must supply every number.
  template <typename S>
  S f() {
    std::string word;
    in_ >> word;
    // strtof rounds straight to float; going through double could round twice.
    if constexpr (std::is_same_v<S, float>) {
      return std::strtof(word.c_str(), nullptr);
    } else {
      return std::strtod(word.c_str(), nullptr);
    }
  }

  template <typename S, int Rows, int Cols>
  Eigen::Matrix<S, Rows, Cols> m() {
    Eigen::Matrix<S, Rows, Cols> M;
    // Fills Eigen's storage in its default column-major order: in a 3x3 matrix number 5, counted
    // from 0, lands in row 2, column 1.
    for (int i = 0; i < Rows * Cols; ++i) M.data()[i] = f<S>();
    return M;
  }

 private:
  std::istringstream in_;
};

// Widening a float to double is exact, so one format serves both scalars.
void put(double x) { std::printf(" %a", x); }

template <typename S, int Rows, int Cols>
void put(const Eigen::Matrix<S, Rows, Cols>& M) {
  for (int i = 0; i < Rows * Cols; ++i) put(static_cast<double>(M.data()[i]));
}

// Eigen stores the coefficients as x, y, z, w, so w is printed last.
template <typename S>
void put(const Eigen::Quaternion<S>& q) {
  put(Eigen::Matrix<S, 4, 1>(q.coeffs()));
}

// The classes of one scalar, answering the same ops.
template <typename S, typename SO3, typename SE3, typename S2>
struct Classes {
  template <int Rows, int Cols>
  using Mat = Eigen::Matrix<S, Rows, Cols>;

  // False for an unknown op.
  static bool answer(const std::string& op, Request& in);
};

// Each branch reads its inputs, then prints its results; the order of the put() calls is the
// answer's format, which the reader has to follow. An unknown op prints nothing.
template <typename S, typename SO3, typename SE3, typename S2>
bool Classes<S, SO3, SE3, S2>::answer(const std::string& op, Request& in) {
  if (op == "SO3") {
    put(SO3(in.template m<S, 3, 1>()).R());
  } else if (op == "SO3.Exp") {
    put(SO3::Exp(in.template m<S, 3, 1>()).R());
  } else if (op == "SO3.Exp_dt") {
    // Read into a variable first, so that the vector is taken from the line before the scalar that
    // follows it.
    const Mat<3, 1> w = in.template m<S, 3, 1>();
    put(SO3::Exp(w, in.template f<S>()).R());
  } else if (op == "SO3.Exp_m3") {
    const Mat<3, 1> w = in.template m<S, 3, 1>();
    put(SO3::Exp_m3(w, in.template f<S>()));
  } else if (op == "SO3.log") {
    const SO3 r(in.template m<S, 3, 3>());
    // The start value is no angle log() would return, so a theta left unwritten shows up in the
    // answer.
    double theta = -1.0;
    put(r.log(&theta));
    put(theta);
    put(r.log_vee());
    put(r.quaternion());
    put(r.coeffs());
    put(r.yaw());
  } else if (op == "SO3.pair") {
    const SO3 a(in.template m<S, 3, 3>());
    const SO3 b(in.template m<S, 3, 3>());
    const Mat<3, 1> w = in.template m<S, 3, 1>();
    put(a.distance(b));
    put((a * b).R());
    put(a * w);
    // The first component of w doubles as the scalar factor, which saves an extra input.
    put((a * w.x()).R());
    // Two copies, so that both updates start from a.
    SO3 left = a, right = a;
    left.update(w);
    right.updateRhs(w);
    put(left.R());
    put(right.R());
  } else if (op == "SE3") {
    put(SE3(in.template m<S, 6, 1>()).T());
  } else if (op == "SE3.quaternion") {
    const Mat<4, 1> q = in.template m<S, 4, 1>();
    // Eigen's constructor takes w first while the request ends with it: 1 2 3 4 means x = 1, y =
    // 2, z = 3, w = 4.
    put(SE3(Eigen::Quaternion<S>(q(3), q(0), q(1), q(2)), in.template m<S, 3, 1>()).T());
  } else if (op == "SE3.pose") {
    const SE3 a(in.template m<S, 4, 4>());
    const Mat<3, 1> p = in.template m<S, 3, 1>();
    put(a.log_vee());
    put(a.inverse().T());
    put(a.adjoint());
    put(a * p);
    put(a * Mat<4, 1>(p.x(), p.y(), p.z(), S(1)));
    put(a.quaternion());
  } else if (op == "SE3.pair") {
    const SE3 a(in.template m<S, 4, 4>());
    const SE3 b(in.template m<S, 4, 4>());
    const Mat<6, 1> delta = in.template m<S, 6, 1>();
    put(a.distance(b));
    put((a * b).T());
    SE3 left = a, right = a;
    left.update(delta);
    right.updateRhs(delta);
    put(left.T());
    put(right.T());
  } else if (op == "S2") {
    const S length = in.template f<S>();
    const Mat<3, 1> direction = in.template m<S, 3, 1>();
    const Mat<2, 1> delta = in.template m<S, 2, 1>();
    S2 s(length, direction);
    Mat<3, 3> H;
    Mat<3, 2> B, M;
    Mat<2, 3> N;
    s.S2_hat(H);
    s.S2_Bx(B);
    s.S2_Nx_yy(N);
    s.S2_Mx(M, delta);
    put(s.vec);
    put(H);
    put(B);
    put(N);
    put(M);
    // The update comes last because it moves s: everything printed above belongs to the starting
    // point.
    s.update(delta);
    put(s.vec);
  } else if (op == "A_matrix") {
    put(KELNA::A_matrix(in.template m<S, 3, 1>()));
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
    const std::string scalar = in.op();
    const std::string op = in.op();
    // Any scalar other than d or f counts as unknown, like an unknown op.
    const bool known = scalar == "d" ? Classes<double, KELNA::SO3d, KELNA::SE3d, KELNA::S2d>::answer(op, in)
                                     : scalar == "f" && Classes<float, KELNA::SO3, KELNA::SE3, KELNA::S2>::answer(op, in);
    if (!known) {
      // The message goes to stderr, keeping stdout to answers only, and the first unknown request
      // ends the run.
      std::fprintf(stderr, "unknown request: %s\n", line.c_str());
      return 1;
    }
    // Ends the one answer line of this request. Nothing is flushed here, so a caller on a pipe
    // should not wait for an answer before sending its next request.
    std::printf("\n");
  }
  return 0;
}
