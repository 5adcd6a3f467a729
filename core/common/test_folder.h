// core/common/test_folder.h - a temporary folder for the folder's tests,
// removed with everything in it when the object goes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
    EXPECT_FALSE(m_path.empty());
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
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
