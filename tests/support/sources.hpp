#pragma once

// Where the operations of operations.hpp take their operands from, and where their results go.
// An operation asks a Source for what it needs (a scalar, a rotation, an array of poses, ...) and
// folds every result into a Results. The drivers choose the source: bytes from the fuzzer,
// a seeded generator, or a tape recorded once and replayed by several threads, so that they
// all read the same objects. Nothing here allocates except the tape.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../src/precision.hpp"
#include "kelna/s2.hpp"
#include "kelna/se3.hpp"
#include "kelna/so3.hpp"

namespace kelna_support {

using Eigen::Matrix3f;
using Eigen::Matrix4f;
using Eigen::Vector2f;
using Eigen::Vector3f;
using Eigen::Vector4f;
using KELNA::S2;
using KELNA::SE3;
using KELNA::SO3;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix6f = Eigen::Matrix<float, 6, 6>;

// Arrays reach past four blocks of the widest instruction set (16 floats), so that every tail
// length and a few whole blocks come up.
constexpr std::size_t kMaxCount = 70;
// Array starts move by up to this many elements from a 64-byte boundary.
constexpr unsigned kMaxOffset = 3;
// Operands beyond these may overflow legitimately (the logarithm of a product of arbitrary
// matrices grows with the seventh power of their elements, a norm squares that), so only
// operands within them are held to the no-exception guarantee: scalars, vectors and translations
// up to kTrapBound, matrices in the role of a rotation with elements up to kTrapMatrixBound.
constexpr float kTrapBound = 1e8f;
constexpr float kTrapMatrixBound = 4.0f;

// The library's thresholds (each from src/precision.hpp, with the floats on either side of it and
// values a tenth below and above), half turns, and the values at the edge of float.
struct SpecialValues {
  static constexpr unsigned kBoundCount = 11;
  // Angles and lengths at which an operation changes case.
  static void bounds(double (&out)[kBoundCount]) {
    namespace p = KELNA::detail;
    const double pi = 3.141592653589793;
    const double all[kBoundCount] = {p::kExpSmallAngle, p::kExpVectorSmallAngle, std::sqrt(p::kExpSeriesSquaredAngle),
                                     p::kJacobianSmallAngle, p::kJacobianSeriesAngle, p::kInverseJacobianSeriesAngle,
                                     // log_vee's cosine limits at either end, and its near-half-turn case.
                                     std::acos(p::kLogCosineLimit), pi - std::acos(p::kLogCosineLimit),
                                     std::acos(p::kLogNearHalfTurnCosine), p::kReferenceAxisSwitch,
                                     p::kMxSmallIncrement};
    for (unsigned k = 0; k < kBoundCount; ++k) out[k] = all[k];
  }
  static constexpr float kOthers[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 3.0f,
      3.14159274f, -3.14159274f, 3.14159250f, 1.57079637f, 6.28318548f, 1e6f, 1e20f,
      std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
      std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN()};
  static constexpr unsigned kPerBound = 5;
  static constexpr unsigned kCount = kBoundCount * kPerBound + sizeof(kOthers) / sizeof(kOthers[0]);

  SpecialValues() {
    unsigned n = 0;
    double all[kBoundCount];
    bounds(all);
    for (const double bound : all) {
      const float f = static_cast<float>(bound);
      const float above = std::nextafter(f, std::numeric_limits<float>::infinity());
      for (const float x : {0.9f * f, std::nextafter(f, 0.0f), f, above, 1.1f * f}) values[n++] = x;
    }
    for (const float x : kOthers) values[n++] = x;
  }
  float operator[](unsigned i) const { return values[i]; }

