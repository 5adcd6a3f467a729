// tables/cdx_check_main.cpp - vaultry-cdxcheck: checks a compound index.
// Usage: vaultry-cdxcheck [--records N] [--data TABLE.dbf] [--type TAG=X]... FILE.cdx
// Without --data, a table of the same name beside the index is read for
// its record count and field types when it exists; with a table's count,
// a tag that holds every record (no filter, not unique) must hold as many
// keys as the table has records. Prints one line per
// fault, or one line per tag with its key count and the shape of its tree
// (leaves, keys per leaf, how full the leaves are, interior blocks,
// depth); exits 0 clean, 1 faults, 2 when the file cannot be read or the
// arguments are wrong.
// It checks the index file, not its keys against the table's rows: an index
// whose keys disagree with the rows (a row changed without its key, a key
// of a row that is gone) passes it while seeks miss. `vaultry-table TABLE
// index-check` checks every key against its row; for a store's tables,
// every `vaultry-store STORE` command does at a table's first opening
// (`vaultry-store STORE count MsgsEnv4` says whether MsgsEnv4's index
// agrees, and `reindex` rebuilds it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tables/cdx_check.h"

namespace {

constexpr const char kUsage[] =
    "usage: vaultry-cdxcheck [--records N] [--data TABLE.dbf] [--type TAG=X]... FILE.cdx\n"
    "Checks the index file's trees, key order, counts and free list. It does not\n"
    "compare the keys with the table's rows: an index whose keys disagree with\n"
    "its rows passes. For that: vaultry-table TABLE index-check, or for a store's\n"
    "table any vaultry-store STORE command (e.g. count MsgsEnv4; reindex mends).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CDX4CHECKOPTIONS options;
  std::string path;
  std::string dataPath;
  long records = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--records" && i + 1 < argc) {
      records = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--data" && i + 1 < argc) {
      dataPath = argv[++i];
    } else if (arg == "--type" && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t eq = spec.find('=');
      if (eq == std::string::npos || eq + 2 != spec.size()) return Usage();
      options.keyTypes[spec.substr(0, eq)] = spec[eq + 1];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  if (dataPath.empty()) {
    size_t dot = path.find_last_of('.');
    if (dot != std::string::npos) {
      std::string guess = path.substr(0, dot) + (path.compare(dot, 4, ".CDX") == 0 ? ".DBF" : ".dbf");
      if (!CdxCheckReadTable(guess, &options)) options = CDX4CHECKOPTIONS{-1, options.keyTypes, {}};
    }
  } else if (!CdxCheckReadTable(dataPath, &options)) {
    std::fprintf(stderr, "vaultry-cdxcheck: cannot read %s\n", dataPath.c_str());
    return 2;
  }
  if (records >= 0) {
    options.recordCount = records;
    options.isTableCount = false;
  }
  CDX4CHECKREPORT report;
  int rc = CdxCheck(path, options, &report);
  for (const std::string& fault : report.faults) std::printf("FAULT %s\n", fault.c_str());
  if (rc == 0) {
    for (const std::string& tag : report.tagOrder) {
      const CDX4TAGSHAPE& shape = report.shapes[tag];
      std::printf("tag %s: %llu keys, %llu leaves (%.2f keys per leaf, %.0f%% full), %llu interior blocks, depth %d\n",
                  tag.c_str(), static_cast<unsigned long long>(report.keyCounts[tag]),
                  static_cast<unsigned long long>(shape.leaves), shape.KeysPerLeaf(), 100 * shape.LeafFill(),
                  static_cast<unsigned long long>(shape.interior), shape.depth);
    }
    std::printf("clean\n");
  }
  return rc;
}
