// store/ml_members_test.cpp - both member stores through the common
// interface (add, find without regard to case, change, walk, count,
// restricted members, kept bytes), the table's schema, and the flat file's
// bytes, free chain and refusal of a damaged file.
#include "store/ml_members.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "platform/test_folder.h"
#include "tables/d4all.h"

namespace {

// EXPECT is used here because ASSERT returns no value and cannot stand in a function that returns
// a member. A refused address is reported, yet the member still goes back to the test.
CMLMember Member(const std::string& address, const std::string& name = std::string()) {
  CMLMember member;
  EXPECT_EQ(member.GetAddress().SetInternetEmailAddress(address, 1), 1) << address;
  member.GetAddress().SetName(name);
  return member;
}

// Makes a created, opened store of one kind in a temporary folder.
struct TableKind {
  // The path carries no extension: the engine builds its file names from it, and the script in
  // SchemaAndStoredBytes has to add ".dbf" itself.
  static std::unique_ptr<CMLMembers> Make(const std::string& folder) {
    return std::make_unique<CMLcbDBMembers>(folder + "/B0000009");
  }
};
struct FlatKind {
  static std::unique_ptr<CMLMembers> Make(const std::string& folder) {
    return std::make_unique<CMLFlatMembers>(folder + "/members.dat");
  }
};

// Each typed test runs once per kind, with a new folder and a new store each time, so it may rely
// only on what both stores answer alike. The tests write this-> because the base class depends on
// the template parameter, and plain names would not be looked up in it.
template <typename Kind>
class MemberStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_members = Kind::Make(m_folder.Root());
    ASSERT_EQ(m_members->Create(), 1);
    ASSERT_EQ(m_members->Open(), 1);
  }
  std::vector<std::string> Walk() {
    std::vector<std::string> seen;
    // The limit of 100 stops a walk that goes round in a circle; the size check in the test then
    // fails instead of hanging. Addresses are copied out at once, so no member pointer is used
    // after the next GetNext.
    for (CMLMember* m = m_members->GetFirst(); m != nullptr && seen.size() < 100; m = m_members->GetNext()) {
      seen.push_back(m->GetAddress().GetInternetEmailAddress());
    }
    return seen;
  }
  long Count() {
    // No count can be -5, so a GetCount that returned 1 without writing its result would show.
    long count = -5;
    EXPECT_EQ(m_members->GetCount(&count), 1);
    return count;
  }

  // Declared before m_members and so destroyed after it: the folder is still there while the
  // store's destructor runs.
  platform::TestFolder m_folder;
  std::unique_ptr<CMLMembers> m_members;
};

using Kinds = ::testing::Types<TableKind, FlatKind>;
TYPED_TEST_SUITE(MemberStoreTest, Kinds);

TYPED_TEST(MemberStoreTest, EmptyStoreCountsZeroAndWalksNothing) {
  EXPECT_EQ(this->Count(), 0);
  EXPECT_EQ(this->m_members->GetFirst(), nullptr);
  EXPECT_EQ(this->m_members->Find("nobody@example.org"), nullptr);
  // Forced, so the 0 can only mean that there is no such member, not that it is restricted.
  EXPECT_EQ(this->m_members->Delete("nobody@example.org", 1), 0);
  EXPECT_EQ(this->m_members->Create(), 0) << "an existing store is never made again";
}