  float values[kCount];
};
inline const SpecialValues kSpecial;
constexpr unsigned kSpecialCount = SpecialValues::kCount;

inline std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The floats of a value that carry data (an SE3's padding, if any, excluded).
template <typename T>
constexpr std::size_t data_floats() {
  return std::is_same<T, SE3>::value ? 28 : sizeof(T) / sizeof(float);
}
template <typename T>
const float* floats(const T& x) {
  return reinterpret_cast<const float*>(&x);
}

// Operands for one operation at a time. References stay valid until the operation returns.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  virtual float scalar() = 0;
  // A number in [0, n).
  virtual unsigned choice(unsigned n) = 0;
  virtual const Vector2f& vector2() = 0;
  virtual const Vector3f& vector3() = 0;
  virtual const Vector4f& vector4() = 0;
  virtual const Vector6f& vector6() = 0;
  virtual const Matrix3f& matrix3() = 0;
  virtual const Matrix4f& matrix4() = 0;
  virtual const Eigen::Quaternionf& quaternion() = 0;
  virtual const SO3& so3() = 0;
  virtual const SE3& se3() = 0;
  // Not const: S2's query members are not declared const, although they only read.
  virtual S2& s2() = 0;
  virtual const Vector3f* vector3s(std::size_t n) = 0;
  virtual const Vector6f* vector6s(std::size_t n) = 0;
  virtual const SO3* so3s(std::size_t n) = 0;
  virtual const SE3* se3s(std::size_t n) = 0;

  std::size_t count() { return choice(kMaxCount + 1); }

  // Whether every operand of this operation so far was finite and within kTrapBound, and the
  // operation kept to its domain: then it must raise none of FE_INVALID, FE_DIVBYZERO and
  // FE_OVERFLOW.
  virtual bool trap_domain() { return trap_domain_; }
  // For inputs where the result itself is infinite or the contract allows the exception.
  virtual void leave_trap_domain_if(bool outside) {
    if (outside) trap_domain_ = false;
  }
  // Whether every operand of this operation so far was finite, of any magnitude.
  virtual bool finite() { return finite_; }
  virtual void start_operation() { trap_domain_ = finite_ = true; }

 protected:
  void note(float x) {
    if (!std::isfinite(x)) finite_ = false;
    if (!finite_ || std::fabs(x) > kTrapBound) trap_domain_ = false;
  }
  // An operand built from finite scalars may still hold NaN (the exponential of a huge twist).
  template <typename Derived>
  void note(const Eigen::MatrixBase<Derived>& m) {
    for (Eigen::Index k = 0; k < m.size(); ++k) note(m(k));
  }
  // A matrix in the role of a rotation.
  template <typename Derived>
  void note_rotation(const Eigen::MatrixBase<Derived>& m) {
    note(m);
    if (trap_domain_ && !(m.cwiseAbs().maxCoeff() <= kTrapMatrixBound)) trap_domain_ = false;
  }

 private:
  bool trap_domain_ = true;
  bool finite_ = true;
};

// A few values of one type, reused in turn, so that an operation can hold several at once.
template <typename T>
class Ring {
 public:
  template <typename... Args>
  T& emplace(Args&&... args) {
    std::optional<T>& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    slot.emplace(std::forward<Args>(args)...);
    return *slot;
  }

 private:
  static constexpr unsigned kSlots = 8;
  std::optional<T> slots_[kSlots];
  unsigned next_ = 0;
};

// Arrays of one type, reused in turn, each starting `offset` elements past a 64-byte boundary
// (an SE3 stays on its 16-byte alignment, the other types land on every alignment).
template <typename T>
class Arrays {
 public:
  // Fills elements [0, n) by copying what make() returns; an empty array may be a null pointer.
  template <typename Make>
  T* fill(std::size_t n, unsigned offset, Make make) {
    if (n == 0 && offset % 2 == 1) return nullptr;
    T* a = start(offset);
    for (std::size_t i = 0; i < n; ++i) new (a + i) T(make());
    return a;
  }
  T* start(unsigned offset) {
    unsigned char* storage = storage_[next_];
    next_ = (next_ + 1) % kArrays;
    return reinterpret_cast<T*>(storage) + offset;
  }

 private:
  static constexpr unsigned kArrays = 3;
  alignas(64) unsigned char storage_[kArrays][(kMaxCount + kMaxOffset + 1) * sizeof(T)];
  unsigned next_ = 0;
};

// Builds every operand from scalar() and choice(), which a subclass provides.
class Generator : public Source {
 public:
  float scalar() final {
    const float x = draw();
    note(x);
    return x;
  }

