// store/tools/vaultry_store_listing_test.cpp - the store tool, run as its
// own process, on damaged copies of a store: listings whose table cannot be
// opened fail naming it (no empty box, no empty queue); a header without
// its memo mark or with a field's name changed is named by the listings and
// reindex, and repair mends it; add-box refuses the names the console
// refuses, names past the field and kinds a domain does not hold, and a
// list it makes takes members; add-domain maps or refuses a name as the
// console does; a copy whose table files a file system blind to case named in
// upper case is named by the listings and given the store's names by
// repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/domain_name.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/ml_members.h"
#include "store/store_env_test_util.h"

namespace {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ShellQuoted(const std::string& word) {
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

class StoreToolDamageTest : public AnnsStoreFixture {
 protected:
  // A copy of the store in a folder of its own.
  std::string Copy(const std::string& name) {
    const std::string to = m_folder.Root() + "/" + name + "/";
    fs::copy(m_path, to, fs::copy_options::recursive);
    return to;
  }

  ToolResult Tool(const std::string& store, const std::vector<std::string>& words) {
    const std::string out = m_folder.Root() + "/tool.out";
    const std::string err = m_folder.Root() + "/tool.err";
    std::string command = std::string("timeout 120 ") + VAULTRY_STORE_TOOL + " " + ShellQuoted(store);
    for (const std::string& word : words) command += " " + ShellQuoted(word);
    command += " > " + ShellQuoted(out) + " 2> " + ShellQuoted(err);
    ToolResult result;
    result.status = (std::system(command.c_str()) >> 8) & 0xFF;
    result.out = StoreFileBytes(out);
    result.err = StoreFileBytes(err);
    return result;
  }