TYPED_TEST(MemberStoreTest, AddFindIgnoringCaseChangeAndCount) {
  CMLMember ann = Member("Ann@Example.org", "Ann A");
  ann.SetDigestFormat(1);
  ann.SetMessageFormat(2);
  // A quarter has an exact binary form, so the date can be compared for equality after its way
  // through the file.
  ann.SetVacationDate(45001.25);
  EXPECT_GE(this->m_members->Update(ann), 1);
  EXPECT_GE(this->m_members->Update(Member("bob@example.org")), 1);
  EXPECT_EQ(this->Count(), 2);

  for (const char* asked : {"ann@example.org", "ANN@EXAMPLE.ORG", "aNn@eXample.Org"}) {
    SCOPED_TRACE(asked);
    CMLMember* found = this->m_members->Find(asked);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAddress().GetInternetEmailAddress(), "ann@example.org");
    EXPECT_EQ(found->GetAddress().GetName(), "Ann A");
    EXPECT_EQ(found->GetDigestFormat(), 1);
    EXPECT_EQ(found->GetMessageFormat(), 2);
    EXPECT_TRUE(found->IsOnVacation());
    EXPECT_EQ(found->GetVacationDate(), 45001.25);
  }
  CMLMember* bob = this->m_members->Find("BOB@example.org");
  ASSERT_NE(bob, nullptr);
  EXPECT_FALSE(bob->IsOnVacation());
  EXPECT_EQ(bob->GetAddress().GetName(1), "bob@example.org");

  // The same address in other letters changes the member, adds none.
  CMLMember changed = Member("ANN@example.ORG", "Ann B");
  // `changed` has no vacation date, and Update writes that too: the 45001.25 stored above is gone
  // afterwards. The 0 replaces the stored digest format 1, unlike kKeepStored, which would leave
  // it.
  changed.SetDigestFormat(0);
  EXPECT_GE(this->m_members->Update(changed), 1);
  EXPECT_EQ(this->Count(), 2);
  CMLMember* found = this->m_members->Find("ann@example.org");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetAddress().GetName(), "Ann B");
  EXPECT_EQ(found->GetDigestFormat(), 0);
  EXPECT_FALSE(found->IsOnVacation());
}

TYPED_TEST(MemberStoreTest, WalkVisitsEveryMemberOnce) {
  const std::set<std::string> want = {"carol@x.org", "alice@x.org", "bob@x.org", "dave@y.org"};
  for (const std::string& a : want) ASSERT_GE(this->m_members->Update(Member(a)), 1);
  // Deleting and then adding makes the walk cope with a freed place, which the flat store gives to
  // the next new member. Five added less one deleted leaves four.
  ASSERT_EQ(this->m_members->Delete("bob@x.org", 0), 1);
  ASSERT_GE(this->m_members->Update(Member("eve@x.org")), 1);
  const std::vector<std::string> seen = this->Walk();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            (std::set<std::string>{"alice@x.org", "carol@x.org", "dave@y.org", "eve@x.org"}));
  // The set above would hide a member visited twice; the length of the list shows it.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(this->Count(), 4);
}

TYPED_TEST(MemberStoreTest, RestrictedMemberGoesOnlyWhenForced) {
  CMLMember kept = Member("kept@example.org");
  kept.SetRestricted(1);
  ASSERT_GE(this->m_members->Update(kept), 1);
  EXPECT_EQ(this->m_members->Delete("KEPT@example.org", 0), 0);
  EXPECT_NE(this->m_members->Find("kept@example.org"), nullptr);
  EXPECT_EQ(this->m_members->Delete("KEPT@example.org", 1), 1);
  EXPECT_EQ(this->m_members->Find("kept@example.org"), nullptr);
  EXPECT_EQ(this->Count(), 0);
  // Gone members can come back.
  EXPECT_GE(this->m_members->Update(Member("kept@example.org")), 1);
  EXPECT_EQ(this->Count(), 1);
}

TYPED_TEST(MemberStoreTest, FFInAnUpdateKeepsTheStoredByte) {
  CMLMember first = Member("m@example.org");
  // The stored bytes 1, 3 and 4 are all nonzero, so a store that wrote 0 or the mark itself in
  // their place would fail the checks below.
  first.SetRestricted(1);
  first.SetDigestFormat(3);
  first.SetMessageFormat(4);
  ASSERT_GE(this->m_members->Update(first), 1);
  CMLMember update = Member("m@example.org", "New Name");
  update.SetRestricted(CMLMember::kKeepStored);
  update.SetDigestFormat(CMLMember::kKeepStored);
  update.SetMessageFormat(CMLMember::kKeepStored);
  // The flat store tells a change (2) from an addition (1); the table store returns 1 for both.
  // Callers that serve both stores can only test for at least 1.
  ASSERT_EQ(this->m_members->Update(update), this->m_members->GetType() == kMemberStoreFlat ? 2 : 1);
  CMLMember* found = this->m_members->Find("m@example.org");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetRestricted(), 1);
  EXPECT_EQ(found->GetDigestFormat(), 3);
  EXPECT_EQ(found->GetMessageFormat(), 4);
  EXPECT_EQ(found->GetAddress().GetName(), "New Name");
  // In a new member, 0xFF stands for nothing stored: 0.
  ASSERT_EQ(update.GetAddress().SetInternetEmailAddress("n@example.org", 1), 1);
  ASSERT_GE(this->m_members->Update(update), 1);
  found = this->m_members->Find("n@example.org");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetRestricted(), 0);
  EXPECT_EQ(found->GetDigestFormat(), 0);
}

