// g2o_join OUT [IN FROM SHIFT]...: writes to OUT the lines of each IN in turn, every pose id >=
// FROM in its VERTEX_SE3:QUAT and EDGE_SE3:QUAT lines increased by SHIFT, the rest of each line as
// it is. Builds test graphs with gaps in their ids, or with several parts, from the benchmark
// graphs.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::cerr << "usage: g2o_join OUT [IN FROM SHIFT]...\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  for (int k = 2; k < argc; k += 3) {
    std::ifstream in(argv[k]);
    if (!in) {
      std::cerr << "g2o_join: cannot open " << argv[k] << "\n";
      return 1;
    }
    const long from = std::stol(argv[k + 1]), shift = std::stol(argv[k + 2]);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string tag, rest;
      words >> tag;
      const int ids = tag == "VERTEX_SE3:QUAT" ? 1 : tag == "EDGE_SE3:QUAT" ? 2 : 0;
      if (ids == 0) {
        out << line << '\n';
        continue;
      }
      out << tag;
      for (int n = 0; n < ids; ++n) {
        long id = 0;
        words >> id;
        out << ' ' << (id >= from ? id + shift : id);
      }
      std::getline(words, rest);
      out << rest << '\n';
    }
  }
  return out ? 0 : 1;
}
