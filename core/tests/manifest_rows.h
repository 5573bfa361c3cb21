// The rows of the bridge manifest as the tests read them, independently of the generator.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bridge_test {

struct ManifestRow {
  std::string method;
  std::string symbol;
  std::string kind;
};

inline std::vector<ManifestRow> read_manifest(const char* path = BRIDGE_MANIFEST_PATH) {
  std::ifstream in(path);
  std::vector<ManifestRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream cells_in(line);
    for (std::string cell; std::getline(cells_in, cell, '\t');) cells.push_back(cell);
    if (cells.size() >= 4) rows.push_back({cells[1], cells[2], cells[3]});
  }
  return rows;
}

}  // namespace bridge_test
