// Several threads share one SO3, one SE3 and one S2 and run every operation that only reads them
// (printing aside) at the same time; each thread must get the single-threaded results bit for
// bit. Under ThreadSanitizer (tsan preset) this also shows that no read writes shared memory,
// the constant identity the exponentials add to included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector2f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Bytes = std::vector<unsigned char>;

constexpr int kThreads = 4;
constexpr int kRounds = 50;
constexpr int kSamples = 48;

// Every result, appended as its raw bytes so that comparing two runs compares bits.
class Record {
 public:
  template <typename Derived>
  void add(const Eigen::MatrixBase<Derived>& m) {
    const typename Derived::PlainObject plain = m;
    append(plain.data(), sizeof(float) * static_cast<std::size_t>(plain.size()));
  }
  void add(const Eigen::Quaternionf& q) { add(q.coeffs()); }
  void add(const SO3& rotation) { add(rotation.R()); }
  void add(const SE3& pose) {
    add(pose.T());
    add(pose.R());
    add(pose.t());
  }
  void add(float f) { append(&f, sizeof f); }
  void add(double d) { append(&d, sizeof d); }

  Bytes bytes;

 private:
  void append(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), c, c + n);
  }
};

// Operands for every operation, from a fixed seed; rotation vectors of all sizes up to ~pi,
// the zero vector and one below the small-angle thresholds among them.
struct Samples {
  std::vector<Vector3f> w, p;
  std::vector<Vector4f> v4;
  std::vector<Vector6f> xi;
  std::vector<Vector2f> delta;
  std::vector<float> s;
  std::vector<Matrix3f> M;
  std::vector<Matrix4f> T;
};

const Samples& samples() {
  static const Samples kTable = [] {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Filled one element after the other, so the draws do not depend on argument order.
    auto draw = [&](auto v, float scale) {
      for (int k = 0; k < v.size(); ++k) v(k) = scale * unit(rng);
      return v;
    };
    Samples out;
    for (int i = 0; i < kSamples; ++i) {
      out.w.push_back(i == 0   ? Vector3f(Vector3f::Zero())
                      : i == 1 ? Vector3f(1e-13f, 0.0f, 0.0f)
                               : draw(Vector3f(), 1.8f));
      out.p.push_back(draw(Vector3f(), 10.0f));
      Vector4f v4 = draw(Vector4f(), 1.0f);
      v4(3) = 1.0f;
      out.v4.push_back(v4);
      Vector6f xi = draw(Vector6f(), 1.8f);
      xi.tail<3>() *= 3.0f;
      out.xi.push_back(xi);
      out.delta.push_back(i == 0 ? Vector2f(Vector2f::Zero()) : draw(Vector2f(), 1.0f));
      out.s.push_back(unit(rng));
      out.M.push_back(SO3::Exp(draw(Vector3f(), 3.0f)).R());
      const SO3 rotation = SO3::Exp(draw(Vector3f(), 3.0f));
      out.T.push_back(SE3(rotation, draw(Vector3f(), 5.0f)).T());
    }
    return out;
  }();
  return kTable;
}

