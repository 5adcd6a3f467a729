/*
 * Exercises the registry functions from outside and compares their result codes, the values read
 * back and the exact text on disk. Each test points the process-wide registry path at a file in a
 * folder of its own. The helpers Set and Get open the key anew on each call, so a check made
 * through them does not depend on a key held open. Text put in place with WriteFile plays an
 * administrator or another program, forked children play other processes, and the fault hook makes
 * chosen changes fail. Path and hook outlive the fixture object, so TearDown has to reset both.
 */
#include "platform/registry.h"
#include "platform/test_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A registry text counts its terminating zero, so "one" with withZero is 4 bytes. Without it the
// same helper makes the odd REG_SZ that lacks its zero.
std::vector<uint8_t> Bytes(std::string_view text, bool withZero) {
  std::vector<uint8_t> data(text.begin(), text.end());
  if (withZero) data.push_back(0);
  return data;
}

// Overwrites the file in place, without the registry's lock or its rename, as an editor might. The
// stream is closed on return, so the next read finds the whole text.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A registry file of its own in a fresh temporary folder.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder name m_file would be the relative path "settings.reg", and the tests
    // would write into the working directory. The file itself is not created here: a test starts
    // with a missing file, which reads as an empty tree.
    ASSERT_FALSE(m_folder.Root().empty());
    SetRegistryFilePath(m_file.string());
  }
  void TearDown() override {
    // A hook may hold references to locals of the test body, which are gone by now, so it must not
    // survive into the next test.
    SetRegistryFaultHookForTest(nullptr);
    SetRegistryFilePath("");
  }

  // Creates the key and sets a value in it; fails the test on an error.
  void Set(std::string_view keyPath, std::string_view name, uint32_t type, const std::vector<uint8_t>& data) {
    RegKey key;
    // A failed ASSERT leaves only this helper: the test is marked as failed but its body runs on
    // after the call.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, key), ERROR_SUCCESS) << keyPath;
    ASSERT_EQ(RegSetValueEx(key, name, type, data.data(), uint32_t(data.size())), ERROR_SUCCESS) << name;
  }
  void SetNumber(std::string_view keyPath, std::string_view name, uint32_t number) {
    std::vector<uint8_t> data(4);
    // Copies the number in the machine's byte order. The expected vectors are written for a
    // little-endian one, where 2 becomes {2, 0, 0, 0}.
    std::memcpy(data.data(), &number, 4);
    Set(keyPath, name, REG_DWORD, data);
  }
  // The value's type and bytes, or the error code as the type when unreadable.
  std::pair<uint32_t, std::vector<uint8_t>> Get(std::string_view keyPath, std::string_view name) {
    RegKey key;
    long result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, key);
    // Sets the upper 16 bits so that an error cannot pass for a value type: ERROR_FILE_NOT_FOUND
    // (2) comes back as 0xFFFF0002, while a plain 2 is REG_EXPAND_SZ. Tests that expect an error
    // build the same number.
    if (result != ERROR_SUCCESS) return {0xFFFF0000u | uint32_t(result), {}};
    uint32_t type = 0;
    std::vector<uint8_t> data;
    result = RegQueryValueEx(key, name, type, data);
    if (result != ERROR_SUCCESS) return {0xFFFF0000u | uint32_t(result), {}};
    return {type, data};
  }

  // The order of these three members matters: each initializer uses the member declared above it,
  // and C++ initializes them in order of declaration.
  TestFolder m_folder;
  fs::path m_dir = m_folder.Root();
  fs::path m_file = m_dir / "settings.reg";
};

constexpr std::string_view kGeneral = "Software\\Halvern Software\\Corvane\\General";