TYPED_TEST(MemberStoreTest, RefusesAddressesTooLongToFindAgain) {
  CMLMember member;
  // Box, "@" and domain come to 200 + 1 + 11 = 212 characters, more than the table's 128 and the
  // flat file's 64. A cut address would be stored under a key that Find never asks for.
  member.GetAddress().SetBox(std::string(200, 'a'));
  member.GetAddress().SetDomainName("example.org");
  EXPECT_EQ(this->m_members->Update(member), 0);
  EXPECT_EQ(this->Count(), 0);
  EXPECT_FALSE(this->m_members->ReturnLastErrorString().empty());
}

TYPED_TEST(MemberStoreTest, ReopenedStoreKeepsMembers) {
  ASSERT_GE(this->m_members->Update(Member("keep@example.org", "K")), 1);
  ASSERT_EQ(this->m_members->Close(), 1);
  EXPECT_EQ(this->m_members->GetFirst(), nullptr) << "a closed store reads nothing";
  ASSERT_EQ(this->m_members->Open(), 1);
  CMLMember* found = this->m_members->Find("KEEP@example.org");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetAddress().GetName(), "K");
}

// --- the table store ---

TEST(TableMemberStoreTest, SchemaAndStoredBytes) {
  platform::TestFolder folder;
  const std::string path = folder.Root() + "/B0000001";
  CMLcbDBMembers members(path);
  ASSERT_EQ(members.Create(), 1);
  ASSERT_EQ(members.Open(), 1);
  CMLMember member = Member("zed@example.org");
  member.SetVacationDate(2.5);
  // Four different bytes make the stored order visible: 0x01020304 must lie in the row as 04 03 02
  // 01, lowest byte first.
  member.SetMessagesPosted(0x01020304);
  member.SetMessageFormat(7);
  ASSERT_EQ(members.Update(member), 1);
  ASSERT_GE(members.Update(Member("amy@example.org", "Amy")), 1);
  ASSERT_GE(members.Update(Member("Mia@example.org")), 1);
  ASSERT_EQ(members.Close(), 1);

  // Read with an engine context of our own.
  CODE4 code;
  ASSERT_EQ(code4init(&code, nullptr, kCode4LibraryVersion, 0, 1), 0);
  // Keeps the engine from putting up its own error messages; failures reach the checks as return
  // codes.
  code.errOff = 1;
  DATA4* data = d4open(&code, path.c_str());
  ASSERT_NE(data, nullptr);
  const struct {
    const char* name;
    unsigned len;
  } fields[] = {{"EMAIL", 128}, {"NAME", 64},  {"RESTRICTED", 1}, {"DIGESTFMT", 1},
                {"VACDATE", 8}, {"MSGFMT", 1}, {"MSGSPOSTED", 4}};
  ASSERT_EQ(d4numFields(data), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(fields[i].name);
    // d4fieldJ counts fields from 1, the array from 0. Even the date and the count are of type C,
    // since the store keeps their raw bytes.
    FIELD4* field = d4fieldJ(data, i + 1);
    EXPECT_STREQ(f4name(field), fields[i].name);
    EXPECT_EQ(f4type(field), 'C');
    EXPECT_EQ(f4len(field), fields[i].len);
  }
  // d4go goes by record number, not by a tag: record 1 is zed, the first one added.
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(std::string(f4ptr(d4field(data, "EMAIL")), 128), "zed@example.org" + std::string(113, ' '));
  EXPECT_EQ(std::string(f4ptr(d4field(data, "NAME")), 64), "zed@example.org" + std::string(49, ' '))
      << "no display name: the address";
  double date = 0;
  // The field is eight raw bytes at an address that need not be aligned for a double, so they are
  // copied out.
  std::memcpy(&date, f4ptr(d4field(data, "VACDATE")), 8);
  EXPECT_EQ(date, 2.5);
  EXPECT_EQ(std::string(f4ptr(d4field(data, "MSGSPOSTED")), 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(f4ptr(d4field(data, "MSGFMT"))[0], 7);
  EXPECT_EQ(f4ptr(d4field(data, "RESTRICTED"))[0], 0);
  // The tag orders by the upper-cased address.
  d4tagSelect(data, d4tag(data, "EMAIL"));
  std::vector<std::string> order;
  // d4skip returns a nonzero code at the end of the table, which ends the loop. The rows went in
  // as zed, amy, mia, so the expected order can only come from the tag.
  for (int rc = d4top(data); rc == 0 && !d4eof(data); rc = d4skip(data, 1)) {
    std::string email(f4ptr(d4field(data, "EMAIL")), 128);
    order.push_back(email.substr(0, email.find(' ')));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"amy@example.org", "mia@example.org", "zed@example.org"}));
  // This also closes the table the context holds open, before the script reads it.
  code4initUndo(&code);

  // Another xBase reader (python3-dbf) sees the same rows.
  const std::string out = folder.Path("rows.txt");
  // The rows are sorted and joined into one line, so their order in the table does not matter.
  // Members added without a name show their address twice.
  const std::string script =
      "import dbf,sys\n"
      "t=dbf.Table(sys.argv[1]+'.dbf',codepage='cp437')\n"
      "t.open()\n"
      "open(sys.argv[2],'w').write(' '.join(sorted(r.email.strip()+'/'+r.name.strip() for r in t)))\n";
  folder.WriteFile("read_members.py", script);
  const std::string command = "PYENV_VERSION=system python3 " + folder.Path("read_members.py") + " " + path + " " +
                              out + " 2>" + folder.Path("python.err");
  // This needs python3 with its dbf module; without them the command fails, and the test prints
  // the script's error output.
  ASSERT_EQ(std::system(command.c_str()), 0) << platform::ReadAll(folder.Path("python.err"));
  EXPECT_EQ(platform::ReadAll(out), "amy@example.org/Amy mia@example.org/mia@example.org zed@example.org/zed@example.org");
}

