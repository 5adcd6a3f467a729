// tables/d4data_test.cpp - table layouts byte for byte, damaged files,
// positioning, append, delete and pack.
#include "tables/d4data.h"

#include <cstring>

#include "tables/table_test_util.h"

namespace {

const FIELD4INFO kName10{"NAME", 'C', 10, 0, 0};
const FIELD4INFO kBody{"BODY", 'M', 10, 0, 0};

struct LayoutCase {
  const char* label;
  std::vector<FIELD4INFO> fields;
  int compatibility;
  uint8_t version;
  uint16_t headerLen;
  uint16_t recordLen;
  uint8_t tableFlags;
  std::vector<uint8_t> tail;  // bytes after the last descriptor
};

TEST_F(TableTest, NewTablesHaveTheGoldenHeaderBytes) {
  std::vector<uint8_t> zeros263(263, 0);
  std::vector<uint8_t> tail30 = {0x0D};
  tail30.insert(tail30.end(), zeros263.begin(), zeros263.end());
  const LayoutCase cases[] = {
      {"dBASE without memo", {kName10}, 25, 0x03, 65, 11, 0x00, {0x0D, 0x1A}},
      {"FoxPro with memo", {kName10, kBody}, 25, 0xF5, 97, 21, 0x00, {0x0D, 0x1A}},
      {"0x30 layout with memo", {kName10, kBody}, 30, 0x30, 360, 15, 0x02, tail30},
      {"0x30 layout, one field", {kName10}, 30, 0x30, 328, 11, 0x00, tail30},
  };
  char today[8];
  date4today(today);
  int yy = (today[2] - '0') * 10 + (today[3] - '0');
  int mm = (today[4] - '0') * 10 + (today[5] - '0');
  int dd = (today[6] - '0') * 10 + (today[7] - '0');
  int n = 0;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = Make("g" + std::to_string(++n), c.fields, c.compatibility);
    std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
    ASSERT_GE(bytes.size(), c.headerLen);
    std::vector<uint8_t> head(32, 0);
    head[0] = c.version;
    head[1] = static_cast<uint8_t>(yy);
    head[2] = static_cast<uint8_t>(mm);
    head[3] = static_cast<uint8_t>(dd);
    head[8] = static_cast<uint8_t>(c.headerLen);
    head[9] = static_cast<uint8_t>(c.headerLen >> 8);
    head[10] = static_cast<uint8_t>(c.recordLen);
    head[28] = c.tableFlags;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32), head);
    // The first descriptor: name, type, displacement 1, length 10.
    std::vector<uint8_t> name(32, 0);
    std::memcpy(name.data(), "NAME", 4);
    name[11] = 'C';
    name[12] = 1;
    name[16] = 10;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 64), name);
    size_t fieldsEnd = 32 + 32 * c.fields.size();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(fieldsEnd), bytes.end()), c.tail);
    if (c.fields.size() > 1) {
      // The memo field: 10 digits in the FoxPro layout, 4 bytes in 0x30.
      EXPECT_EQ(bytes[64 + 11], 'M');
      EXPECT_EQ(bytes[64 + 12], 11);
      EXPECT_EQ(bytes[64 + 16], c.compatibility == 30 ? 4 : 10);
      EXPECT_EQ(ReadBytes(path + ".fpt").size(), 512u);
    }
  }
}

TEST_F(TableTest, AppendEndsTheFileWithEofMarkExceptIn30Layout) {
  for (int compat : {25, 30}) {
    SCOPED_TRACE(compat);
    std::string path = Make("a" + std::to_string(compat), {kName10}, compat);
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4appendStart(data, 0), 0);
    ASSERT_EQ(d4blank(data), 0);
    f4assign(d4field(data, "NAME"), "abc");
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4close(data), 0);
    std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
    uint16_t headerLen = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
    EXPECT_EQ(bytes[4], 1) << "record count";
    std::string rec(bytes.begin() + headerLen, bytes.begin() + headerLen + 11);
    EXPECT_EQ(rec, " abc       ");
    EXPECT_EQ(bytes.size(), headerLen + 11u + (compat == 30 ? 0u : 1u));
    if (compat != 30) {
      EXPECT_EQ(bytes.back(), 0x1A);
    }
  }
}

struct DamageCase {
  const char* label;
  void (*damage)(std::vector<uint8_t>& bytes);
  int want;
};