// Runs the body once on this thread for the reference, then kRounds times on each of kThreads
// threads released together, and counts the runs that differ from the reference.
void expect_same_bits_in_every_thread(const std::function<Bytes()>& body) {
  const Bytes reference = body();
  ASSERT_FALSE(reference.empty());
  std::atomic<int> waiting{kThreads};
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round)
        if (body() != reference) ++mismatches[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Threads, SharedSO3GivesTheSameBitsInEveryThread) {
  const SO3 rot = SO3::Exp(Vector3f(0.3f, -0.5f, 0.7f));
  const Samples& in = samples();
  expect_same_bits_in_every_thread([&] {
    Record out;
    for (int i = 0; i < kSamples; ++i) {
      const Vector3f& w = in.w[i];
      const float dt = in.s[i];
      const SO3 other(in.M[i]);
      out.add(rot.R());
      out.add(rot.matrix());
      out.add(rot * other);
      out.add(rot * in.p[i]);
      out.add(rot * dt);
      out.add(rot.inverse());
      out.add(rot.adjoint());
      out.add(SO3::hat(w));
      out.add(SO3::vee(in.M[i]));
      out.add(SO3(w));
      out.add(SO3::Exp(w));
      out.add(SO3::Exp(w, dt));
      out.add(SO3::Exp_m3(w, dt));
      double theta = -1.0;
      out.add(rot.log(&theta));
      out.add(theta);
      out.add(other.log(&theta));
      out.add(theta);
      out.add(rot.log());
      out.add(rot.log_vee());
      out.add(rot.distance(other));
      out.add(rot.quaternion());
      out.add(rot.coeffs());
      out.add(rot.yaw());
      // Copies of the shared object are private to the thread and may change.
      SO3 left(rot), right(rot);
      left.update(w);
      right.updateRhs(w);
      SO3 assigned(other);
      assigned = rot;
      assigned.exp(SO3::hat(w));
      out.add(left);
      out.add(right);
      out.add(assigned);
    }
    return out.bytes;
  });
}

TEST(Threads, SharedSE3GivesTheSameBitsInEveryThread) {
  Vector6f xi;
  xi << 0.4f, -0.2f, 0.9f, 1.0f, -2.0f, 3.0f;
  const SE3 pose(xi);
  const Samples& in = samples();
  expect_same_bits_in_every_thread([&] {
    Record out;
    for (int i = 0; i < kSamples; ++i) {
      const SE3 other(in.T[i]);
      out.add(pose.T());
      out.add(pose.matrix());
      out.add(pose.R());
      out.add(pose.t());
      out.add(pose.translation());
      out.add(pose.so3());
      out.add(pose.quaternion());
      out.add(pose * other);
      out.add(other * pose);
      out.add(pose * in.p[i]);
      out.add(pose.transform(in.p[i]));
      out.add(pose * in.v4[i]);
      out.add(pose.inverse());
      out.add(pose.adjoint());
      out.add(pose.log());
      out.add(pose.log_vee());
      out.add(pose.distance(other));
      out.add(other.distance(pose));
      out.add(SE3(in.xi[i]));
      SE3 left(pose), right(pose);
      left.update(in.xi[i]);
      right.updateRhs(in.xi[i]);
      SE3 assigned(other);
      assigned = pose;
      assigned.exp(in.T[i]);
      out.add(left);
      out.add(right);
      out.add(assigned);
    }
    return out.bytes;
  });
}

TEST(Threads, SharedS2GivesTheSameBitsInEveryThread) {
  // The query members are not declared const; they are called on the one shared object to show
  // that they only read it.
  S2 sphere(9.81f, 0.2f, -0.4f, 0.9f);
  const Vector3f vec_before = sphere.vec;
  const Samples& in = samples();
  expect_same_bits_in_every_thread([&] {
    Record out;
    for (int i = 0; i < kSamples; ++i) {
      Matrix3f H;
      sphere.S2_hat(H);
      out.add(H);
      Eigen::Matrix<float, 3, 2> B, M;
      sphere.S2_Bx(B);
      out.add(B);
      Eigen::Matrix<float, 2, 3> N;
      sphere.S2_Nx_yy(N);
      out.add(N);
      sphere.S2_Mx(M, in.delta[i]);
      out.add(M);
      out.add(sphere.vec);
      out.add(sphere.length);
      out.add(KELNA::A_matrix(in.w[i]));
      S2 moved(sphere);
      moved.update(in.delta[i]);
      out.add(moved.vec);
    }
    return out.bytes;
  });
  EXPECT_EQ(std::memcmp(sphere.vec.data(), vec_before.data(), sizeof(float) * 3), 0);
}

}  // namespace