TEST(TableMemberStoreTest, TopAndSkipMoveInAddressOrder) {
  platform::TestFolder folder;
  CMLcbDBMembers members(folder.Root() + "/B0000002");
  ASSERT_EQ(members.Create(), 1);
  ASSERT_EQ(members.Open(), 1);
  EXPECT_EQ(members.Top(), nullptr);
  for (const char* a : {"c@x.org", "A@x.org", "b@x.org"}) ASSERT_EQ(members.Update(Member(a)), 1);
  ASSERT_NE(members.Top(), nullptr);
  // Top is called again and goes back to the first row. From a, Skip(2) passes b and reaches c,
  // Skip(-1) returns to b, and Skip(5) runs past the end and gives null.
  EXPECT_EQ(members.Top()->GetAddress().GetBox(), "a");
  CMLMember* m = members.Skip(2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetAddress().GetBox(), "c");
  m = members.Skip(-1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetAddress().GetBox(), "b");
  EXPECT_EQ(members.Skip(5), nullptr);
  // The table store answers Remove with 0, where the flat store returns 1 and its file is gone.
  EXPECT_EQ(members.Remove(), 0);
}

// --- the flat store ---

class FlatMembersTest : public ::testing::Test {
 protected:
  // There is no Open here: the flat store takes updates right after Create.
  void SetUp() override {
    m_path = m_folder.Path("members.dat");
    m_members = std::make_unique<CMLFlatMembers>(m_path);
    ASSERT_EQ(m_members->Create(), 1);
  }
  // Reads the file anew at each call, while the store still has it open, so the tests also require
  // that a change has reached the file when Update or Delete returns.
  std::string File() { return platform::ReadAll(m_path); }
  // The words lie at odd offsets such as 1 and 9, so they are copied and not read through a
  // pointer. The caller makes sure that eight bytes follow `at`.
  static int64_t Word64(const std::string& bytes, std::size_t at) {
    int64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
  }