TEST_F(TableTest, DamagedTablesOpenWithAnErrorNotACrash) {
  const DamageCase cases[] = {
      {"cut inside the header", [](std::vector<uint8_t>& b) { b.resize(20); }, e4data},
      {"cut inside the descriptors", [](std::vector<uint8_t>& b) { b.resize(70); }, e4data},
      {"record length zero", [](std::vector<uint8_t>& b) { b[10] = b[11] = 0; }, e4data},
      {"count of all ones", [](std::vector<uint8_t>& b) { b[4] = b[5] = b[6] = b[7] = 0xFF; }, e4data},
      {"header length beyond the file", [](std::vector<uint8_t>& b) { b[8] = 0xFF; b[9] = 0x7F; }, e4data},
      {"header length of 32", [](std::vector<uint8_t>& b) { b[8] = 32; b[9] = 0; }, e4data},
      {"lengths do not add up", [](std::vector<uint8_t>& b) { b[32 + 16] = 9; }, e4data},
      {"unknown field type", [](std::vector<uint8_t>& b) { b[32 + 11] = '?'; }, e4fieldType},
      {"T field outside 0x30", [](std::vector<uint8_t>& b) { b[32 + 11] = 'T'; }, e4fieldType},
      {"no terminator", [](std::vector<uint8_t>& b) { b[96] = 'X'; }, e4data},
      {"0x31 without its marker", [](std::vector<uint8_t>& b) { b[0] = 0x31; }, e4data},
  };
  std::string path = Make("d", {kName10, {"QTY", 'N', 5, 0, 0}});
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4appendBlank(data), 0);
    d4close(data);
  }
  const std::vector<uint8_t> good = ReadBytes(path + ".dbf");
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteBytes(path + ".dbf", bytes);
    error4set(&m_cb, 0);
    EXPECT_EQ(d4open(&m_cb, path.c_str()), nullptr);
    EXPECT_EQ(m_cb.errorCode, c.want);
    EXPECT_TRUE(m_cb.dataList.empty()) << "a failed open leaves nothing open";
  }
  error4set(&m_cb, 0);
  WriteBytes(path + ".dbf", good);
  EXPECT_NE(d4open(&m_cb, path.c_str()), nullptr) << "the undamaged table still opens";
}

