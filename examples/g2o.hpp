// Reading and writing the 3-D pose lines of g2o's text format:
//   VERTEX_SE3:QUAT id x y z qx qy qz qw
//   EDGE_SE3:QUAT i j x y z qx qy qz qw I11 I12 ... I16 I22 ... I66
// (the information matrix's upper triangle row by row, translation rows and columns first).
#pragma once
#include <array>
#include <ostream>
#include <string>
#include <vector>

struct G2oVertex {
  int id;
  std::array<double, 7> pose;  // x y z qx qy qz qw, the quaternion unit to within 1e-3
  long long line;
};

struct G2oEdge {
  int i, j;
  std::array<double, 7> i_T_j;         // x y z qx qy qz qw
  std::array<double, 21> information;  // positive definite
  long long line;
};

struct G2oGraph {
  std::vector<G2oVertex> vertices;  // sorted by id, each id once
  std::vector<G2oEdge> edges;       // in the file's order
  long long other_lines = 0;        // lines with other tags, skipped
  std::string first_other;          // "LINE (TAG)" of the first of them
};

// Reads path into graph. Every number is checked (integers in int's range, finite values, the
// translations and quaternions within float's range), so a hostile file gives a message
// "FILE:LINE: what is wrong" in error and false, never a crash.
bool read_g2o(const std::string& path, G2oGraph* graph, std::string* error);

// The shortest decimal text that reads back as exactly x: what the writer puts in its lines.
template <typename Scalar>
void write_number(std::ostream& out, Scalar x);

// A VERTEX_SE3:QUAT line of a pose x y z qx qy qz qw held in float or double.
template <typename Scalar>
void write_vertex(std::ostream& out, int id, const std::array<Scalar, 7>& pose);
// The vertex as read, its quaternion normalised.
void write_vertex(std::ostream& out, const G2oVertex& vertex);
void write_edge(std::ostream& out, const G2oEdge& edge);
