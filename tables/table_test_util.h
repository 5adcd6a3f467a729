// tables/table_test_util.h - a temporary folder and a context for tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tables/d4all.h"
#include "platform/test_folder.h"

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Root().empty());
    ASSERT_EQ(code4init(&m_cb), 0);
    m_cb.errOff = 1;
  }
  void TearDown() override {
    code4initUndo(&m_cb);
  }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Creates a table, closes it and returns its path.
  std::string Make(const std::string& name, std::vector<FIELD4INFO> fields, int compatibility = 25) {
    fields.push_back(FIELD4INFO{nullptr, 0, 0, 0, 0});
    m_cb.compatibility = compatibility;
    DATA4* data = d4create(&m_cb, Path(name).c_str(), fields.data());
    m_cb.compatibility = 25;
    EXPECT_NE(data, nullptr) << "error " << m_cb.errorCode;
    if (data != nullptr) d4close(data);
    return Path(name);
  }
  // The table opened denying every other opening (null, with the
  // context's error, when it does not open).
  DATA4* OpenAlone(const std::string& path) {
    const int mode = m_cb.accessMode;
    m_cb.accessMode = OPEN4DENY_RW;
    DATA4* alone = d4open(&m_cb, path.c_str());
    m_cb.accessMode = mode;
    return alone;
  }
  CODE4 m_cb;
  platform::TestFolder m_folder;
  std::filesystem::path m_dir = m_folder.Root();
};
