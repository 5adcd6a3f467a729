// processing/router_test_util.h - tests of the router, its schedules and
// the backup: OLE dates from their parts and settings bytes from 32-bit
// words.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/ole_date.h"

inline double OleDate(int year, int month, int day, int hour, int minute) {
  platform::DateTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  double out = 0;
  EXPECT_TRUE(platform::OleDateFromParts(parts, out));
  return out;
}

// The words, little-endian, one after the other.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(w >> s));
  }
  return out;
}