  const Vector2f& vector2() override {
    const float x = scalar();
    return v2_.emplace(x, scalar());
  }
  const Vector3f& vector3() override { return v3_.emplace(make_vector<3>()); }
  const Vector4f& vector4() override { return v4_.emplace(make_vector<4>()); }
  const Vector6f& vector6() override { return v6_.emplace(make_vector<6>()); }
  const Matrix3f& matrix3() override { return m3_.emplace(make_matrix3()); }
  const Matrix4f& matrix4() override { return m4_.emplace(make_matrix4()); }
  const Eigen::Quaternionf& quaternion() override {
    const Vector4f c = make_vector<4>();
    return q_.emplace(c(3), c(0), c(1), c(2));
  }
  const SO3& so3() override { return so3_.emplace(make_matrix3()); }
  const SE3& se3() override { return se3_.emplace(make_se3()); }
  S2& s2() override {
    const float length = scalar();
    return s2_.emplace(length, make_vector<3>());
  }
  const Vector3f* vector3s(std::size_t n) override {
    return v3s_.fill(n, choice(kMaxOffset + 1), [this] { return make_vector<3>(); });
  }
  const Vector6f* vector6s(std::size_t n) override {
    return v6s_.fill(n, choice(kMaxOffset + 1), [this] { return make_vector<6>(); });
  }
  const SO3* so3s(std::size_t n) override {
    return so3s_.fill(n, choice(kMaxOffset + 1), [this] { return SO3(make_matrix3()); });
  }
  const SE3* se3s(std::size_t n) override {
    return se3s_.fill(n, choice(kMaxOffset + 1), [this] { return make_se3(); });
  }

 protected:
  virtual float draw() = 0;

 private:
  // A quarter of the 3-vectors, and of the twists' rotation parts, lie along a coordinate axis:
  // their length is then a scalar of its own, a threshold among them.
  template <int N>
  Eigen::Matrix<float, N, 1> make_vector() {
    Eigen::Matrix<float, N, 1> v;
    int k = 0;
    if ((N == 3 || N == 6) && choice(4) == 0) {
      v.template head<3>().setZero();
      v(choice(3)) = scalar();
      k = 3;
    }
    for (; k < N; ++k) v(k) = scalar();
    return v;
  }

  // Any matrix, a rotation, a signed permutation (identity, half turns, their negatives, ties on
  // the diagonal), a rotation with one element replaced, or a scaled rotation.
  Matrix3f make_matrix3() {
    const Matrix3f M = matrix3_of_kind(choice(5));
    note_rotation(M);
    return M;
  }
  Matrix3f matrix3_of_kind(unsigned kind) {
    switch (kind) {
      case 0: {
        Matrix3f M;
        for (int k = 0; k < 9; ++k) M(k) = scalar();
        return M;
      }
      case 1:
        return SO3::Exp(make_vector<3>()).R();
      case 2: {
        static constexpr int kPerm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        const unsigned p = choice(6), signs = choice(8);
        Matrix3f M = Matrix3f::Zero();
        for (int r = 0; r < 3; ++r) M(r, kPerm[p][r]) = (signs >> r & 1) ? -1.0f : 1.0f;
        return M;
      }
      case 3: {
        Matrix3f M = SO3::Exp(make_vector<3>()).R();
        const unsigned k = choice(9);
        M(k) = scalar();
        return M;
      }
      default: {
        const Matrix3f R = SO3::Exp(make_vector<3>()).R();
        return scalar() * R;
      }
    }
  }

  // Any 4x4 matrix, or a rigid transform [R t; 0 0 0 1].
  Matrix4f make_matrix4() {
    Matrix4f M;
    if (choice(2) == 0) {
      for (int k = 0; k < 16; ++k) M(k) = scalar();
      note_rotation(M);
    } else {
      M.setIdentity();
      M.topLeftCorner<3, 3>() = make_matrix3();
      M.topRightCorner<3, 1>() = make_vector<3>();
    }
    return M;
  }

