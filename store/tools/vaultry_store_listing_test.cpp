// store/tools/vaultry_store_listing_test.cpp - the store tool, run as its
// own process, on damaged copies of a store: listings whose table cannot be
// opened fail naming it (no empty box, no empty queue); a header without
// its memo mark or with a field's name changed is named by the listings and
// written back by the first command that may write; add-box refuses the
// names the console refuses, names past the field and kinds a domain does
// not hold, and a list it makes takes members; add-domain maps or refuses a
// name as the console does; a copy whose table files a file system blind
// to case named in upper case is named by the listings and given the
// store's names by repair.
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

// The first forms the store kept in "Damaged/<time>/" of the copy: each
// kept file's name and bytes.
std::vector<std::pair<std::string, std::string>> FirstForms(const std::string& store) {
  std::vector<std::pair<std::string, std::string>> kept;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(store + "Damaged", error)) {
    if (entry.is_regular_file()) kept.emplace_back(entry.path().filename().string(), StoreFileBytes(entry.path().string()));
  }
  return kept;
}

// A header byte the table's layout fixes changed (the memo mark lost:
// version byte 0xF5 made 0x75; one bit of a field's name: WASREAD made
// W@SREAD, header byte 321): the listings, which only read, name the table
// and the word and write nothing; the first command that may write
// (reindex here, as the server's start) writes the header back from the
// layout, the table as it was kept in Damaged/<time>/ first, and the
// listing serves the box whole again; repair then finds nothing to mend.
TEST_F(StoreToolDamageTest, AHeaderWordIsNamedByTheListingsAndWrittenBackByAWriter) {
  const struct {
    const char* label;
    std::size_t at;
    char was;
    char value;
    const char* named;
  } cases[] = {
      {"the memo mark", 0, static_cast<char>(0xF5), 0x75,
       "MsgsEnv4.dbf: its version byte is 0x75 where its definition has 0xF5"},
      {"a field's name", 321, 'A', '@',
       "MsgsEnv4.dbf: its field descriptor 10 names W@SREAD where its definition has WASREAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string store = Copy(std::string("header-") + (c.at == 0 ? "mark" : "name"));
    std::string bytes = StoreFileBytes(store + "MsgsEnv4.dbf");
    ASSERT_EQ(bytes[c.at], c.was);
    bytes[c.at] = c.value;
    PutStoreFileBytes(store + "MsgsEnv4.dbf", bytes);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"count", "MsgsEnv4"}, std::vector<std::string>{"envelopes", "example.test", "ann"},
          std::vector<std::string>{"queue"}, std::vector<std::string>{"box", "example.test", "ann"}}) {
      SCOPED_TRACE(command[0]);
      const ToolResult run = Tool(store, command);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("repair"), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find("0 envelope(s)"), std::string::npos) << run.out;
    }
    EXPECT_EQ(StoreFileBytes(store + "MsgsEnv4.dbf"), bytes) << "a listing writes nothing";
    EXPECT_TRUE(FirstForms(store).empty());
    const ToolResult reindex = Tool(store, {"reindex"});
    EXPECT_EQ(reindex.status, 0) << reindex.out << reindex.err;
    EXPECT_NE(reindex.err.find(std::string(c.named).substr(14)), std::string::npos) << reindex.err;
    EXPECT_NE(reindex.err.find("its header written back from its definition"), std::string::npos) << reindex.err;
    EXPECT_EQ(StoreFileBytes(store + "MsgsEnv4.dbf")[c.at], c.was);
    const auto kept = FirstForms(store);
    const auto dbf = std::find_if(kept.begin(), kept.end(), [](const auto& k) { return k.first == "MsgsEnv4.dbf"; });
    ASSERT_NE(dbf, kept.end()) << "the table as it was is kept";
    EXPECT_EQ(dbf->second, bytes);
    EXPECT_NE(StoreFileBytes(store + "LostRows.log").find("MsgsEnv4.dbf as it was before its header written back"),
              std::string::npos);
    const ToolResult listed = Tool(store, {"envelopes", "example.test", "ann"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
    const ToolResult repair = Tool(store, {"repair"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.out.find("written back"), std::string::npos) << repair.out;
  }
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