TEST_F(RegistryTest, MissingFileHasNoKeysAndNoValues) {
  RegKey key;
  // For a read, a missing file is an empty tree and no file error: the key is simply not found,
  // and the root, which is always open, enumerates nothing. RegCheckFile is the call that reports
  // the missing file itself.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(fs::exists(m_file)) << "a read must not create the file";
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  SetNumber(kGeneral, "EventLevel", 2);
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\halvern software\\CORVANE\\general", key),
            ERROR_SUCCESS);
  EXPECT_EQ(key.Path(), kGeneral) << "an open key names the stored case";
  uint32_t number = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "EVENTLEVEL", nullptr, &number, &size), ERROR_SUCCESS);
  EXPECT_EQ(number, 2u);

  // Writing through other cases changes the data, not the stored names.
  SetNumber("software\\HALVERN SOFTWARE\\corvane\\GENERAL", "eventlevel", 3);
  RegKey created;
  bool isNew = false;
  // Only the last component is new. The existing parents are matched without case and keep their
  // stored spelling, so the path that comes back mixes stored parents with "NewOne" as given here.
  ASSERT_EQ(
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern Software\\corvane\\NewOne", created, &isNew),
      ERROR_SUCCESS);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(created.Path(), "Software\\Halvern Software\\Corvane\\NewOne");
  std::string name;
  ASSERT_EQ(RegEnumValue(key, 0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, "EventLevel");
  EXPECT_EQ(Get(kGeneral, "EventLevel").second, (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_NE(ReadAll(m_file).find("\"EventLevel\"=dword:00000003"), std::string::npos) << ReadAll(m_file);
}

TEST_F(RegistryTest, EveryValueTypeIsWrittenAsRegedit4Text) {
  // The order of these calls is part of the test: values are written out in the order they were
  // first set, so the golden text below lists them in this sequence, with the default value in the
  // middle.
  Set(kGeneral, "SpoolDir", REG_SZ, Bytes("C:\\Mail \"main\"\\", true));
  SetNumber(kGeneral, "EventLevel", 10);
  Set(kGeneral, "Blob", REG_BINARY, {0x00, 0xff, 0x10});
  Set(kGeneral, "Path", REG_EXPAND_SZ, Bytes("%HOME%", true));
  Set(kGeneral, "Hosts", REG_MULTI_SZ, {'a', 0, 'b', 0, 0});
  Set(kGeneral, "", REG_SZ, Bytes("default", true));
  Set(kGeneral, "Lines", REG_SZ, Bytes("a\nb", true));  // a line break cannot be quoted
  Set(kGeneral, "NoZero", REG_SZ, Bytes("ab", false));  // no terminating zero
  Set(kGeneral, "Short", REG_DWORD, {1, 2});            // a dword of the wrong size
  Set(kGeneral, "Empty", REG_BINARY, {});
  Set(kGeneral, "Wide", 0x0b, {1, 0, 0, 0, 0, 0, 0, 0});
  RegKey sub;
  // This key has neither values nor subkeys, so it needs a key line of its own or it would be lost
  // on the next read. The parents above General get none, because the lines of their children
  // imply them.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kGeneral) + "\\Sub", sub), ERROR_SUCCESS);

  // The short forms are used only where they lose nothing. A REG_SZ is quoted when it ends in its
  // zero and has no line break, else it becomes hex(1): "a\nb" gives 61,0a,62,00. A REG_DWORD of 4
  // bytes is written as dword:, so 10 gives 0000000a, while the 2-byte one falls back to hex(4).
  // REG_BINARY is plain hex:, and other types carry their number in hexadecimal, as 0x0b does in
  // hex(b).
  const std::string golden =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General]\n"
      "\"SpoolDir\"=\"C:\\\\Mail \\\"main\\\"\\\\\"\n"
      "\"EventLevel\"=dword:0000000a\n"
      "\"Blob\"=hex:00,ff,10\n"
      "\"Path\"=hex(2):25,48,4f,4d,45,25,00\n"
      "\"Hosts\"=hex(7):61,00,62,00,00\n"
      "@=\"default\"\n"
      "\"Lines\"=hex(1):61,0a,62,00\n"
      "\"NoZero\"=hex(1):61,62\n"
      "\"Short\"=hex(4):01,02\n"
      "\"Empty\"=hex:\n"
      "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Halvern Software\\Corvane\\General\\Sub]\n"
      "\n";
  EXPECT_EQ(ReadAll(m_file), golden);

  // Read back by a fresh cache (another file name with the same text).
  fs::path copy = m_dir / "copy.reg";
  WriteFile(copy, golden);
  SetRegistryFilePath(copy.string());
  struct Want {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const Want wants[] = {
      {"SpoolDir", REG_SZ, Bytes("C:\\Mail \"main\"\\", true)},
      {"EventLevel", REG_DWORD, {10, 0, 0, 0}},
      {"Blob", REG_BINARY, {0x00, 0xff, 0x10}},
      {"Path", REG_EXPAND_SZ, Bytes("%HOME%", true)},
      {"Hosts", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
      {"", REG_SZ, Bytes("default", true)},
      {"Lines", REG_SZ, Bytes("a\nb", true)},
      {"NoZero", REG_SZ, Bytes("ab", false)},
      {"Short", REG_DWORD, {1, 2}},
      {"Empty", REG_BINARY, {}},
      {"Wide", 0x0b, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  // The odd sizes must survive too: "Short" is still a REG_DWORD of 2 bytes and "NoZero" still
  // lacks its zero, neither padded nor completed by the reader.
  for (const Want& want : wants) {
    SCOPED_TRACE(want.name);
    auto [type, data] = Get(kGeneral, want.name);
    EXPECT_EQ(type, want.type);
    EXPECT_EQ(data, want.data);
  }
  std::string exported;
  ASSERT_EQ(RegExportKey(HKEY_LOCAL_MACHINE, exported), ERROR_SUCCESS);
  EXPECT_EQ(exported, golden) << "text -> tree -> text must be the identity";
}

TEST_F(RegistryTest, ReadsTheFormsAnAdministratorMayWrite) {
  // Mixes forms that the writer does not produce: CRLF next to LF line ends, a comment, a hex list
  // continued after a backslash, a dword of fewer than eight digits, blanks around the equals
  // sign, the second root name, and a key that appears twice in different case.
  WriteFile(m_file,
            "REGEDIT4\r\n"
            "; a comment\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n"
            "\"Long\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "\"Small\"=dword:ff\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n"
            "@=\"class\"\n"
            "[hkey_local_machine\\software\\a]\n"
            "\"More\"=\"x\"\n"
            "\"Spaced\" = dword:00000001\n");
  EXPECT_EQ(Get("Software\\A", "Long").second, (std::vector<uint8_t>{1, 2, 3, 4}));
  // "dword:ff" is the number 255, filled with zeros on the left, so its bytes are ff 00 00 00.
  EXPECT_EQ(Get("Software\\A", "Small").second, (std::vector<uint8_t>{0xff, 0, 0, 0}));
  // The second section for the key, spelled in lower case, adds to the first instead of replacing
  // it: "Long" and "More" are both found under one key.
  EXPECT_EQ(Get("Software\\A", "More").second, Bytes("x", true));
  EXPECT_EQ(Get("Software\\A", "Spaced").second, (std::vector<uint8_t>{1, 0, 0, 0}));
  // A section under HKEY_CLASSES_ROOT lands in SOFTWARE\Classes of the one tree, so the same value
  // is reached by either route.
  EXPECT_EQ(Get("SOFTWARE\\Classes\\CLSID\\{1}", "").second, Bytes("class", true));
  RegKey clsid;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{1}", clsid), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MalformedFileIsRefusedAndNeverOverwritten) {
  // Each text breaks the form in its own way, from the header down to single digits. The dword
  // 123456789 has nine digits where eight are the limit, and the hex byte 123 has three where two
  // are.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\A]\n"},
      {"other header", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n"},
      {"unknown root", "REGEDIT4\n[HKEY_USERS\\A]\n"},
      {"value before key", "REGEDIT4\n\"a\"=\"b\"\n"},
      {"unterminated text", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n"},
      {"bad escape", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\\n\"\n"},
      {"text after quote", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\" x\n"},
      {"dword too long", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n"},
      {"dword not hex", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:12g4\n"},
      {"bad hex byte", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,123\n"},
      {"empty hex byte", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,,02\n"},
      {"bad type", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(z):01\n"},
      {"no equals", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\" \"b\"\n"},
      {"unquoted name", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\na=\"b\"\n"},
      {"key without bracket", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file, c.text);
    RegKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", key), ERROR_BADDB);
    // The create must fail as well. If a malformed file were taken for an empty tree, this write
    // would replace the administrator's text with a file that holds only the key B.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "B", key), ERROR_BADDB);
    EXPECT_EQ(ReadAll(m_file), c.text) << "the unreadable file must stay as it was";
    // With the file gone the registry reads as empty, so the refusal that follows can only come
    // from the imported text and not from the file on disk.
    fs::remove(m_file);
    EXPECT_EQ(RegImportText(c.text), ERROR_BADDB);
    EXPECT_FALSE(fs::exists(m_file)) << "a refused import writes nothing";
  }
}

TEST_F(RegistryTest, FileCheckTellsMissingUnreadableAndMalformedApart) {
  const struct {
    const char* name;
    const char* text;  // null: no file; "/": a folder in its place
    long want;
    const char* detail;  // part of the detail text
  } cases[] = {
      {"a good file", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\"\n", ERROR_SUCCESS, ""},
      {"an empty file", "", ERROR_SUCCESS, ""},
      {"no file", nullptr, ERROR_FILE_NOT_FOUND, "No such file"},
      {"a folder in its place", "/", ERROR_READ_FAULT, "directory"},
      {"a broken third line", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n", ERROR_BADDB, "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left a folder under this name, which opening a file for writing
    // could not replace. remove_all takes a file, a folder or nothing at all.
    fs::remove_all(m_file);
    if (c.text != nullptr && std::string(c.text) == "/") {
      fs::create_directory(m_file);
    } else if (c.text != nullptr) {
      WriteFile(m_file, c.text);
    }
    std::string detail;
    EXPECT_EQ(RegCheckFile(detail), c.want);
    // Searching for an empty text succeeds at position 0, so the rows that expect success pass
    // whatever the detail says.
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
  }
  fs::remove_all(m_file);
}

TEST_F(RegistryTest, QueryReportsSizeAndLeavesSmallBuffersUntouched) {
  Set(kGeneral, "Name", REG_SZ, Bytes("abcdef", true));
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key), ERROR_SUCCESS);
  uint32_t type = 0, size = 0;
  // With a null buffer the incoming size is not compared with the value's length. The 0 passed in
  // therefore does not lead to ERROR_MORE_DATA, and the answer is 7: six letters and the zero.
  EXPECT_EQ(RegQueryValueEx(key, "Name", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, REG_SZ);
  char small[4] = {'x', 'x', 'x', 'x'};
  // The size goes in as the room available and comes back as the length needed: 4 goes in, 7 comes
  // out. All four marks must still be there, because a partial copy would hand the caller a text
  // without its end.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(std::string(small, 4), "xxxx");
  char exact[7];
  // Room equal to the length is enough, since only a smaller size is refused. The terminating zero
  // is among the 7 bytes copied, which is what lets the buffer be compared as a C string.
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, exact, &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, "abcdef");
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, exact, &size), ERROR_FILE_NOT_FOUND);
  // A default-constructed key is not open. That is told apart from a missing value, which gives
  // ERROR_FILE_NOT_FOUND on an open key.
  RegKey closed;
  EXPECT_EQ(RegQueryValueEx(closed, "Name", nullptr, exact, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EnumerationOrderIsStable) {
  // The keys are created out of order so that creation order and name order differ: "delta" comes
  // first here and last in the enumeration. The values written next show the other rule, since
  // "zeta" stays in front.
  for (const char* name : {"delta", "Alpha", "charlie", "BRAVO"}) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string("Root\\") + name, key), ERROR_SUCCESS);
  }
  for (const char* name : {"zeta", "Eta", "alpha"}) SetNumber("Root", name, 1);
  RegKey root;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Root", root), ERROR_SUCCESS);
  std::vector<std::string> keys, values;
  std::string name;
  // Any result but ERROR_SUCCESS ends the loop, not just the end of the list. A failed read would
  // therefore show as a list that is too short in the comparison below.
  for (uint32_t i = 0; RegEnumKeyEx(root, i, name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  for (uint32_t i = 0; RegEnumValue(root, i, name) == ERROR_SUCCESS; ++i) values.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta"}));
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Eta", "alpha"}));
  uint32_t subKeys = 0, valueCount = 0;
  EXPECT_EQ(RegQueryInfoKey(root, &subKeys, &valueCount), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  EXPECT_EQ(valueCount, 3u);
}

TEST_F(RegistryTest, DeletesValuesKeysAndTrees) {
  SetNumber("T\\A\\A1", "v", 1);
  SetNumber("T\\A\\A2", "v", 1);
  SetNumber("T\\B", "v", 1);
  SetNumber("T", "keep", 1);
  RegKey t;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T", t), ERROR_SUCCESS);
  // The refusal must leave the key and its subkeys in place, and the tree delete further down
  // works on that same key.
  EXPECT_EQ(RegDeleteKey(t, "A"), ERROR_ACCESS_DENIED) << "a key with subkeys needs the tree delete";
  EXPECT_EQ(RegDeleteValue(t, "KEEP"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(t, "keep"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyTree(t, "A"), ERROR_SUCCESS);
  RegKey gone;
  EXPECT_EQ(RegOpenKeyEx(t, "A", gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(t, "B", gone), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyTree(t, "A"), ERROR_FILE_NOT_FOUND);
  // Deleting the key does not close t, which only remembers the path. The next write through t
  // finds nothing there and answers ERROR_KEY_DELETED instead of quietly making the key again.
  EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "T"), ERROR_SUCCESS);
  // An open key whose key was deleted meanwhile.
  EXPECT_EQ(RegSetValueEx(t, "x", REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
  // An empty tree is still written as a valid file, just the header and a blank line, and the file
  // is not removed.
  EXPECT_EQ(ReadAll(m_file), "REGEDIT4\n\n");
}

TEST_F(RegistryTest, TreeDeleteStopsAtAKeyItCannotRemove) {
  // In enumeration order the tree delete removes T\A\x, then T\A, and then meets T\B\y, where the
  // hook stops it. T\C comes later in that order, so it shows that nothing is tried after the
  // failure.
  for (const char* leaf : {"T\\A\\x", "T\\B\\y", "T\\C"}) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, leaf, key), ERROR_SUCCESS);
  }
  int attempts = 0;
  SetRegistryFaultHookForTest([&](std::string_view operation, std::string_view path) {
    // Only this one deletion fails. Returning ERROR_SUCCESS lets the other changes go ahead, so
    // the deletes under T\A really happen.
    if (operation != "DeleteKey" || path != "T\\B\\y") return ERROR_SUCCESS;
    ++attempts;
    return ERROR_ACCESS_DENIED;
  });
  // The hook's code passes up unchanged through T\B to the caller. What was removed before stays
  // removed, unlike in RegApplyChanges, where a failing step undoes the whole list.
  EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "T"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(attempts, 1) << "the failing key is tried once, not again and again";
  RegKey key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T\\A", key), ERROR_FILE_NOT_FOUND)
      << "removed before the failure";
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T\\B\\y", key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "T\\C", key), ERROR_SUCCESS)
      << "nothing after the failure is touched";
}

TEST_F(RegistryTest, RefusesNamesTheFileCannotHold) {
  RegKey key;
  // A line break inside a name would split its line in the text file, so it is refused when
  // written, for keys and, below, for values.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\nB", key), ERROR_INVALID_PARAMETER);
  // The limit is 255 bytes for one component of the path, not for the whole path: 256 is refused,
  // 255 is accepted.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(256, 'k'), key), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(255, 'k'), key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(key, "a\rb", REG_BINARY, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, FailedWriteLeavesTheFileAsItWas) {
  SetNumber(kGeneral, "a", 1);
  std::string before = ReadAll(m_file);
  // The hook is called before changes only, so opening the key below still works while it is set.
  SetRegistryFaultHookForTest([](std::string_view, std::string_view) { return ERROR_WRITE_FAULT; });
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key), ERROR_SUCCESS);
  uint32_t two = 2;
  EXPECT_EQ(RegSetValueEx(key, "a", REG_DWORD, &two, 4), ERROR_WRITE_FAULT);
  // The hook has to go before the last check of this test, or the create there would return
  // ERROR_WRITE_FAULT and not the result of the missing folder.
  SetRegistryFaultHookForTest(nullptr);
  EXPECT_EQ(ReadAll(m_file), before);
  // The cached tree must not keep the 2 that never reached the file. A change that fails has to
  // leave memory as well as disk at 1.
  EXPECT_EQ(Get(kGeneral, "a").second, (std::vector<uint8_t>{1, 0, 0, 0}));

  // A file in a folder that does not exist.
  SetRegistryFilePath((m_dir / "missing" / "x.reg").string());
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A", key), ERROR_PATH_NOT_FOUND);
}

TEST_F(RegistryTest, SaveAndRestoreReplaceOnlyTheKey) {
  SetNumber("Software\\P\\S1", "v", 1);
  SetNumber("Software\\P\\S2", "v", 2);
  SetNumber("Software\\Other", "v", 9);
  RegKey product;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\P", product), ERROR_SUCCESS);
  std::string saved = (m_dir / "saved.reg").string();
  ASSERT_EQ(RegSaveKey(product, saved), ERROR_SUCCESS);
  // The saved key gets its own line though it holds no values, because it is the top of the
  // export. Its parent is only part of the path, and its sibling "Other" is not in the text.
  EXPECT_EQ(ReadAll(saved),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\P]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\P\\S1]\n\"v\"=dword:00000001\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\P\\S2]\n\"v\"=dword:00000002\n\n");
  // Both kinds of change since the save must be undone: S1 goes from 1 to 5 and has to return to
  // 1, and S3 is new and has to vanish. A restore that merely merged the file would leave S3
  // behind.
  SetNumber("Software\\P\\S1", "v", 5);
  SetNumber("Software\\P\\S3", "v", 3);
  // A line outside the key in the saved file must not reach the registry.
  WriteFile(saved, ReadAll(saved) + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=dword:00000007\n");
  ASSERT_EQ(RegRestoreKey(product, saved), ERROR_SUCCESS);
  EXPECT_EQ(Get("Software\\P\\S1", "v").second, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Get("Software\\P\\S3", "v").first, 0xFFFF0000u | uint32_t(ERROR_FILE_NOT_FOUND));
  // The line added to the saved file says 7 for this key. It lies outside the restored key, so the
  // 9 stays.
  EXPECT_EQ(Get("Software\\Other", "v").second, (std::vector<uint8_t>{9, 0, 0, 0}));
  EXPECT_EQ(RegRestoreKey(product, (m_dir / "nothing.reg").string()), ERROR_FILE_NOT_FOUND);
}

// Runs body in a child process; the child's exit status is its result.
pid_t Spawn(const std::function<int()>& body) {
  // The child leaves through _exit, which runs no destructors and no exit handlers. The clean-up
  // of the fixture and of gtest thus happens only in the parent, and the child's copy of the test
  // goes no further.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, so a crash is not mistaken for one of the exit codes 0 to
  // 4 that the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 200;
  auto writer = [&](char tag) {
    // Copies the tag, because the parameter of the outer lambda is gone by the time Spawn calls
    // the inner one.
    return [=] {
      RegKey key;
      if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key) != ERROR_SUCCESS) return 1;
      for (uint32_t i = 0; i < kWrites; ++i) {
        std::string name = std::string(1, tag) + std::to_string(i);
        if (RegSetValueEx(key, name, REG_DWORD, &i, 4) != ERROR_SUCCESS) return 2;
      }
      return 0;
    };
  };
  // Both children are started before either is waited for, so their writes can overlap. Each write
  // replaces the whole file, so without the lock and the re-read inside it one process would drop
  // values the other had just added.
  pid_t first = Spawn(writer('a'));
  pid_t second = Spawn(writer('b'));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(first), 0);
  EXPECT_EQ(WaitExit(second), 0);
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key), ERROR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, &count), ERROR_SUCCESS);
  // The names a0 to a199 and b0 to b199 do not collide, so one lost write would bring the count
  // below 400.
  EXPECT_EQ(count, 2u * kWrites);
  for (char tag : {'a', 'b'}) {
    // Takes samples only: steps of 37 give 0, 37, 74, 111, 148 and 185 for each writer.
    for (uint32_t i = 0; i < kWrites; i += 37) {
      uint32_t number = 0, size = 4;
      EXPECT_EQ(RegQueryValueEx(key, std::string(1, tag) + std::to_string(i), nullptr, &number, &size),
                ERROR_SUCCESS);
      EXPECT_EQ(number, i);
    }
  }
}

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheFileSafely) {
  constexpr uint32_t kWrites = 50;
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key), ERROR_SUCCESS);
  // Writers and reader count their failures here from several threads at once, hence the atomic.
  // The total is checked only after all have been joined.
  std::atomic<int> failures{0};
  auto writer = [&](char tag) {
    for (uint32_t i = 0; i < kWrites; ++i) {
      if (RegSetValueEx(key, std::string(1, tag) + std::to_string(i), REG_DWORD, &i, 4) != ERROR_SUCCESS)
        ++failures;
    }
  };
  auto reader = [&] {
    for (uint32_t i = 0; i < kWrites; ++i) {
      uint32_t count = 0;
      // The reader races with the writers, so any count from 0 to 100 is right at this moment. The
      // exact total is checked once the threads are done.
      if (RegQueryInfoKey(key, nullptr, &count) != ERROR_SUCCESS || count > 2 * kWrites) ++failures;
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b'), r(reader);
  a.join();
  b.join();
  r.join();
  EXPECT_EQ(failures.load(), 0);
  uint32_t count = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 2 * kWrites);
}