// Field descriptors against the table's definition: a changed byte that
// names or places a field (a name, the type, the width, decimals, the end
// of the descriptors) is found from the file's header and, where the table
// still opens, from the open table, naming the field; a flag or a byte the
// engine never reads is not; the mend writes the descriptors back byte for
// byte.
TEST_F(TableTest, ChangedFieldDescriptorsAreNamedAndWrittenBack) {
  struct Case {
    const char* label;
    std::size_t at;
    uint8_t value;
    const char* want;  // what the check says; empty: the descriptors agree
    bool opens;        // the changed table still opens
  };
  const Case cases[] = {
      {"a name", 32 + 1, '@', "lacks the field NAME of its definition: its field descriptor 1 names N@ME", true},
      {"a name made longer", 32 + 4, 'S', "its field descriptor 1 names NAMES", true},
      {"a type of the same width", 64 + 11, 'F', ": its field COUNT is F 10.2 in its header where its definition has N 10.2",
       true},
      {"a width", 32 + 16, 21, ": its field NAME is C 21 in its header where its definition has C 20", false},
      {"decimals", 64 + 17, 3, ": its field COUNT is N 10.3 in its header where its definition has N 10.2", true},
      {"a flag, set other ways by other engines", 96 + 18, kField4FlagBinary, "", true},
      {"the end of the descriptors", 128, 0x0D, "lacks the field NOTE of its definition: its field descriptors end before it",
       false},
      {"a displacement, never read", 32 + 12, 0x55, "", true},
      {"a byte after a name's end, never read", 32 + 6, 'x', "", true},
  };
  const std::vector<FIELD4INFO> fields = {{"NAME", 'C', 20, 0, 0}, {"COUNT", 'N', 10, 2, 0}, {"FLAG", 'L', 1, 0, 0},
                                          {"NOTE", 'M', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};
  const std::string path = Make("f", std::vector<FIELD4INFO>(fields.begin(), fields.end() - 1));
  const std::vector<uint8_t> good = ReadBytes(path + ".dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.value;
    WriteBytes(path + ".dbf", bytes);
    const int want = *c.want != 0 ? 1 : 0;
    std::string why;
    EXPECT_EQ(d4fieldsCheckFile(&m_cb, path.c_str(), fields.data(), &why), want) << why;
    EXPECT_NE(why.find(c.want), std::string::npos) << why;
    if (want == 1) {
      EXPECT_EQ(why.rfind(path + ".dbf", 0), 0u) << "names the file: " << why;
    }
    DATA4* data = d4open(&m_cb, path.c_str());
    EXPECT_EQ(data != nullptr, c.opens);
    if (data != nullptr) {
      std::string openWhy;
      EXPECT_EQ(d4fieldsCheck(data, fields.data(), &openWhy), want);
      EXPECT_EQ(openWhy, why);
      d4close(data);
    }
    error4set(&m_cb, 0);
    std::string said;
    EXPECT_EQ(d4fieldsMend(&m_cb, path.c_str(), fields.data(), &said), want) << said;
    if (want == 1) {
      EXPECT_EQ(ReadBytes(path + ".dbf"), good) << "written back byte for byte";
      EXPECT_NE(said.find("written back from its definition"), std::string::npos) << said;
    } else {
      EXPECT_EQ(ReadBytes(path + ".dbf"), bytes) << "nothing written";
    }
    EXPECT_EQ(d4fieldsCheckFile(&m_cb, path.c_str(), fields.data(), &why), 0) << why;
  }
}

// A field made narrower with the rows' width (the header says so too): the
// table opens and its rows read, but not as the definition lays them out,
// so the descriptors are not written back; the mend says why.
TEST_F(TableTest, FieldsWhoseRowsNoLongerFitTheDefinitionAreNotWrittenBack) {
  const std::vector<FIELD4INFO> fields = {{"NAME", 'C', 20, 0, 0}, {"QTY", 'N', 5, 0, 0}, {nullptr, 0, 0, 0, 0}};
  const std::string path = Make("w", std::vector<FIELD4INFO>(fields.begin(), fields.end() - 1));
  std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
  bytes[32 + 16] = 19;
  bytes[10] = static_cast<uint8_t>(bytes[10] - 1);
  WriteBytes(path + ".dbf", bytes);
  std::string said;
  EXPECT_EQ(d4fieldsMend(&m_cb, path.c_str(), fields.data(), &said), 2);
  EXPECT_NE(said.find(": its field NAME is C 19 in its header where its definition has C 20"), std::string::npos)
      << said;
  EXPECT_NE(said.find("its header gives rows of 25 bytes where the definition's fields take 26, so its descriptors "
                      "cannot be written back"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadBytes(path + ".dbf"), bytes);
}

std::vector<std::string>& CountLog() {
  static std::vector<std::string> lines;
  return lines;
}
void KeepCountLog(int, const char* text) { CountLog().emplace_back(text); }

// The rows-cut question: each call kept, answered with CutAnswer().
std::vector<std::pair<unsigned long, unsigned long>>& CutsAsked() {
  static std::vector<std::pair<unsigned long, unsigned long>> asked;
  return asked;
}
bool& CutAnswer() {
  static bool answer = true;
  return answer;
}
bool AskCut(const char*, unsigned long counted, unsigned long kept) {
  CutsAsked().emplace_back(counted, kept);
  return CutAnswer();
}

struct CountCase {
  const char* label;
  uint32_t headerCount;
  size_t partialBytes;  // bytes of a cut row after the whole ones
  int blankRows;        // rows of zeros after the whole ones (the first
                        // starting with the end-of-file mark), < 0: that
                        // many, then a copy of the first row
  bool readOnly;
  long wantCount;       // d4recCount after the opening
  uint32_t wantHeader;  // the header's count on disk after it
  bool refused = false;  // the rows-cut question answers no
};

// Rows of zeros at the end are the header's count and the file's length on
// the disk without the rows' block (a power cut): the table is the rows
// before them.
TEST_F(TableTest, ACountBeyondTheWholeRowsOpensWithThemAndIsSetRight) {
  // Two whole rows in each case.
  const CountCase cases[] = {
      {"count of 1000", 1000, 0, 0, false, 2, 2},
      {"count of 3, half a third row", 3, 5, 0, false, 2, 2},
      {"count of 2, half a third row (an append under way)", 2, 5, 0, false, 2, 2},
      {"count of 3 read-only: read as 2, the header left", 3, 0, 0, true, 2, 3},
      // The count and the length on the disk, the rows' block not.
      {"count of 5, three rows of zeros", 5, 0, 3, false, 2, 2},
      {"count of 1000, three rows of zeros", 1000, 0, 3, false, 2, 2},
      {"count of 4, two rows of zeros read-only", 4, 0, 2, true, 2, 4},
      {"count of 4, a row of zeros before a whole row: kept", 4, 0, -1, false, 4, 4},
      {"count of 5, three rows of zeros, the loss not noted: the header left", 5, 0, 3, false, 2, 5, true},
      {"count of 9, the loss not noted: the header left", 9, 0, 0, false, 2, 9, true},
  };
  std::string path = Make("cnt", {kName10});
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4appendBlank(data), 0);
    ASSERT_EQ(d4appendBlank(data), 0);
    ASSERT_EQ(d4close(data), 0);
  }
  std::vector<uint8_t> good = ReadBytes(path + ".dbf");
  const uint16_t headerLen = static_cast<uint16_t>(good[8] | (good[9] << 8));
  good.resize(headerLen + 2 * 11u);  // the end-of-file mark goes
  m_cb.log = KeepCountLog;
  m_cb.rowsCut = AskCut;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = good;
    std::memcpy(&bytes[4], &c.headerCount, 4);
    for (int n = 0; n < (c.blankRows < 0 ? -c.blankRows : c.blankRows); ++n) {
      bytes.resize(bytes.size() + 11u, 0);
      if (n == 0) bytes[bytes.size() - 11u] = 0x1A;
    }
    if (c.blankRows < 0) bytes.insert(bytes.end(), good.begin() + headerLen, good.begin() + headerLen + 11);
    bytes.resize(bytes.size() + c.partialBytes, 'x');
    WriteBytes(path + ".dbf", bytes);
    CountLog().clear();
    CutsAsked().clear();
    CutAnswer() = !c.refused;
    error4set(&m_cb, 0);
    m_cb.readOnly = c.readOnly ? 1 : 0;
    DATA4* data = d4open(&m_cb, path.c_str());
    m_cb.readOnly = 0;
    ASSERT_NE(data, nullptr) << m_cb.errorDetail;
    EXPECT_EQ(d4recCount(data), c.wantCount);
    const bool cut = c.wantCount < static_cast<long>(c.headerCount);
    EXPECT_EQ(d4countCutFrom(data), cut ? static_cast<long>(c.headerCount) : 0);
    // The count read again (as after an unlock) is the rows the file holds
    // when the header was left as it was.
    data->dataFile->isNumRecsValid = false;
    EXPECT_EQ(d4recCount(data), c.wantCount);
    EXPECT_EQ(d4close(data), 0);
    // Asked before a header is cut, never when read-only.
    EXPECT_EQ(CutsAsked().size(), cut && !c.readOnly ? 1u : 0u);
    if (!CutsAsked().empty()) {
      EXPECT_EQ(CutsAsked()[0].first, c.headerCount);
      EXPECT_EQ(CutsAsked()[0].second, static_cast<unsigned long>(c.wantCount));
    }
    const std::vector<uint8_t> after = ReadBytes(path + ".dbf");
    uint32_t onDisk = 0;
    std::memcpy(&onDisk, &after[4], 4);
    EXPECT_EQ(onDisk, c.wantHeader);
    // Rows of zeros cut off go from the file too, the end-of-file mark
    // after the last row: an exclusive opening takes it as it is.
    if (c.blankRows > 0 && !c.readOnly && !c.refused) {
      EXPECT_EQ(after.size(), headerLen + 2 * 11u + 1);
      EXPECT_EQ(after.back(), 0x1A);
      DATA4* alone = OpenAlone(path);
      ASSERT_NE(alone, nullptr) << m_cb.errorDetail;
      EXPECT_EQ(d4recCount(alone), 2);
      EXPECT_EQ(d4close(alone), 0);
    }
    EXPECT_EQ(CountLog().size(), cut ? 1u : 0u);
    if (cut && !CountLog().empty()) {
      EXPECT_NE(CountLog()[0].find(std::to_string(c.headerCount)), std::string::npos) << CountLog()[0];
    }
  }
  m_cb.log = nullptr;
  m_cb.rowsCut = nullptr;
}