  SE3 make_se3() {
    const SE3 T = choice(2) ? SE3(make_vector<6>()) : SE3(make_matrix4());
    note(T.T());
    return T;
  }

  Ring<Vector2f> v2_;
  Ring<Vector3f> v3_;
  Ring<Vector4f> v4_;
  Ring<Vector6f> v6_;
  Ring<Matrix3f> m3_;
  Ring<Matrix4f> m4_;
  Ring<Eigen::Quaternionf> q_;
  Ring<SO3> so3_;
  Ring<SE3> se3_;
  Ring<S2> s2_;
  Arrays<Vector3f> v3s_;
  Arrays<Vector6f> v6s_;
  Arrays<SO3> so3s_;
  Arrays<SE3> se3s_;
};

// Seeded draws: a quarter from kSpecial, the rest over every magnitude from 1e-14 to 1e3 with
// small integers and signed zeros mixed in. With finite_only, only values inside the trap domain.
class RandomSource : public Generator {
 public:
  explicit RandomSource(std::uint32_t seed, bool finite_only = false) : rng_(seed), finite_only_(finite_only) {}

  void reseed(std::uint32_t seed) { rng_.seed(seed); }
  unsigned choice(unsigned n) override { return static_cast<unsigned>(rng_() % n); }

 protected:
  float draw() override {
    for (;;) {
      const float x = candidate();
      if (!finite_only_ || (std::isfinite(x) && std::fabs(x) <= kTrapBound)) return x;
    }
  }

 private:
  float candidate() {
    const float sign = (rng_() & 1) ? -1.0f : 1.0f;
    switch (rng_() % 8) {
      case 0:
      case 1:
        return kSpecial[rng_() % kSpecialCount];
      case 2:
        return static_cast<float>(static_cast<int>(rng_() % 7) - 3);
      case 3:
      case 4:
        return sign * static_cast<float>(std::pow(10.0, -14.0 + 17.0 * unit_(rng_)));
      default:
        return sign * static_cast<float>(4.0 * unit_(rng_));
    }
  }

  std::mt19937 rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  bool finite_only_;
};

// The fuzzer's bytes. A tag byte chooses how a scalar is read: raw float bits (NaN payloads,
// infinities, subnormals), a value from kSpecial, or a 16-bit mantissa in [-1, 1) scaled by
// 2^(3 - e), e = 0..31, which reaches from about 8 down past the 1e-12 threshold. Reads past the
// end give zero bytes, so every input is valid.
class ByteSource : public Generator {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t position() const { return pos_; }
  void rewind(std::size_t pos) {
    pos_ = pos;
    drawn_count_ = 0;
  }
  unsigned choice(unsigned n) override { return byte() % n; }

  // The scalars drawn since the last rewind (the first kDrawnKept of them), for a report.
  std::size_t drawn_count() const { return drawn_count_; }
  float drawn(std::size_t i) const { return drawn_[i]; }
  static constexpr std::size_t kDrawnKept = 4096;

 protected:
  float draw() override {
    const float x = read();
    if (drawn_count_ < kDrawnKept) drawn_[drawn_count_] = x;
    ++drawn_count_;
    return x;
  }

 private:
  float read() {
    const std::uint8_t tag = byte();
    switch (tag & 7) {
      case 0: {
        std::uint32_t u = 0;
        for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(byte()) << (8 * k);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
      }
      case 1:
        return kSpecial[byte() % kSpecialCount];
      default: {
        const unsigned lo = byte();
        const int m = static_cast<int>(lo | static_cast<unsigned>(byte()) << 8) - 32768;
        return std::ldexp(static_cast<float>(m), -12 - (tag >> 3));
      }
    }
  }