  platform::TestFolder m_folder;
  std::string m_path;
  std::unique_ptr<CMLFlatMembers> m_members;
};

TEST_F(FlatMembersTest, HeaderAndRecordBytes) {
  // The header is 21 bytes: the format (1), the offset of the first free record (8), the member
  // count (8) and the record size (4), here 0x98 = 152. The lengths are given because the literals
  // hold zero bytes.
  EXPECT_EQ(File(), std::string("\x01", 1) + std::string(16, '\0') + std::string("\x98\0\0\0", 4));
  CMLMember member = Member("joe@example.org", "Joe");
  member.SetRestricted(1);
  member.SetDigestFormat(2);
  member.SetMessageFormat(3);
  member.SetVacationDate(1.0);
  member.SetMessagesPosted(99);  // the flat store keeps no count
  ASSERT_EQ(m_members->Update(member), 1);
  const std::string file = File();
  ASSERT_EQ(file.size(), 21u + 152);
  EXPECT_EQ(Word64(file, 9), 1) << "header count";
  // In the record, byte 0 is the state and 1 to 8 the link to the next free record. The address
  // starts at 9, the name at 73, the restricted and digest bytes at 137, the date at 139 and the
  // message format at 147.
  const std::string record = file.substr(21);
  EXPECT_EQ(record.substr(0, 9), std::string(9, '\0'));
  EXPECT_EQ(record.substr(9, 64), "joe@example.org" + std::string(49, '\0'));
  EXPECT_EQ(record.substr(73, 64), "Joe" + std::string(61, '\0'));
  EXPECT_EQ(record.substr(137, 2), "\x01\x02");
  double date = 0;
  std::memcpy(&date, record.data() + 139, 8);
  EXPECT_EQ(date, 1.0);
  EXPECT_EQ(record[147], 3);
  EXPECT_EQ(record.substr(148, 4), std::string(4, '\0'));
}

TEST_F(FlatMembersTest, FreedRecordsChainAndAreReused) {
  for (const char* a : {"a@x.org", "b@x.org", "c@x.org"}) ASSERT_EQ(m_members->Update(Member(a)), 1);
  ASSERT_EQ(m_members->Delete("a@x.org", 0), 1);
  ASSERT_EQ(m_members->Delete("C@X.ORG", 0), 1);
  std::string file = File();
  const int64_t first = 21;
  // Records start at 21 + n * 152, so a, b and c lie at 21, 173 and 325. Freeing a and then c
  // makes the chain 325, 21, 0; the 0 ends it, as no record can lie inside the header.
  const int64_t third = 21 + 2 * 152;
  EXPECT_EQ(Word64(file, 1), third) << "the header names the later-freed record";
  // Where char is signed the byte reads as -1, so without the cast it would not equal 0xFF.
  EXPECT_EQ(static_cast<uint8_t>(file[third]), 0xFF);
  EXPECT_EQ(Word64(file, third + 1), first) << "which names the earlier one";
  EXPECT_EQ(Word64(file, first + 1), 0);
  EXPECT_EQ(Word64(file, 9), 1);
  long count = 0;
  m_members->GetCount(&count);
  EXPECT_EQ(count, 1);

  // The new member takes the head of the chain, 325, and the header then names 21 again.
  ASSERT_EQ(m_members->Update(Member("d@x.org")), 1);
  file = File();
  EXPECT_EQ(file.size(), 21u + 3 * 152) << "no record added at the end";
  EXPECT_EQ(file.substr(third + 9, 7), "d@x.org");
  EXPECT_EQ(file[third], 0) << "the reused record is valid";
  EXPECT_EQ(Word64(file, third + 1), 0);
  EXPECT_EQ(Word64(file, 1), first);
  EXPECT_EQ(Word64(file, 9), 2);
}