// A table cut while a handle has it open: the handle that next holds the
// count (its append lock) asks about the loss, sets the count to the rows
// the file holds, and its append lands right after them, never past the
// end with empty rows between.
TEST_F(TableTest, ATableCutUnderAnOpenHandleIsTakenAsItsRowsBeforeAnAppend) {
  std::string path = Make("cutopen", {kName10});
  DATA4* data = d4open(&m_cb, path.c_str());
  ASSERT_NE(data, nullptr);
  for (const char* name : {"one", "two", "three", "four"}) {
    ASSERT_EQ(d4appendStart(data), 0);
    ASSERT_EQ(f4assign(d4field(data, "NAME"), name), 0);
    ASSERT_EQ(d4append(data), 0);
  }
  ASSERT_EQ(d4unlock(data), 0);
  std::vector<uint8_t> bytes = ReadBytes(path + ".dbf");
  const uint16_t headerLen = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  bytes.resize(headerLen + 2 * 11u + 5);  // two whole rows and half a third
  WriteBytes(path + ".dbf", bytes);
  m_cb.rowsCut = AskCut;
  CutsAsked().clear();
  CutAnswer() = true;
  ASSERT_EQ(d4appendStart(data), 0);
  ASSERT_EQ(f4assign(d4field(data, "NAME"), "five"), 0);
  ASSERT_EQ(d4append(data), 0);
  ASSERT_EQ(d4unlock(data), 0);
  m_cb.rowsCut = nullptr;
  ASSERT_EQ(CutsAsked().size(), 1u);
  EXPECT_EQ(CutsAsked()[0], std::make_pair(4ul, 2ul));
  EXPECT_EQ(d4countCutFrom(data), 4);
  EXPECT_EQ(d4recCount(data), 3);
  ASSERT_EQ(d4go(data, 3), 0);
  EXPECT_EQ(std::string(f4str(d4field(data, "NAME"))).substr(0, 4), "five");
  EXPECT_EQ(d4close(data), 0);
  const std::vector<uint8_t> after = ReadBytes(path + ".dbf");
  uint32_t onDisk = 0;
  std::memcpy(&onDisk, &after[4], 4);
  EXPECT_EQ(onDisk, 3u);
  EXPECT_EQ(after.size(), headerLen + 3 * 11u + 1);
}