  // The top files of a store folder with their bytes.
  static std::vector<std::pair<std::string, std::string>> Files(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), StoreFileBytes(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// An index whose header is zeroed keeps its table from opening: each
// listing that reads the table fails naming it, prints no listing, and
// leaves the files as they are.
TEST_F(StoreToolDamageTest, ListingsOfATableThatCannotBeOpenedFailNamingIt) {
  struct Case {
    const char* index;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"MsgsEnv4.cdx", {"envelopes", "example.test", "ann"}},
      {"MsgsEnv4.cdx", {"box", "example.test", "ann"}},
      {"MsgsEnv4.cdx", {"queue"}},
      {"Folders4.cdx", {"envelopes", "example.test", "ann"}},
      {"Folders4.cdx", {"box", "example.test", "ann"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + c.command[0]);
    const std::string store = Copy("zeroed" + std::to_string(n++));
    std::string bytes = StoreFileBytes(store + c.index);
    ASSERT_GE(bytes.size(), 512u);
    std::fill(bytes.begin(), bytes.begin() + 512, '\0');
    PutStoreFileBytes(store + c.index, bytes);
    const auto before = Files(store);
    const ToolResult run = Tool(store, c.command);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string table = std::string(c.index).substr(0, std::string(c.index).find('.'));
    EXPECT_NE(run.err.find(table + ".dbf cannot be opened"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("0 message(s)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("0 envelope(s)"), std::string::npos) << run.out;
    EXPECT_EQ(Files(store), before) << "a listing writes nothing";
  }
}

// A header that lost its memo mark (version byte 0xF5 made 0x75) is named
// by the listings as the store's first opening names it, reindex rebuilds
// the index and says to run repair, and repair writes the mark back.
TEST_F(StoreToolDamageTest, ALostMemoMarkIsNamedAndRepairMendsIt) {
  const std::string store = Copy("memo-mark");
  std::string bytes = StoreFileBytes(store + "MsgsEnv4.dbf");
  ASSERT_EQ(static_cast<unsigned char>(bytes[0]), 0xF5);
  bytes[0] = 0x75;
  PutStoreFileBytes(store + "MsgsEnv4.dbf", bytes);
  const std::string named = "MsgsEnv4.dbf has memo fields but its header lacks the memo mark (version byte 0x75)";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"count", "MsgsEnv4"}, std::vector<std::string>{"envelopes", "example.test", "ann"},
        std::vector<std::string>{"queue"}, std::vector<std::string>{"box", "example.test", "ann"}}) {
    SCOPED_TRACE(command[0]);
    const ToolResult run = Tool(store, command);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("repair"), std::string::npos) << run.err;
  }
  const ToolResult reindex = Tool(store, {"reindex"});
  EXPECT_EQ(reindex.status, 1) << reindex.out << reindex.err;
  EXPECT_NE(reindex.err.find(named), std::string::npos) << reindex.err;
  EXPECT_NE(reindex.err.find("run vaultry-store"), std::string::npos) << reindex.err;
  EXPECT_NE(reindex.err.find("repair"), std::string::npos) << reindex.err;
  EXPECT_EQ(static_cast<unsigned char>(StoreFileBytes(store + "MsgsEnv4.dbf")[0]), 0x75) << "reindex leaves the mark";
  const ToolResult repair = Tool(store, {"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_EQ(static_cast<unsigned char>(StoreFileBytes(store + "MsgsEnv4.dbf")[0]), 0xF5);
  const ToolResult listed = Tool(store, {"envelopes", "example.test", "ann"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

// One bit of a field's name changed (WASREAD made W@SREAD, header byte
// 321): the tool's listing ends naming the table and the field instead of
// reading through a field it cannot bind; repair writes the name back.
TEST_F(StoreToolDamageTest, AFieldNameChangedIsNamedAndRepaired) {
  const std::string store = Copy("field-name");
  std::string bytes = StoreFileBytes(store + "MsgsEnv4.dbf");
  ASSERT_EQ(bytes.substr(320, 7), "WASREAD");
  bytes[321] = '@';
  PutStoreFileBytes(store + "MsgsEnv4.dbf", bytes);
  const ToolResult listed = Tool(store, {"envelopes", "example.test", "ann"});
  EXPECT_EQ(listed.status, 1) << listed.out << listed.err;
  EXPECT_NE(listed.err.find("MsgsEnv4.dbf lacks the field WASREAD of its definition: its field descriptor 10 names "
                            "W@SREAD"),
            std::string::npos)
      << listed.err;
  const ToolResult reindex = Tool(store, {"reindex"});
  EXPECT_EQ(reindex.status, 1) << reindex.err;
  EXPECT_NE(reindex.err.find("WASREAD"), std::string::npos) << reindex.err;
  const ToolResult repair = Tool(store, {"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("WASREAD (it read W@SREAD L 1)"), std::string::npos) << repair.out;
  EXPECT_EQ(StoreFileBytes(store + "MsgsEnv4.dbf").substr(320, 7), "WASREAD");
  const ToolResult again = Tool(store, {"envelopes", "example.test", "ann"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 3) << again.out;
}

// The box names the console refuses, add-box refuses too, adding nothing.
TEST_F(StoreToolDamageTest, AddBoxRefusesTheNamesTheConsoleRefuses) {
  const std::string store = Copy("boxes");
  const ToolResult before = Tool(store, {"boxes", "example.test"});
  ASSERT_EQ(before.status, 0) << before.err;
  for (const char* name : {"", " ", "bad name", "o'brien", "x/y", "caf\xc3\xa9"}) {
    SCOPED_TRACE(name);
    const ToolResult run = Tool(store, {"add-box", "example.test", name, "300"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("not a box name"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Tool(store, {"boxes", "example.test"}).out, before.out);
  const ToolResult good = Tool(store, {"add-box", "example.test", " good.name-1_&b ", "300"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(Tool(store, {"boxes", "example.test"}).out.find(" good.name-1_&b "), std::string::npos);
}

// add-domain checks and maps a name as the console does: a name with
// letters beyond ASCII is stored in its "xn--" form (the form mail is
// addressed to), one that can never receive mail is refused with the
// reason, and one that is an existing domain's once mapped is refused as
// existing; nothing refused is stored.
TEST_F(StoreToolDamageTest, AddDomainMapsOrRefusesAsTheConsoleDoes) {
  const std::string store = Copy("domains");
  auto ascii = [](const std::string& typed) {
    std::string form;
    EXPECT_EQ(CheckDomainName(typed, form), DomainNameFault::kNone) << typed;
    return form;
  };
  const std::string munich = "m\xc3\xbc" "nchen.test";
  const std::string greek = "\xce\x91\xce\x9b\xce\xa6\xce\x91.test";
  const std::string wide =
      "\xef\xbd\x85\xef\xbd\x98\xef\xbd\x81\xef\xbd\x8d\xef\xbd\x90\xef\xbd\x8c\xef\xbd\x85.test";
  const struct {
    std::string typed;
    int status;
    std::string said;  // in standard error
  } cases[] = {
      {munich, 0, "is stored as " + ascii(munich)},
      {"M\xc3\x9c" "NCHEN.test", 1, "the domain " + ascii(munich) + " exists already"},
      {greek, 0, "is stored as " + ascii(greek)},
      {"\xf0\x9f\x98\x80.test", 1, "can never receive mail: it holds a character no domain name holds"},
      {wide, 1, "the domain example.test exists already"},
      {"a b.test", 1, "can never receive mail: it holds a character no domain name holds"},
      {"EXAMPLE.test", 1, "exists already"},
      {"-edge.test", 1, "a label begins or ends with a hyphen"},
      {"", 1, "the name is empty"},
      {"plain.test", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const ToolResult run = Tool(store, {"add-domain", c.typed});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("domain refused: "), std::string::npos) << run.err;
    }
  }
  std::vector<std::string> names;
  std::istringstream listed(Tool(store, {"domains"}).out);
  for (std::string line; std::getline(listed, line);) names.push_back(line.substr(line.find(' ') + 1));
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {"example.test", ascii(munich), ascii(greek), "plain.test"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  // Mail is addressed to the stored form: the domain is found by it.
  EXPECT_EQ(Tool(store, {"boxes", ascii(greek)}).status, 0);
}

// add-box takes only the kinds a domain holds and a whole name: a name
// past the BOX field is refused, saying so (the field would cut it, and a
// second name alike in its start would clash), as is a box of a name the
// domain holds; a list it makes takes members.
TEST_F(StoreToolDamageTest, AddBoxTakesTheKindsADomainHoldsAndWholeNames) {
  const std::string store = Copy("kinds");
  const std::string before = Tool(store, {"boxes", "example.test"}).out;
  const struct {
    std::vector<std::string> words;
    std::string said;
  } refused[] = {
      {{"zero", "0"}, "not a box type a domain holds: \"0\""},
      {{"queue", "1"}, "not a box type a domain holds: \"1\""},
      {{"odd", "301"}, "not a box type a domain holds"},
      {{"word", "list"}, "not a box type a domain holds"},
      {{"huge", "4294967596"}, "not a box type a domain holds"},
      {{std::string(65, 'a'), "300"}, "is 65 characters long; the store keeps 64"},
      {{std::string(80, 'b'), "500"}, "is 80 characters long; the store keeps 64"},
      {{"ann", "300"}, "the box ann@example.test exists already"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const ToolResult run = Tool(store, {"add-box", "example.test", c.words[0], c.words[1]});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  EXPECT_EQ(Tool(store, {"boxes", "example.test"}).out, before);
  const ToolResult longest = Tool(store, {"add-box", "example.test", std::string(64, 'c'), "300"});
  EXPECT_EQ(longest.status, 0) << longest.err;
  const ToolResult list = Tool(store, {"add-box", "example.test", "team", "500"});
  ASSERT_EQ(list.status, 0) << list.err;
  StorePtr opened(vqGetMessageStore(store.c_str()));
  ASSERT_TRUE(opened);
  Held<CMessageBox> box(opened.get(), opened->FindBox("team", "example.test"));
  auto* made = dynamic_cast<CListMessageBox*>(box.get());
  ASSERT_NE(made, nullptr);
  Held<CMLMembers> members(opened.get(), made->GetMemberProvider());
  ASSERT_TRUE(members) << "the list has its member store";
  CMLMember member;
  CAddress address;
  ASSERT_TRUE(address.SetInternetEmailAddress("ann@far.test", 1));
  member.SetAddress(address);
  ASSERT_TRUE(members->Update(member));
  long count = 0;
  ASSERT_TRUE(members->GetCount(&count));
  EXPECT_EQ(count, 1);
}

// A current store whose table files a file system blind to letter case
// named in upper case: the listings say which file stands in each table's
// place, and repair gives the files the store's names, after which the
// store lists its envelopes.
TEST_F(StoreToolDamageTest, AnUpperCaseCopyIsNamedAndRepaired) {
  const std::string store = Copy("upper");
  for (const auto& entry : fs::directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".dbf" && ext != ".fpt" && ext != ".cdx") continue;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::rename(entry.path(), fs::path(store) / upper);
  }
  ASSERT_TRUE(fs::exists(store + "MSGSENV4.DBF"));
  const ToolResult count = Tool(store, {"count", "Msgs4"});
  EXPECT_EQ(count.status, 1) << count.out << count.err;
  EXPECT_NE(count.err.find("Msgs4.dbf is missing (MSGS4.DBF is there, its name in another letter case)"),
            std::string::npos)
      << count.err;
  EXPECT_NE(count.err.find("repair"), std::string::npos) << count.err;
  const ToolResult repair = Tool(store, {"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("MSGSENV4.FPT was named in another letter case: renamed MsgsEnv4.fpt"), std::string::npos)
      << repair.out;
  for (const char* name : {"Store4.dbf", "Msgs4.cdx", "MsgsEnv4.fpt", "MsgBoxes4.dbf", "Folders4.cdx", "Domains.dbf"}) {
    EXPECT_TRUE(fs::exists(store + name)) << name;
  }
  const ToolResult listed = Tool(store, {"envelopes", "example.test", "ann"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

}  // namespace