TEST_F(FlatMembersTest, GoToCountsValidRecordsFromOne) {
  for (const char* a : {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}) ASSERT_EQ(m_members->Update(Member(a)), 1);
  ASSERT_EQ(m_members->Delete("b@x.org", 0), 1);
  const struct {
    long n;
    const char* want;
  } cases[] = {{3, "d"}, {1, "a"}, {2, "c"}, {0, nullptr}, {4, nullptr}, {2, "c"}};
  // With b gone, a, c and d count as 1, 2 and 3. The cases jump back and forth and ask again after
  // a failure, so GoTo must not depend on where the last call stopped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    CMLMember* m = m_members->GoTo(c.n);
    if (c.want == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->GetAddress().GetBox(), c.want);
    }
  }
}

TEST_F(FlatMembersTest, DamagedFilesAreBoundedOrRefused) {
  for (const char* a : {"a@x.org", "b@x.org"}) ASSERT_EQ(m_members->Update(Member(a)), 1);
  m_members->Close();
  const std::string good = File();
  // Works on a copy, so each damage starts from the same two-member file of 21 + 2 * 152 = 325
  // bytes.
  const auto withWord = [&good](std::size_t at, int64_t value) {
    std::string bytes = good;
    std::memcpy(bytes.data() + at, &value, 8);
    return bytes;
  };
  // A count larger than the file holds is bounded by its size.
  m_folder.WriteFile("members.dat", withWord(9, 1000000));
  ASSERT_EQ(m_members->Open(), 1);
  long count = 0;
  m_members->GetCount(&count);
  EXPECT_EQ(count, 2);
  // A free chain pointing outside the records is not followed.
  m_members->Close();
  // Offset 5 lies inside the header; following it would write a member over the header's own
  // words.
  m_folder.WriteFile("members.dat", withWord(1, 5));
  ASSERT_EQ(m_members->Open(), 1);
  ASSERT_EQ(m_members->Update(Member("c@x.org")), 1);
  EXPECT_EQ(File().size(), 21u + 3 * 152);
  EXPECT_EQ(Word64(File(), 1), 0) << "the damaged chain is dropped";
  EXPECT_EQ(Word64(File(), 9), 3);
  EXPECT_NE(m_members->Find("a@x.org"), nullptr);
  // A trailing partial record is not a member, and is overwritten.
  m_members->Close();
  m_folder.WriteFile("members.dat", good + std::string(40, 'z'));
  ASSERT_EQ(m_members->Open(), 1);
  ASSERT_EQ(m_members->Update(Member("e@x.org")), 1);
  // The 40 stray bytes start at 325, and the new record is written there too: the file ends at
  // 477, not at 365 + 152 = 517.
  EXPECT_EQ(File().size(), 21u + 3 * 152);
  EXPECT_NE(m_members->Find("e@x.org"), nullptr);
  // A header of another format or record size is refused.
  m_members->Close();
  std::string wrongSize = good;
  // Byte 17 is the low byte of the record size, which turns from 152 to 100.
  wrongSize[17] = 100;
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {{"record size", wrongSize}, {"format", "\x02" + good.substr(1)}, {"cut header", good.substr(0, 10)}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    m_folder.WriteFile("members.dat", r.bytes);
    EXPECT_EQ(m_members->Open(), 0);
    EXPECT_FALSE(m_members->ReturnLastErrorString().empty());
  }
}

TEST_F(FlatMembersTest, TwoHandlesShareTheFile) {
  ASSERT_EQ(m_members->Update(Member("a@x.org")), 1);
  CMLFlatMembers other(m_path);
  ASSERT_EQ(other.Open(), 1);
  // Another handle reads without locks while this one writes.
  EXPECT_NE(other.Find("A@x.org"), nullptr);
  ASSERT_EQ(m_members->Update(Member("b@x.org")), 1);
  long count = 0;
  // `other` was opened when there was one member, so the 2 shows that it reads the count from the
  // file and keeps no copy from its opening.
  ASSERT_EQ(other.GetCount(&count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(m_members->Remove(), 1);
  EXPECT_FALSE(std::filesystem::exists(m_path));
}

}  // namespace