// The first-form question: each file and change asked, answered with
// KeepAnswer().
std::vector<std::string>& KeepsAsked() {
  static std::vector<std::string> asked;
  return asked;
}
bool& KeepAnswer() {
  static bool answer = true;
  return answer;
}
bool AskKeep(const char* file, const char* what) {
  KeepsAsked().push_back(std::string(file) + ": " + what);
  return KeepAnswer();
}

// A count below the whole rows the file holds (a bit of it lost, or an
// append killed between its row and its count) is a count fault: the rows
// are the table's. The handle that next holds the count takes them in (the
// first form kept first), and its append goes after them, never over one;
// an exclusive opening takes them in at once; a refused keep leaves the
// count, and rows of zeros past it are no rows.
TEST_F(TableTest, RowsPastTheCountAreTakenInNeverWrittenOver) {
  std::string path = Make("past", {kName10});
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    for (const char* name : {"one", "two", "three", "four", "five"}) {
      ASSERT_EQ(d4appendStart(data), 0);
      ASSERT_EQ(f4assign(d4field(data, "NAME"), name), 0);
      ASSERT_EQ(d4append(data), 0);
    }
    ASSERT_EQ(d4close(data), 0);
  }
  const std::vector<uint8_t> good = ReadBytes(path + ".dbf");
  auto withCount = [&](uint32_t count, int zeroRows) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(&bytes[4], &count, 4);
    bytes.pop_back();  // the end-of-file mark
    bytes.resize(bytes.size() + 11u * static_cast<size_t>(zeroRows), 0);
    WriteBytes(path + ".dbf", bytes);
  };
  auto countOnDisk = [&] {
    const std::vector<uint8_t> after = ReadBytes(path + ".dbf");
    uint32_t onDisk = 0;
    std::memcpy(&onDisk, &after[4], 4);
    return onDisk;
  };
  m_cb.keepFirstForm = AskKeep;
  m_cb.log = KeepCountLog;
  for (const uint32_t count : {0u, 1u, 4u}) {
    SCOPED_TRACE("a count of " + std::to_string(count));
    withCount(count, 0);
    KeepsAsked().clear();
    CountLog().clear();
    KeepAnswer() = true;
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr) << m_cb.errorDetail;
    EXPECT_EQ(d4recCount(data), static_cast<long>(count)) << "read as the header says until the count is held";
    ASSERT_EQ(d4appendStart(data), 0);
    ASSERT_EQ(f4assign(d4field(data, "NAME"), "six"), 0);
    ASSERT_EQ(d4append(data), 0);
    ASSERT_EQ(d4unlock(data), 0);
    EXPECT_EQ(d4recCount(data), 6);
    const char* names[] = {"one", "two", "three", "four", "five", "six"};
    for (long rec = 1; rec <= 6; ++rec) {
      ASSERT_EQ(d4go(data, rec), 0);
      EXPECT_EQ(std::string(f4str(d4field(data, "NAME"))).substr(0, std::strlen(names[rec - 1])), names[rec - 1]);
    }
    EXPECT_EQ(d4close(data), 0);
    EXPECT_EQ(countOnDisk(), 6u);
    ASSERT_EQ(KeepsAsked().size(), 1u);
    EXPECT_NE(KeepsAsked()[0].find("past.dbf: its record count " + std::to_string(count) + " set to the 5 rows"),
              std::string::npos)
        << KeepsAsked()[0];
    ASSERT_EQ(CountLog().size(), 1u);
    EXPECT_NE(CountLog()[0].find("a count fault: the rows past the count are kept, none cut"), std::string::npos)
        << CountLog()[0];
  }
  {
    SCOPED_TRACE("exclusive");
    withCount(2, 0);
    DATA4* alone = OpenAlone(path);
    ASSERT_NE(alone, nullptr) << m_cb.errorDetail;
    EXPECT_EQ(d4recCount(alone), 5);
    EXPECT_EQ(d4close(alone), 0);
    EXPECT_EQ(countOnDisk(), 5u);
  }
  {
    SCOPED_TRACE("the first form refused: the count is left, and so are the rows");
    withCount(3, 0);
    KeepAnswer() = false;
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4lockAppend(data), 0);
    EXPECT_EQ(d4recCount(data), 3);
    ASSERT_EQ(d4unlock(data), 0);
    EXPECT_EQ(d4close(data), 0);
    EXPECT_EQ(countOnDisk(), 3u);
    KeepAnswer() = true;
  }
  {
    SCOPED_TRACE("rows of zeros past the count are no rows");
    withCount(5, 3);
    KeepsAsked().clear();
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4lockAppend(data), 0);
    EXPECT_EQ(d4recCount(data), 5);
    ASSERT_EQ(d4unlock(data), 0);
    EXPECT_EQ(d4close(data), 0);
    EXPECT_TRUE(KeepsAsked().empty());
  }
  m_cb.keepFirstForm = nullptr;
  m_cb.log = nullptr;
}