TEST_F(RegistryTest, ReaderSeesAnotherProcessesWriteOfTheSameSize) {
  // All the words have three letters, so every version of the file is equally long. A cache that
  // judged a change by the file's size would go on returning the old word.
  Set(kGeneral, "Mode", REG_SZ, Bytes("one", true));
  for (const char* next : {"two", "six", "ten"}) {
    SCOPED_TRACE(next);
    ASSERT_EQ(Get(kGeneral, "Mode").first, REG_SZ);  // the cache holds the old text now
    pid_t child = Spawn([&] {
      RegKey key;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, key) != ERROR_SUCCESS) return 1;
      // The 4 bytes are the three letters and their terminating zero, the same length that Bytes
      // gives with withZero.
      return RegSetValueEx(key, "Mode", REG_SZ, next, 4) == ERROR_SUCCESS ? 0 : 2;
    });
    ASSERT_EQ(WaitExit(child), 0);
    EXPECT_EQ(Get(kGeneral, "Mode").second, Bytes(next, true));
  }
}

TEST_F(RegistryTest, ReadScopeLooksAtTheFileOnceAndTheNextScopeSeesAChange) {
  Set(kGeneral, "Mode", REG_SZ, Bytes("one", true));
  // Holds a different "Mode" and no "Other", so a later read shows which version of the file it
  // came from.
  const std::string edited = std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") +
                             "Software\\Halvern Software\\Corvane\\General]\n\"Mode\"=\"edited\"\n";
  {
    RegistryReadScope scope;
    const uint64_t checksBefore = RegistryFileChecks();
    // Each Get makes two reads, an open and a query, so these are 40 reads for a single look at
    // the file. The counter covers the whole process, so the test compares differences and not
    // totals.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Get(kGeneral, "Mode").second, Bytes("one", true));
    EXPECT_EQ(RegistryFileChecks() - checksBefore, 1u) << "one look at the file for the scope";
    {
      RegistryReadScope inner;
      EXPECT_EQ(Get(kGeneral, "Mode").second, Bytes("one", true));
    }
    EXPECT_EQ(RegistryFileChecks() - checksBefore, 1u) << "a nested scope looks no more";
    // Another program edits the file: the running scope keeps what it read.
    WriteFile(m_file, edited);
    EXPECT_EQ(Get(kGeneral, "Mode").second, Bytes("one", true));
    // A change of this process is seen at once, in the scope too.
    Set(kGeneral, "Other", REG_SZ, Bytes("mine", true));
    // The write took the lock and read the file again before adding its value, so the new tree
    // holds both "Other" and the other program's edit. That is why "Mode" changes inside the
    // running scope.
    EXPECT_EQ(Get(kGeneral, "Other").second, Bytes("mine", true));
    EXPECT_EQ(Get(kGeneral, "Mode").second, Bytes("edited", true)) << "the write re-read the file first";
    // Puts back the text without "Other", behind the registry's back. The next scope can only miss
    // that value if it looks at the file afresh.
    WriteFile(m_file, edited);
  }
  {
    RegistryReadScope next;
    EXPECT_EQ(Get(kGeneral, "Other").first, 0xFFFF0000u | uint32_t(ERROR_FILE_NOT_FOUND))
        << "the next scope reads the file as it is now";
    EXPECT_EQ(Get(kGeneral, "Mode").second, Bytes("edited", true));
  }
  // Without a scope every read looks at the file.
  const uint64_t checksBefore = RegistryFileChecks();
  for (int i = 0; i < 3; ++i) Get(kGeneral, "Mode");
  EXPECT_EQ(RegistryFileChecks() - checksBefore, 6u) << "open and query, three times";
}