 std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  float drawn_[kDrawnKept];
  std::size_t drawn_count_ = 0;
};

// Every operand one run of an operation took, in order, so that other runs (other threads) can
// read the very same objects.
struct Tape {
  template <typename T>
  struct Track {
    std::vector<T> items;
    std::size_t next = 0;
  };
  // A copy of an array at the same distance from a 64-byte boundary as the original.
  template <typename T>
  struct Array {
    Array(const T* a, std::size_t n) : bytes(n * sizeof(T) + 128) {
      const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(a) % 64;
      const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 63) / 64 * 64;
      start = base + misalignment - reinterpret_cast<std::uintptr_t>(bytes.data());
      for (std::size_t i = 0; i < n; ++i) new (bytes.data() + start + i * sizeof(T)) T(a[i]);
    }
    const T* data() const { return reinterpret_cast<const T*>(bytes.data() + start); }
    std::vector<unsigned char> bytes;
    std::size_t start;
  };
  Track<float> scalars;
  Track<unsigned> choices;
  // What finite() and trap_domain() answered.
  Track<unsigned char> answers;
  Track<Vector2f> v2;
  Track<Vector3f> v3;
  Track<Vector4f> v4;
  Track<Vector6f> v6;
  Track<Matrix3f> m3;
  Track<Matrix4f> m4;
  Track<Eigen::Quaternionf> q;
  Track<SO3> so3;
  Track<SE3> se3;
  Track<S2> s2;
  Track<Array<Vector3f>> v3s;
  Track<Array<Vector6f>> v6s;
  Track<Array<SO3>> so3s;
  Track<Array<SE3>> se3s;
};

// Passes a source's operands through and writes them to a tape.
class Recorder : public Source {
 public:
  Recorder(Source& from, Tape& tape) : from_(from), tape_(tape) {}

  float scalar() override { return keep_value(tape_.scalars, from_.scalar()); }
  unsigned choice(unsigned n) override { return keep_value(tape_.choices, from_.choice(n)); }
  const Vector2f& vector2() override { return keep(tape_.v2, from_.vector2()); }
  const Vector3f& vector3() override { return keep(tape_.v3, from_.vector3()); }
  const Vector4f& vector4() override { return keep(tape_.v4, from_.vector4()); }
  const Vector6f& vector6() override { return keep(tape_.v6, from_.vector6()); }
  const Matrix3f& matrix3() override { return keep(tape_.m3, from_.matrix3()); }
  const Matrix4f& matrix4() override { return keep(tape_.m4, from_.matrix4()); }
  const Eigen::Quaternionf& quaternion() override { return keep(tape_.q, from_.quaternion()); }
  const SO3& so3() override { return keep(tape_.so3, from_.so3()); }
  const SE3& se3() override { return keep(tape_.se3, from_.se3()); }
  S2& s2() override { return keep(tape_.s2, from_.s2()); }
  const Vector3f* vector3s(std::size_t n) override { return keep(tape_.v3s, from_.vector3s(n), n); }
  const Vector6f* vector6s(std::size_t n) override { return keep(tape_.v6s, from_.vector6s(n), n); }
  const SO3* so3s(std::size_t n) override { return keep(tape_.so3s, from_.so3s(n), n); }
  const SE3* se3s(std::size_t n) override { return keep(tape_.se3s, from_.se3s(n), n); }
  bool trap_domain() override { return keep_value<unsigned char>(tape_.answers, from_.trap_domain()) != 0; }
  void leave_trap_domain_if(bool outside) override { from_.leave_trap_domain_if(outside); }
  bool finite() override { return keep_value<unsigned char>(tape_.answers, from_.finite()) != 0; }
  void start_operation() override { from_.start_operation(); }

 private:
  template <typename T, typename V>
  V& keep(Tape::Track<T>& track, V& value) {
    track.items.push_back(value);
    return value;
  }
  template <typename T>
  T keep_value(Tape::Track<T>& track, T value) {
    track.items.push_back(value);
    return value;
  }
  template <typename T>
  const T* keep(Tape::Track<Tape::Array<T>>& track, const T* a, std::size_t n) {
    track.items.emplace_back(a, n);
    return a;
  }

  Source& from_;
  Tape& tape_;
};