// A header's words held against the definition: each word the layout fixes
// changed (one bit, as a damaged sector or a stray write leaves it: the
// header length 97 made 225 or 113, the row width, the table flags, the
// terminator, a field's flags, the version) or the whole first 32 bytes
// zeroed, alone or with the count lowered, is named by the check and
// written back by the mend byte for byte, every row read as it was; the
// first form is kept first. A table of another definition (its rows do not
// fit) is named and left, the mend saying why.
TEST_F(TableTest, HeaderWordsTheDefinitionFixesAreNamedAndWrittenBack) {
  const std::vector<FIELD4INFO> fields = {{"NAME", 'C', 20, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"NOTE", 'M', 10, 0, 0},
                                          {nullptr, 0, 0, 0, 0}};
  const std::string path = Make("hdr", std::vector<FIELD4INFO>(fields.begin(), fields.end() - 1));
  {
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr);
    for (int i = 1; i <= 6; ++i) {
      ASSERT_EQ(d4appendStart(data), 0);
      ASSERT_EQ(f4assign(d4field(data, "NAME"), ("row " + std::to_string(i)).c_str()), 0);
      ASSERT_EQ(f4assignLong(d4field(data, "QTY"), i * 11), 0);
      ASSERT_EQ(d4append(data), 0);
    }
    ASSERT_EQ(d4close(data), 0);
  }
  const std::vector<uint8_t> good = ReadBytes(path + ".dbf");
  ASSERT_EQ(good[8] | (good[9] << 8), 129);  // 32 + 3 * 32 + 1
  struct Case {
    const char* label;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // (place, value) written
    const char* want;
    bool keepsDate = true;
  };
  const Case cases[] = {
      {"the header length, its high bit", {{8, 129 ^ 0x80}}, "its header length is 1 where its definition's is 129"},
      {"the header length 129 made 385", {{9, 1}}, "its header length is 385 where its definition's is 129"},
      {"the header length made longer by 16", {{8, 129 ^ 0x10}}, "its header length is 145 where"},
      {"the row width", {{10, 36 ^ 0x04}}, "its record width is 32 where its definition's rows take 36"},
      {"the index flag without an index", {{28, 0x01}}, "its table flags are 0x01 where its definition has 0x00"},
      {"the terminator", {{128, 0x0C}}, "its field descriptors do not end where its definition's 3 fields do"},
      {"a field's flags: nullable", {{32 + 32 + 18, 0x02}}, "its field QTY has the flags 0x02 where"},
      {"the version byte", {{0, 0xF4}}, "its version byte is 0xF4 where its definition has 0xF5"},
      {"a name", {{32 + 1, 'B'}}, "its field descriptor 1 names NBME where its definition has NAME"},
      {"a displacement", {{32 + 32 + 12, 0x16}}, "its field QTY is placed at byte 22"},
      {"the count lowered with the header length",
       {{4, 2}, {8, 129 ^ 0x80}},
       "its header length is 1 where its definition's is 129"},
      {"the first 32 bytes zeroed",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 0}, {9, 0}, {10, 0}},
       "its version byte is 0x00",
       false},
  };
  m_cb.keepFirstForm = AskKeep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> bytes = good;
    for (const auto& [at, value] : c.bytes) bytes[at] = value;
    WriteBytes(path + ".dbf", bytes);
    std::string why;
    EXPECT_EQ(d4headerCheckFile(&m_cb, path.c_str(), fields.data(), nullptr, &why), 1) << why;
    EXPECT_NE(why.find(c.want), std::string::npos) << why;
    EXPECT_EQ(why.rfind(path + ".dbf: ", 0), 0u) << why;
    KeepsAsked().clear();
    std::string said;
    EXPECT_EQ(d4headerMend(&m_cb, path.c_str(), fields.data(), nullptr, &said), 1) << said << m_cb.errorDetail;
    EXPECT_NE(said.find(c.want), std::string::npos) << said;
    EXPECT_EQ(KeepsAsked().size(), 1u);
    std::vector<uint8_t> after = ReadBytes(path + ".dbf");
    if (!c.keepsDate) std::copy(good.begin() + 1, good.begin() + 4, after.begin() + 1);
    EXPECT_EQ(after, good) << "written back byte for byte";
    EXPECT_EQ(d4headerCheckFile(&m_cb, path.c_str(), fields.data(), nullptr, &why), 0) << why;
    DATA4* data = d4open(&m_cb, path.c_str());
    ASSERT_NE(data, nullptr) << m_cb.errorDetail;
    EXPECT_EQ(d4recCount(data), 6);
    for (long rec = 1; rec <= 6; ++rec) {
      ASSERT_EQ(d4go(data, rec), 0);
      EXPECT_EQ(f4long(d4field(data, "QTY")), rec * 11);
    }
    EXPECT_EQ(d4close(data), 0);
    error4set(&m_cb, 0);
  }
  {
    SCOPED_TRACE("the first form refused: nothing written");
    std::vector<uint8_t> bytes = good;
    bytes[8] = 129 ^ 0x80;
    WriteBytes(path + ".dbf", bytes);
    KeepAnswer() = false;
    std::string said;
    EXPECT_EQ(d4headerMend(&m_cb, path.c_str(), fields.data(), nullptr, &said), 2);
    EXPECT_NE(said.find("the table's first form cannot be kept aside"), std::string::npos) << said;
    EXPECT_EQ(ReadBytes(path + ".dbf"), bytes);
    KeepAnswer() = true;
  }
  {
    SCOPED_TRACE("a table of another definition: its rows do not fit");
    const std::vector<FIELD4INFO> wider = {{"NAME", 'C', 23, 0, 0}, {"QTY", 'N', 5, 0, 0}, {"NOTE", 'M', 10, 0, 0},
                                           {nullptr, 0, 0, 0, 0}};
    WriteBytes(path + ".dbf", good);
    std::string why;
    EXPECT_EQ(d4headerCheckFile(&m_cb, path.c_str(), wider.data(), nullptr, &why), 1);
    EXPECT_NE(why.find("its field NAME is C 20 where its definition has C 23"), std::string::npos) << why;
    std::string said;
    KeepsAsked().clear();
    EXPECT_EQ(d4headerMend(&m_cb, path.c_str(), wider.data(), nullptr, &said), 2);
    EXPECT_NE(said.find("it cannot be written back from its definition: where its definition places them"),
              std::string::npos)
        << said;
    EXPECT_TRUE(KeepsAsked().empty());
    EXPECT_EQ(ReadBytes(path + ".dbf"), good);
  }
  m_cb.keepFirstForm = nullptr;
}

class PositionTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    std::string path = Make("p", {{"N", 'N', 5, 0, 0}});
    m_data = d4open(&m_cb, path.c_str());
    ASSERT_NE(m_data, nullptr);
    for (long i = 1; i <= 3; ++i) {
      ASSERT_EQ(d4appendStart(m_data, 0), 0);
      f4assignLong(d4field(m_data, "N"), i * 10);
      ASSERT_EQ(d4append(m_data), 0);
    }
    ASSERT_EQ(d4unlock(m_data), 0);
  }
  long Value() { return f4long(d4field(m_data, "N")); }
  DATA4* m_data = nullptr;
};

TEST_F(PositionTest, GoPastTheEndBlanksTheBuffer) {
  m_cb.errGo = 0;
  ASSERT_EQ(d4go(m_data, 2), 0);
  EXPECT_EQ(Value(), 20);
  EXPECT_EQ(d4go(m_data, 4), r4entry);
  EXPECT_EQ(std::string(d4record(m_data), 6), "      ");
  EXPECT_EQ(d4go(m_data, 0), r4entry);
  m_cb.errGo = 1;
  EXPECT_EQ(d4go(m_data, 4), e4read);
  EXPECT_EQ(m_cb.errorCode, e4read);
  EXPECT_EQ(d4go(m_data, 1), -1) << "calls return at once while an error is pending";
  error4set(&m_cb, 0);
  EXPECT_EQ(d4go(m_data, 1), 0);
}

TEST_F(PositionTest, SkipReportsEndsAndReturnsWithoutARecord) {
  struct Step {
    long skip;
    int want;
    long value;
  };
  ASSERT_EQ(d4top(m_data), 0);
  const Step steps[] = {{1, 0, 20}, {1, 0, 30}, {1, r4eof, 0}, {-1, 0, 30}, {-5, r4bof, 10}, {2, 0, 30}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.skip);
    EXPECT_EQ(d4skip(m_data, s.skip), s.want);
    EXPECT_EQ(Value(), s.value);
  }
  EXPECT_EQ(d4bottom(m_data), 0);
  EXPECT_EQ(Value(), 30);
  // Skipping without a current record is answered, never fatal.
  m_cb.errGo = 0;
  ASSERT_EQ(d4go(m_data, 0), r4entry);
  EXPECT_EQ(d4skip(m_data, 1), e4info);
  EXPECT_EQ(m_cb.errorCode, e4info);
  error4set(&m_cb, 0);
  m_cb.errSkip = 0;
  EXPECT_EQ(d4skip(m_data, 1), e4info);
  EXPECT_EQ(m_cb.errorCode, 0);
}