// The last component occurs nowhere in the ordinary settings of these tests, so searching the
// settings file for "Status" is enough to tell whether the volatile key leaked into it.
constexpr std::string_view kStatus = "Software\\Halvern Software\\Corvane\\Status";

// The key named in the bracket line is the one that becomes volatile. The values must be complete
// lines with their line ends, as only a blank line is added after them.
std::string VolatileText(const std::string& values) {
  return std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + std::string(kStatus) + "]\n" + values + "\n";
}

// A file that cannot be opened gives an empty text and no error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A volatile key is read as every key is, by this process and by others,
// but lives beside the file: writing it never rewrites or syncs the
// settings file, and a write that changes nothing writes nothing at all.
TEST_F(RegistryTest, VolatileKeysAreSharedButNeverWrittenIntoTheFileOrSynced) {
  SetNumber(kGeneral, "EventLevel", 2);
  const std::string settings = ReadText(m_file);
  struct stat before {};
  // A registry write ends in a rename, which puts a new inode under the name. The same inode later
  // means that the settings file was not replaced, which equal text alone would not show.
  ASSERT_EQ(::stat(m_file.c_str(), &before), 0);
  const uint64_t syncs = RegistryFileSyncs();

  ASSERT_EQ(RegImportVolatileText(VolatileText("\"Outgoing\"=dword:00000007\n\"SMTPServer\"=\"Up\"\n")),
            ERROR_SUCCESS);
  // The second text names only "Outgoing" and changes it from 7 to 9. "SMTPServer" must survive,
  // as checked further down, because an import adds to a key and does not replace it.
  ASSERT_EQ(RegImportVolatileText(VolatileText("\"Outgoing\"=dword:00000009\n")), ERROR_SUCCESS);
  EXPECT_EQ(RegistryFileSyncs(), syncs) << "a volatile key is never synced";
  EXPECT_EQ(ReadText(m_file), settings) << "nor written into the settings file";
  struct stat after {};
  ASSERT_EQ(::stat(m_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(ReadText(m_file.string() + ".volatile").find("SMTPServer"), std::string::npos);
  EXPECT_EQ(Get(kStatus, "Outgoing").second, (std::vector<uint8_t>{9, 0, 0, 0}));

  // Another process reads them, and writes its own settings without them.
  pid_t child = Spawn([&] {
    uint32_t outgoing = 0, size = 4;
    RegKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kStatus, key) != ERROR_SUCCESS) return 1;
    if (RegQueryValueEx(key, "Outgoing", nullptr, &outgoing, &size) != ERROR_SUCCESS || outgoing != 9) return 2;
    RegKey general;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kGeneral, general) != ERROR_SUCCESS) return 3;
    const uint32_t level = 3;
    return RegSetValueEx(general, "EventLevel", REG_DWORD, &level, 4) == ERROR_SUCCESS ? 0 : 4;
  });
  ASSERT_EQ(WaitExit(child), 0);
  EXPECT_EQ(Get(kGeneral, "EventLevel").second, (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(ReadText(m_file).find("Status"), std::string::npos) << ReadText(m_file);
  EXPECT_EQ(Get(kStatus, "SMTPServer").second, Bytes("Up", true));

  // The same values again, or an unchanged setting: nothing is written.
  struct stat settled {};
  ASSERT_EQ(::stat(m_file.c_str(), &settled), 0);
  // The baselines are taken after the child's write, which replaced the file. The child counted
  // its own syncs in its own memory, so they do not appear in this number.
  const uint64_t settledSyncs = RegistryFileSyncs();
  ASSERT_EQ(RegImportVolatileText(VolatileText("\"Outgoing\"=dword:00000009\n")), ERROR_SUCCESS);
  // The child has already stored 3, so this write leaves the text as it was and must not touch the
  // file. The write of 4 at the end shows that the counter does move when a setting changes.
  SetNumber(kGeneral, "EventLevel", 3);
  EXPECT_EQ(RegistryFileSyncs(), settledSyncs);
  struct stat still {};
  ASSERT_EQ(::stat(m_file.c_str(), &still), 0);
  EXPECT_EQ(still.st_ino, settled.st_ino);
  EXPECT_EQ(still.st_mtim.tv_nsec, settled.st_mtim.tv_nsec);
  // A setting that changes is synced, as always.
  SetNumber(kGeneral, "EventLevel", 4);
  EXPECT_GT(RegistryFileSyncs(), settledSyncs);
}

// A settings file that still holds the key as a kept one (written before
// it was volatile) loses it at the first volatile write; a side file that a
// crash left short or empty reads as no volatile keys, the settings intact.
TEST_F(RegistryTest, VolatileKeysLeaveTheFileAndADamagedSideFileReadsAsNone) {
  WriteFile(m_file, std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + std::string(kGeneral) +
                        "]\n\"EventLevel\"=dword:00000002\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kStatus) +
                        "]\n\"Outgoing\"=dword:00000005\n\n");
  // Without a side file the key is an ordinary one and its 5 is read from the settings file.
  EXPECT_EQ(Get(kStatus, "Outgoing").second, (std::vector<uint8_t>{5, 0, 0, 0}));
  ASSERT_EQ(RegImportVolatileText(VolatileText("\"Outgoing\"=dword:00000006\n")), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(m_file).find("Status"), std::string::npos) << ReadText(m_file);
  EXPECT_EQ(Get(kStatus, "Outgoing").second, (std::vector<uint8_t>{6, 0, 0, 0}));

  // These texts stand for what a crash can leave, since the side file is written without a sync.
  // The same damage in the settings file would be ERROR_BADDB, but here it only means that there
  // are no volatile keys.
  struct Case {
    const char* name;
    std::string sideText;
  } cases[] = {
      {"empty", ""},
      {"cut short", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halv"},
      {"zeros", std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file.string() + ".volatile", c.sideText);
    EXPECT_EQ(Get(kStatus, "Outgoing").first, 0xFFFF0000u | uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Get(kGeneral, "EventLevel").second, (std::vector<uint8_t>{2, 0, 0, 0}));
    // A damaged side file must not block the next volatile write, which replaces it with a good
    // one. The value 8 also gives the following row something to lose.
    ASSERT_EQ(RegImportVolatileText(VolatileText("\"Outgoing\"=dword:00000008\n")), ERROR_SUCCESS);
    EXPECT_EQ(Get(kStatus, "Outgoing").second, (std::vector<uint8_t>{8, 0, 0, 0}));
  }
  // A volatile key deleted is gone from the side file too.
  RegKey product;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Halvern Software\\Corvane", product), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyTree(product, "Status"), ERROR_SUCCESS);
  // That was the last volatile key, so the side file is removed altogether and not left behind
  // empty.
  EXPECT_FALSE(fs::exists(m_file.string() + ".volatile"));
  EXPECT_EQ(Get(kStatus, "Outgoing").first, 0xFFFF0000u | uint32_t(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace platform
