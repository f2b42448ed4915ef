#include "g2o.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace {

// A quaternion further than this from unit length is more likely a misplaced column than
// rounding in the file; anything closer is normalised.
constexpr double kQuaternionNormTolerance = 1e-3;

// The words of one line, split at blanks (a '\r' of a Windows file counts as one).
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> words;
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  for (std::size_t k = 0; k < line.size();) {
    if (blank(line[k])) {
      ++k;
      continue;
    }
    const std::size_t start = k;
    while (k < line.size() && !blank(line[k])) ++k;
    words.push_back(line.substr(start, k - start));
  }
  return words;
}

// A word as messages show it: quoted, and cut short, since a hostile file's words may be huge.
std::string quote(std::string_view word) {
  constexpr std::size_t kShown = 40;
  return "'" + std::string(word.substr(0, kShown)) + (word.size() > kShown ? "...'" : "'");
}

// Each parse either succeeds on the whole word or leaves a message naming the word.
bool parse(std::string_view word, int* value, std::string* why) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
  if (ec == std::errc() && end == word.data() + word.size()) return true;
  *why = quote(word) + " is not " +
         (ec == std::errc::result_out_of_range ? "an id in int's range" : "an integer id");
  return false;
}

bool parse(std::string_view word, double* value, std::string* why) {
  // strtod stops at the blank or the terminating zero that follows every word of the line.
  char* end = nullptr;
  *value = std::strtod(word.data(), &end);
  if (end != word.data() + word.size()) {
    *why = quote(word) + " is not a number";
    return false;
  }
  if (!std::isfinite(*value)) {
    *why = quote(word) + " is not a finite number";
    return false;
  }
  return true;
}

// x y z qx qy qz qw: a pose may be held in float, so each value must be a float too (in double
// as well, so that both read the same files).
bool check_pose(const std::array<double, 7>& pose, std::string* why) {
  std::ostringstream text;
  for (double x : pose)
    if (!(std::abs(x) <= std::numeric_limits<float>::max())) {
      text << "pose value " << x << " is beyond float's range";
      *why = text.str();
      return false;
    }
  const double norm = Eigen::Map<const Eigen::Vector4d>(pose.data() + 3).norm();
  if (!(std::abs(norm - 1) <= kQuaternionNormTolerance)) {
    text << "quaternion (" << pose[3] << ", " << pose[4] << ", " << pose[5] << ", " << pose[6]
         << ") has length " << norm << ", not 1";
    *why = text.str();
    return false;
  }
  return true;
}

bool check_information(const std::array<double, 21>& upper, std::string* why) {
  Eigen::Matrix<double, 6, 6> information;
  for (int r = 0, k = 0; r < 6; ++r)
    for (int c = r; c < 6; ++c, ++k) information(r, c) = information(c, r) = upper[k];
  // Cholesky succeeds exactly for the (numerically) positive definite: a weight of zero or less
  // in some direction has no likelihood to maximise.
  if (Eigen::LLT<Eigen::Matrix<double, 6, 6>>(information).info() == Eigen::Success) return true;
  *why = "information matrix is not positive definite";
  return false;
}

// Parses words first, first + 1, ... into values.
template <typename T, std::size_t N>
bool parse_all(const std::vector<std::string_view>& words, std::size_t first,
               std::array<T, N>* values, std::string* why) {
  for (std::size_t k = 0; k < N; ++k)
    if (!parse(words[first + k], &(*values)[k], why)) return false;
  return true;
}

bool parse_vertex(const std::vector<std::string_view>& words, G2oVertex* vertex, std::string* why) {
  if (words.size() != 9) {
    *why = "VERTEX_SE3:QUAT needs an id and 7 numbers, found " + std::to_string(words.size() - 1) +
           " words";
    return false;
  }
  return parse(words[1], &vertex->id, why) && parse_all(words, 2, &vertex->pose, why) &&
         check_pose(vertex->pose, why);
}

bool parse_edge(const std::vector<std::string_view>& words, G2oEdge* edge, std::string* why) {
  if (words.size() != 31) {
    *why = "EDGE_SE3:QUAT needs 2 ids and 28 numbers, found " + std::to_string(words.size() - 1) +
           " words";
    return false;
  }
  if (!parse(words[1], &edge->i, why) || !parse(words[2], &edge->j, why)) return false;
  if (edge->i == edge->j) {
    *why = "edge from pose " + std::to_string(edge->i) + " to itself";
    return false;
  }
  return parse_all(words, 3, &edge->i_T_j, why) && check_pose(edge->i_T_j, why) &&
         parse_all(words, 10, &edge->information, why) && check_information(edge->information, why);
}

}  // namespace

bool read_g2o(const std::string& path, G2oGraph* graph, std::string* error) {
  *graph = G2oGraph();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot open " + path + ": it is a directory";
    return false;
  }
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  std::string line, why;
  long long number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string_view> words = split(line);
    if (words.empty() || words[0][0] == '#') continue;
    bool ok = true;
    if (words[0] == "VERTEX_SE3:QUAT") {
      graph->vertices.push_back({0, {}, number});
      ok = parse_vertex(words, &graph->vertices.back(), &why);
    } else if (words[0] == "EDGE_SE3:QUAT") {
      graph->edges.push_back({0, 0, {}, {}, number});
      ok = parse_edge(words, &graph->edges.back(), &why);
    } else if (graph->other_lines++ == 0) {
      graph->first_other = std::to_string(number) + " (" + std::string(words[0]) + ")";
    }
    if (!ok) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  if (in.bad()) {
    *error = "cannot read " + path + " after line " + std::to_string(number);
    return false;
  }
  std::stable_sort(graph->vertices.begin(), graph->vertices.end(),
                   [](const G2oVertex& a, const G2oVertex& b) { return a.id < b.id; });
  const auto twice =
      std::adjacent_find(graph->vertices.begin(), graph->vertices.end(),
                         [](const G2oVertex& a, const G2oVertex& b) { return a.id == b.id; });
  if (twice != graph->vertices.end()) {
    *error = path + ":" + std::to_string(twice[1].line) + ": pose " + std::to_string(twice->id) +
             " already has a VERTEX_SE3:QUAT line (line " + std::to_string(twice->line) + ")";
    return false;
  }
  return true;
}

template <typename Scalar>
void write_number(std::ostream& out, Scalar x) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  out.write(text, end - text);
}
template void write_number(std::ostream&, float);
template void write_number(std::ostream&, double);

namespace {
template <typename Scalar, std::size_t N>
void write_numbers(std::ostream& out, const std::array<Scalar, N>& values) {
  for (Scalar x : values) {
    out << ' ';
    write_number(out, x);
  }
}
}  // namespace

template <typename Scalar>
void write_vertex(std::ostream& out, int id, const std::array<Scalar, 7>& pose) {
  out << "VERTEX_SE3:QUAT " << id;
  write_numbers(out, pose);
  out << '\n';
}
template void write_vertex(std::ostream&, int, const std::array<float, 7>&);
template void write_vertex(std::ostream&, int, const std::array<double, 7>&);

void write_vertex(std::ostream& out, const G2oVertex& vertex) {
  std::array<double, 7> pose = vertex.pose;
  Eigen::Map<Eigen::Vector4d>(pose.data() + 3).normalize();
  write_vertex(out, vertex.id, pose);
}

void write_edge(std::ostream& out, const G2oEdge& edge) {
  out << "EDGE_SE3:QUAT " << edge.i << ' ' << edge.j;
  write_numbers(out, edge.i_T_j);
  write_numbers(out, edge.information);
  out << '\n';
}