TEST_F(PositionTest, PackKeepsUndeletedRecordsAndRewritesTheMark) {
  ASSERT_EQ(d4go(m_data, 2), 0);
  ASSERT_EQ(d4delete(m_data), 0);
  ASSERT_EQ(d4pack(m_data), 0);
  EXPECT_EQ(d4recCount(m_data), 2);
  ASSERT_EQ(d4go(m_data, 2), 0);
  EXPECT_EQ(Value(), 30);
  ASSERT_EQ(d4pack(m_data), 0) << "nothing deleted";
  EXPECT_EQ(d4recCount(m_data), 2);
  std::string path = d4fileName(m_data);
  ASSERT_EQ(d4close(m_data), 0);
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), bytes[8] + 2u * 6 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST_F(PositionTest, ZapRemovesARangeAndShortensTheFile) {
  ASSERT_EQ(d4go(m_data, 1), 0);
  EXPECT_EQ(d4zap(m_data, 3, 2), 0) << "an empty range";
  EXPECT_EQ(d4recCount(m_data), 3);
  ASSERT_EQ(d4zap(m_data, 2, 2), 0);
  EXPECT_EQ(d4recCount(m_data), 2);
  EXPECT_EQ(d4recNo(m_data), 0) << "no current record after a zap";
  ASSERT_EQ(d4go(m_data, 2), 0);
  EXPECT_EQ(Value(), 30) << "later records move down";
  std::string path = d4fileName(m_data);
  ASSERT_EQ(d4close(m_data), 0);
  std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), bytes[8] + 2u * 6 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  m_data = d4open(&m_cb, path.c_str());
  ASSERT_NE(m_data, nullptr);
  EXPECT_EQ(d4recCount(m_data), 2) << "the header's count";
  ASSERT_EQ(d4zap(m_data, 0, 99), 0) << "the range is cut to the table";
  EXPECT_EQ(d4recCount(m_data), 0);
  ASSERT_EQ(d4close(m_data), 0);
  bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), bytes[8] + 1u);
}

TEST_F(PositionTest, ChangesSurviveMovingAndReopening) {
  ASSERT_EQ(d4go(m_data, 1), 0);
  f4assignLong(d4field(m_data, "N"), 11);
  ASSERT_EQ(d4go(m_data, 3), 0) << "moving writes the changed record";
  std::string path = d4fileName(m_data);
  ASSERT_EQ(d4close(m_data), 0);
  m_data = d4open(&m_cb, path.c_str());
  ASSERT_NE(m_data, nullptr);
  ASSERT_EQ(d4go(m_data, 1), 0);
  EXPECT_EQ(Value(), 11);
  EXPECT_EQ(d4open(&m_cb, path.c_str()), nullptr) << "single open";
  EXPECT_EQ(m_cb.errorCode, e4instance);
}

// A shared handle that only rewrote a record knows a record count that
// another handle's append may have made stale: closing it must not write
// that count back over the table's header, which would cut the new record
// off.
TEST_F(PositionTest, ClosingAfterARewriteKeepsAnotherHandlesAppend) {
  std::string path = d4fileName(m_data);
  CODE4 other;
  ASSERT_EQ(code4init(&other), 0);
  other.errOff = 1;
  DATA4* appender = d4open(&other, path.c_str());
  ASSERT_NE(appender, nullptr);
  ASSERT_EQ(d4go(m_data, 1), 0);
  ASSERT_EQ(d4appendStart(appender, 0), 0);
  f4assignLong(d4field(appender, "N"), 40);
  ASSERT_EQ(d4append(appender), 0);
  ASSERT_EQ(d4unlock(appender), 0);
  f4assignLong(d4field(m_data, "N"), 11);
  ASSERT_EQ(d4flush(m_data), 0);
  ASSERT_EQ(d4close(m_data), 0);
  m_data = nullptr;
  EXPECT_EQ(d4recCount(appender), 4);
  ASSERT_EQ(d4close(appender), 0);
  code4initUndo(&other);
  DATA4* reader = d4open(&m_cb, path.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(d4recCount(reader), 4) << "the appended record is still counted";
  ASSERT_EQ(d4go(reader, 1), 0);
  EXPECT_EQ(f4long(d4field(reader, "N")), 11);
  ASSERT_EQ(d4go(reader, 4), 0);
  EXPECT_EQ(f4long(d4field(reader, "N")), 40);
  d4close(reader);
}

TEST_F(TableTest, ContextChecksVersionAndKeepsThePendingError) {
  CODE4 other;
  EXPECT_EQ(code4init(&other, nullptr, 6401), e4version);
  EXPECT_EQ(code4init(&other, nullptr, kCode4LibraryVersion, 12), e4struct);
  EXPECT_EQ(code4initUndo(&other), 0) << "never initialised";
  ASSERT_EQ(code4init(&other, nullptr, kCode4LibraryVersion, sizeof(CODE4), 1), 0);
  other.errOff = 1;
  std::string path = Make("c", {kName10});
  ASSERT_NE(d4open(&other, path.c_str()), nullptr);
  error4(&other, e4result, loc4::kD4Open);
  EXPECT_EQ(code4initUndo(&other), e4result);
  EXPECT_TRUE(other.dataList.empty());
}

}  // namespace
