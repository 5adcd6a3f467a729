// platform/test_folder.h - test support: a private temporary folder that
// goes, with everything in it, when the object goes; and a whole-file read.
// Contract: for GoogleTest programs only (a folder that cannot be made fails
// the running test). Root() has no trailing separator.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

// The whole content of a file ("" when it cannot be read).
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TestFolder {
 public:
  TestFolder() {
    std::string pattern = ::testing::TempDir() + "corvaneXXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    EXPECT_FALSE(m_path.empty()) << "no temporary folder under " << ::testing::TempDir();
  }
  ~TestFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& Root() const { return m_path; }
  std::string Path(const std::string& relative) const { return m_path + "/" + relative; }
  // Writes a file (its folders created first).
  void WriteFile(const std::string& relative, const std::string& text) const {
    const std::filesystem::path path(Path(relative));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::string m_path;
};

}  // namespace platform