// Hands out the operands of a recorded tape, the recorded objects themselves (not copies).
// Several threads may replay one tape at once, each with its own Replayer.
class Replayer : public Source {
 public:
  explicit Replayer(Tape& tape) : tape_(tape) {}

  float scalar() override { return next(tape_.scalars, scalar_); }
  unsigned choice(unsigned) override { return next(tape_.choices, choice_); }
  const Vector2f& vector2() override { return next(tape_.v2, v2_); }
  const Vector3f& vector3() override { return next(tape_.v3, v3_); }
  const Vector4f& vector4() override { return next(tape_.v4, v4_); }
  const Vector6f& vector6() override { return next(tape_.v6, v6_); }
  const Matrix3f& matrix3() override { return next(tape_.m3, m3_); }
  const Matrix4f& matrix4() override { return next(tape_.m4, m4_); }
  const Eigen::Quaternionf& quaternion() override { return next(tape_.q, q_); }
  const SO3& so3() override { return next(tape_.so3, so3_); }
  const SE3& se3() override { return next(tape_.se3, se3_); }
  S2& s2() override { return next(tape_.s2, s2_); }
  const Vector3f* vector3s(std::size_t) override { return array(tape_.v3s, v3s_); }
  const Vector6f* vector6s(std::size_t) override { return array(tape_.v6s, v6s_); }
  const SO3* so3s(std::size_t) override { return array(tape_.so3s, so3s_); }
  const SE3* se3s(std::size_t) override { return array(tape_.se3s, se3s_); }
  bool trap_domain() override { return next(tape_.answers, answer_) != 0; }
  void leave_trap_domain_if(bool) override {}
  bool finite() override { return next(tape_.answers, answer_) != 0; }

 private:
  template <typename T>
  T& next(Tape::Track<T>& track, std::size_t& i) {
    return track.items.at(i++);
  }
  template <typename T>
  const T* array(Tape::Track<Tape::Array<T>>& track, std::size_t& i) {
    return track.items.at(i++).data();
  }

  Tape& tape_;
  std::size_t scalar_ = 0, choice_ = 0, answer_ = 0, v2_ = 0, v3_ = 0, v4_ = 0, v6_ = 0, m3_ = 0, m4_ = 0, q_ = 0, so3_ = 0,
              se3_ = 0, s2_ = 0, v3s_ = 0, v6s_ = 0, so3s_ = 0, se3s_ = 0;
};

// Every result of an operation folded into one hash of its bits, and the first guarantee that
// did not hold.
class Results {
 public:
  template <typename Derived>
  void add(const Eigen::MatrixBase<Derived>& m) {
    const typename Derived::PlainObject plain = m;
    for (Eigen::Index k = 0; k < plain.size(); ++k) add(plain.data()[k]);
  }
  void add(float x) { hash_ = (hash_ ^ bits(x)) * 1099511628211ull; }
  void add(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    hash_ = (hash_ ^ u) * 1099511628211ull;
  }
  void add(const Eigen::Quaternionf& q) { add(q.coeffs()); }
  void add(const SO3& R) { add(R.R()); }
  void add(const SE3& T) {
    add(T.T());
    add(T.R());
    add(T.t());
  }
  void add(const S2& s) {
    add(s.vec);
    add(s.length);
  }
  template <typename T>
  void add(const T* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add(a[i]);
  }

  void check(bool holds, const char* what, int line) {
    if (!holds && !failure_) {
      failure_ = what;
      line_ = line;
    }
  }

  // A description of the first failure, for the report.
  void describe(const std::string& text) {
    if (detail_.empty()) detail_ = text;
  }
  const std::string& detail() const { return detail_; }

  std::uint64_t hash() const { return hash_; }
  // The first failed check, or null.
  const char* failure() const { return failure_; }
  int failure_line() const { return line_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
  const char* failure_ = nullptr;
  int line_ = 0;
  std::string detail_;
};

#define KELNA_SUPPORT_CHECK(out, cond) (out).check((cond), #cond, __LINE__)

}  // namespace kelna_support
