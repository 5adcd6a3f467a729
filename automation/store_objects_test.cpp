// automation/store_objects_test.cpp - the store, domain and box objects over
// a real store: the tree walked and changed, every kind's properties as
// tables of get and put cases, collections, handles and the failure codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/ardentix_interfaces.h"
#include "automation/ardentix_objects.h"
#include "automation/automation_test_env.h"
#include "automation/store_objects.h"
#include "store/box_kinds.h"
#include "store/box_types.h"

namespace {

// Runs the vaultry, domain and box objects against a real store. SetUp makes two domains and opens
// example.test, and the tests then work as a client would. Setters change only the object in
// memory until Update, SaveDomain or SaveBox writes it, so a test loads a second object to see
// what the store holds. Members of a mailing list are the exception and are stored at once. A
// refusal or a missing item is mostly S_FALSE, which counts as success to SUCCEEDED, so the exact
// code is compared.
class StoreObjectsTest : public AutomationFixture {
 protected:
  void SetUp() override {
    // The base class prepares the environment that AddDomain and the store need, so it comes
    // first. A failed ASSERT in SetUp keeps the test body from running on null members.
    AutomationFixture::SetUp();
    ASSERT_TRUE(AddDomain("example.test", "dom-pw"));
    ASSERT_TRUE(AddDomain("other.test", "other-pw"));
    ASSERT_EQ(CreateVaultryObject(OpenArdentixStore(), m_vaultry.Put()), S_OK);
    ASSERT_EQ(m_vaultry->GetDomain("example.test", m_domain.Put()), S_OK);
  }
  ComPtr<IBox> NewBox(MailboxTypeEnum type, const std::string& name) {
    ComPtr<IBox> box;
    // ASSERT cannot be used in a function that returns a value, so a failure is only noted and the
    // caller gets a null box.
    EXPECT_EQ(m_domain->AddBox(type, name, box.Put()), S_OK) << name;
    return box;
  }
  // The box as another process would read it now.
  ComPtr<IBox> Reloaded(const std::string& name) {
    // A new store object is opened, so nothing held in memory by m_vaultry or m_domain can show
    // through. The local vaultry and domain are released on return; the box keeps its store by
    // itself.
    ComPtr<IVaultry> vaultry;
    EXPECT_EQ(CreateVaultryObject(OpenArdentixStore(), vaultry.Put()), S_OK);
    ComPtr<IDomain> domain;
    EXPECT_EQ(vaultry->GetDomain("example.test", domain.Put()), S_OK);
    ComPtr<IBox> box;
    EXPECT_EQ(domain->GetBox(name, box.Put()), S_OK);
    return box;
  }

  ComPtr<IVaultry> m_vaultry;
  ComPtr<IDomain> m_domain;
};

std::string NameOf(IDomain* domain) {
  std::string name;
  EXPECT_EQ(domain->get_Name(&name), S_OK);
  return name;
}

TEST_F(StoreObjectsTest, DomainsAreWalkedInPlaceAndTheLastOneStays) {
  int32_t count = 0;
  ASSERT_EQ(m_vaultry->get_NumberOfDomains(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IDomain> walk;
  ASSERT_EQ(m_vaultry->GetFirstDomain(walk.Put()), S_OK);
  std::vector<std::string> names{NameOf(walk.Get())};
  // raw is only borrowed: walk still owns the reference. GetNextDomain takes the address of the
  // pointer but moves the object behind it.
  IDomain* raw = walk.Get();
  VARIANT_BOOL more = VARIANT_FALSE;
  ASSERT_EQ(m_vaultry->GetNextDomain(&raw, &more), S_OK);
  EXPECT_EQ(more, VARIANT_TRUE);
  EXPECT_EQ(raw, walk.Get());  // the caller's object moved on, no new one
  names.push_back(NameOf(walk.Get()));
  EXPECT_EQ(names, (std::vector<std::string>{"example.test", "other.test"}));
  // At the end the object is not emptied: it stays on the last domain, and a caller has to stop on
  // S_FALSE or on more.
  EXPECT_EQ(m_vaultry->GetNextDomain(&raw, &more), S_FALSE);
  EXPECT_EQ(more, VARIANT_FALSE);
  EXPECT_EQ(NameOf(walk.Get()), "other.test");
  // Without an object there is nothing to move on, and the answer is S_FALSE, not E_POINTER.
  IDomain* none = nullptr;
  EXPECT_EQ(m_vaultry->GetNextDomain(&none, &more), S_FALSE);
}

TEST_F(StoreObjectsTest, DomainsAreAddedAndDeleted) {
  ComPtr<IDomain> added;
  ASSERT_EQ(m_vaultry->AddDomain("third.test", added.Put()), S_OK);
  EXPECT_EQ(NameOf(added.Get()), "third.test");
  EXPECT_EQ(m_vaultry->AddDomain("third.test", added.Put()), S_FALSE);  // the store refuses a second
  EXPECT_EQ(m_vaultry->AddDomain("", added.Put()), S_FALSE);
  EXPECT_EQ(m_vaultry->AddDomain(std::string(129, 'd'), added.Put()), S_FALSE);
  int32_t count = 0;
  ASSERT_EQ(m_vaultry->get_NumberOfDomains(&count), S_OK);
  // Two domains from SetUp and one added here: the three refused calls left nothing behind.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(m_vaultry->DeleteDomain("third.test"), S_OK);
  // Deleting a domain that is already gone is reported, not passed over as done.
  EXPECT_EQ(m_vaultry->DeleteDomain("third.test"), S_FALSE);
  ASSERT_EQ(m_vaultry->get_NumberOfDomains(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IDomain> gone;
  EXPECT_EQ(m_vaultry->GetDomain("third.test", gone.Put()), S_FALSE);
}

// A new domain's name is checked and mapped as the console takes it: a
// name with letters beyond ASCII is stored in its "xn--" form, one that
// can never receive mail is refused, and one that is an existing domain's
// once mapped is refused as that domain. So is a new name given to a
// domain.
TEST_F(StoreObjectsTest, DomainNamesAreMappedOrRefusedAsTheConsoleDoes) {
  // typed is UTF-8. stored is null for a refused name and is read only when S_OK is expected.
  const struct {
    const char* typed;
    HRESULT want;
    const char* stored;
  } cases[] = {
      {"M\xc3\x9c" "NCHEN.test", S_OK, "xn--mnchen-3ya.test"},
      {"m\xc3\xbc" "nchen.test", S_FALSE, nullptr},  // that domain, once mapped
      {"\xce\x91\xce\x9b\xce\xa6\xce\x91.test", S_OK, "xn--mxaa3a7b.test"},
      {"\xf0\x9f\x98\x80.test", S_FALSE, nullptr},  // an emoji
      {"\xef\xbd\x85\xef\xbd\x98\xef\xbd\x81\xef\xbd\x8d\xef\xbd\x90\xef\xbd\x8c\xef\xbd\x85.test", S_FALSE,
       nullptr},  // full-width "example.test"
      {"a b.test", S_FALSE, nullptr},
      {"EXAMPLE.test", S_FALSE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ComPtr<IDomain> added;
    // The cases build on each other in one store: the second is refused because the first, once
    // mapped, already has its name.
    ASSERT_EQ(m_vaultry->AddDomain(c.typed, added.Put()), c.want);
    if (c.want == S_OK) {
      EXPECT_EQ(NameOf(added.Get()), c.stored);
    }
  }
  int32_t count = 0;
  ASSERT_EQ(m_vaultry->get_NumberOfDomains(&count), S_OK);
  // The two domains of SetUp and the two accepted names.
  EXPECT_EQ(count, 4);
  // A refused new name leaves the old one in the object.
  EXPECT_EQ(m_domain->put_Name("\xf0\x9f\x98\x80.test"), S_FALSE);
  EXPECT_EQ(NameOf(m_domain.Get()), "example.test");
  // The literal is in two parts because a hex escape takes in every hex digit that follows: the c
  // of "cher" would otherwise become part of \xbc.
  ASSERT_EQ(m_domain->put_Name("B\xc3\xbc" "cher.test"), S_OK);
  EXPECT_EQ(NameOf(m_domain.Get()), "xn--bcher-kva.test");
}

TEST_F(StoreObjectsTest, DomainSettingsAreSavedOnlyWhenWritten) {
  ASSERT_EQ(m_domain->put_AdminPassword("new-pw"), S_OK);
  EXPECT_EQ(m_domain->put_AdminPassword(std::string(33, 'p')), S_FALSE);  // longer than the store keeps
  // Blanks are stripped before the check, so a name of blanks is an empty name and is refused.
  EXPECT_EQ(m_domain->put_Name("   "), S_FALSE);
  ComPtr<IDomain> again;
  // GetDomain loads a new object from the store, even from the same vaultry; it does not hand out
  // the state of m_domain.
  ASSERT_EQ(m_vaultry->GetDomain("example.test", again.Put()), S_OK);
  std::string password;
  ASSERT_EQ(again->get_AdminPassword(&password), S_OK);
  EXPECT_EQ(password, "dom-pw");  // not written yet
  // The refused password and name did not touch the object, so the save writes "new-pw", the last
  // value accepted.
  ASSERT_EQ(m_vaultry->SaveDomain(m_domain.Get()), S_OK);
  ASSERT_EQ(m_vaultry->GetDomain("example.test", again.Put()), S_OK);
  ASSERT_EQ(again->get_AdminPassword(&password), S_OK);
  EXPECT_EQ(password, "new-pw");
  // A null domain is refused here, whereas SaveBox on a null box answers S_OK.
  EXPECT_EQ(m_vaultry->SaveDomain(nullptr), S_FALSE);
}

// Handles name live objects of this process only.
TEST_F(StoreObjectsTest, HandlesAreCheckedAndGoWithTheirObject) {
  int32_t handle = 0;
  ComPtr<IDomain> other;
  ASSERT_EQ(m_vaultry->GetDomain("other.test", other.Put()), S_OK);
  ASSERT_EQ(other->get__HDOMAIN(&handle), S_OK);
  EXPECT_NE(DomainOfHandle(handle), nullptr);
  EXPECT_EQ(BoxOfHandle(handle), nullptr);  // a domain's handle finds no box
  // A number that was not given out finds nothing; it is looked up, not used as an address.
  EXPECT_EQ(DomainOfHandle(handle + 1000), nullptr);
  // other holds the last reference, so the domain object goes here and takes its handle with it.
  // The number itself is still in the variable but no longer names anything.
  other.Reset();
  EXPECT_EQ(DomainOfHandle(handle), nullptr);
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::UserMailbox, "handled");
  int32_t boxHandle = 0;
  ASSERT_EQ(box->get__HBOX(&boxHandle), S_OK);
  EXPECT_NE(BoxOfHandle(boxHandle), nullptr);
  // Domains and boxes share one series of numbers, so the check of the kind works in both
  // directions.
  EXPECT_EQ(DomainOfHandle(boxHandle), nullptr);
}

// The store lives while any object made from it does.
TEST_F(StoreObjectsTest, AnObjectKeepsItsStoreAfterTheOthersGo) {
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::UserMailbox, "keeper");
  // After these two resets the box is the only one of the test's objects left on that store, and
  // both the setter and Update still have to work.
  m_domain.Reset();
  m_vaultry.Reset();
  ASSERT_EQ(box->put_Comment("still here"), S_OK);
  ASSERT_EQ(box->Update(), S_OK);
  std::string comment;
  ASSERT_EQ(Reloaded("keeper")->get_Comment(&comment), S_OK);
  EXPECT_EQ(comment, "still here");
}

TEST_F(StoreObjectsTest, UndeliverableTargetsAreLookedUpByTheWholeAddress) {
  // Both domains get a box named "sink", so a lookup by the part before the @ alone could pick the
  // wrong one.
  ASSERT_TRUE(AddBox("other.test", "sink", kBoxTypeUser, "pw"));
  ASSERT_TRUE(AddBox("example.test", "sink", kBoxTypeUser, "pw"));
  std::string target;
  // The mode decides what the target means: in mode 2 there is none, in mode 3 it is the address
  // of a box and in mode 4 the name of a domain. The mode therefore has to be set before the
  // target.
  ASSERT_EQ(m_domain->put_Undeliverable(2), S_OK);
  EXPECT_EQ(m_domain->put_UndeliverableBox("sink@other.test"), S_FALSE);  // no target in this mode
  EXPECT_EQ(m_domain->get_UndeliverableBox(&target), S_FALSE);
  ASSERT_EQ(m_domain->put_Undeliverable(3), S_OK);
  // The blanks around the address are stripped before the lookup, as the text read back shows.
  ASSERT_EQ(m_domain->put_UndeliverableBox(" sink@other.test "), S_OK);
  ASSERT_EQ(m_domain->get_UndeliverableBox(&target), S_OK);
  EXPECT_EQ(target, "sink@other.test");  // that domain's box, not this one's
  // The target has to exist when it is set: an unknown box, an unknown domain and a blank text are
  // refused alike.
  EXPECT_EQ(m_domain->put_UndeliverableBox("nobody@other.test"), S_FALSE);
  EXPECT_EQ(m_domain->put_UndeliverableBox("sink@nowhere.test"), S_FALSE);
  EXPECT_EQ(m_domain->put_UndeliverableBox("   "), S_FALSE);
  ASSERT_EQ(m_domain->put_Undeliverable(4), S_OK);
  // In mode 4 the same property takes a bare domain name, which mode 3 would have to find as a box
  // address.
  ASSERT_EQ(m_domain->put_UndeliverableBox("other.test"), S_OK);
  ASSERT_EQ(m_domain->Update(), S_OK);
  ComPtr<IDomain> again;
  // The target is read from a newly loaded domain, so the mode and the target must both have been
  // saved by Update.
  ASSERT_EQ(m_vaultry->GetDomain("example.test", again.Put()), S_OK);
  ASSERT_EQ(again->get_UndeliverableBox(&target), S_OK);
  EXPECT_EQ(target, "other.test");
}

TEST_F(StoreObjectsTest, BoxesOfEveryKindAreAddedFoundAndDeleted) {
  const std::pair<MailboxTypeEnum, const char*> kinds[] = {
      {MailboxTypeEnum::UserMailbox, "u"},         {MailboxTypeEnum::InfoServerMailbox, "i"},
      {MailboxTypeEnum::MailingListMailbox, "l"},  {MailboxTypeEnum::GroupMailbox, "g"},
      {MailboxTypeEnum::RobotMailbox, "r"},        {MailboxTypeEnum::AliasMailbox, "a"},
      {MailboxTypeEnum::ShortCutMailbox, "s"},     {MailboxTypeEnum::ForwardMailbox, "f"},
      {MailboxTypeEnum::RelayMailbox, "y"},
  };
  // A new domain may already hold boxes, so the counts below are compared with this one and not
  // with fixed numbers.
  int32_t before = 0;
  ASSERT_EQ(m_domain->get_NumberOfBoxes(&before), S_OK);
  for (const auto& [type, name] : kinds) {
    SCOPED_TRACE(name);
    ComPtr<IBox> box = NewBox(type, name);
    ASSERT_TRUE(box);
    MailboxTypeEnum got{};
    ASSERT_EQ(box->get_Type(&got), S_OK);
    EXPECT_EQ(got, type);
    ComPtr<IBox> found;
    // Each box is found twice, by name in its domain and by ID in the whole store. The object that
    // made it and the one that found it have to agree on the ID.
    ASSERT_EQ(m_domain->GetBox(name, found.Put()), S_OK);
    double a = 0, b = 0;
    EXPECT_EQ(box->get_BoxID(&a), S_OK);
    EXPECT_EQ(found->get_BoxID(&b), S_OK);
    EXPECT_EQ(a, b);
    ComPtr<IBox> byId;
    ASSERT_EQ(m_vaultry->GetBoxByID(a, byId.Put()), S_OK);
  }
  int32_t after = 0;
  ASSERT_EQ(m_domain->get_NumberOfBoxes(&after), S_OK);
  // One box for each of the nine rows of the table.
  EXPECT_EQ(after, before + 9);
  ComPtr<IBox> box;
  // The name is refused because the user box "u" from the table still exists.
  EXPECT_EQ(m_domain->AddBox(MailboxTypeEnum::UserMailbox, "u", box.Put()), S_FALSE);  // one of that name
  EXPECT_EQ(m_domain->AddBox(MailboxTypeEnum::UserMailbox, " \t ", box.Put()), S_FALSE);
  // A name of 65 characters is refused, not shortened.
  EXPECT_EQ(m_domain->AddBox(MailboxTypeEnum::UserMailbox, std::string(65, 'n'), box.Put()), S_FALSE);
  // Only the kinds a domain holds: no box of type 0, of the queue's or of
  // a number the store does not define.
  for (const int32_t type : {0, 1, 301, -1})
    EXPECT_EQ(m_domain->AddBox(static_cast<MailboxTypeEnum>(type), "kind" + std::to_string(type), box.Put()), S_FALSE)
        << type;
  // Both ends are stripped, each run of blanks becomes one, and the letters are lowered, which
  // gives "two words".
  ASSERT_EQ(m_domain->AddBox(MailboxTypeEnum::UserMailbox, "  Two   WORDS ", box.Put()), S_OK);
  std::string name;
  ASSERT_EQ(box->get_Name(&name), S_OK);
  EXPECT_EQ(name, "two words");
  for (const auto& [type, name] : kinds) EXPECT_EQ(m_domain->DeleteBox(name), S_OK) << name;
  EXPECT_EQ(m_domain->DeleteBox("u"), S_FALSE);
  ASSERT_EQ(m_domain->get_NumberOfBoxes(&after), S_OK);
  // The nine boxes of the table are gone and "two words" is the one left.
  EXPECT_EQ(after, before + 1);
}

TEST_F(StoreObjectsTest, BoxNamesHoldEveryBoxPastTheGrowthStep) {
  int32_t before = 0;
  ASSERT_EQ(m_domain->get_NumberOfBoxes(&before), S_OK);
  // Fills the domain to 120 boxes in all, whatever it began with: from 2 it would add 118.
  for (int i = 0; i < 120 - before; ++i) NewBox(MailboxTypeEnum::UserMailbox, "box" + std::to_string(i));
  std::vector<std::string> names;
  ASSERT_EQ(m_domain->get_BoxNames(&names), S_OK);
  // The list of names has to hold all 120, with none lost or doubled while it grows.
  EXPECT_EQ(names.size(), 120u);
  // box0 was the first one added, so it would be missing if growing the list dropped its earlier
  // entries.
  EXPECT_NE(std::find(names.begin(), names.end(), "box0"), names.end());
}

TEST_F(StoreObjectsTest, CollectionsAreSnapshotsWithEnumerators) {
  ComPtr<IDomains> domains;
  ASSERT_EQ(m_vaultry->get_Domains(domains.Put()), S_OK);
  int32_t count = 0;
  ASSERT_EQ(domains->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IDomain> added;
  ASSERT_EQ(m_vaultry->AddDomain("later.test", added.Put()), S_OK);
  ASSERT_EQ(domains->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);  // a snapshot

  ComPtr<IUnknown> unknown;
  // The enumerator arrives as a plain IUnknown, as automation clients expect it, and has to be
  // asked for IEnumVARIANT.
  ASSERT_EQ(domains->get__NewEnum(unknown.Put()), S_OK);
  ComPtr<IEnumVARIANT> items;
  ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
  CVariant got[3];
  uint32_t fetched = 9;
  // Asking for one item allows a null count, since the return code already tells whether it came.
  EXPECT_EQ(items->Next(1, got, nullptr), S_OK);
  ASSERT_EQ(got[0].vt, VT_DISPATCH);
  CVariant name;
  ASSERT_EQ(GetByName(got[0].pdispVal.Get(), "Name", &name), S_OK);
  EXPECT_EQ(name.bstrVal, "example.test");
  ComPtr<IEnumVARIANT> clone;
  // One item has been read, so the clone starts at position 1 and is not moved by the calls on
  // items that follow.
  ASSERT_EQ(items->Clone(clone.Put()), S_OK);
  // One of the two items is left. Asking for three copies that one, reports 1 and answers S_FALSE.
  EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  // For more than one item the count is required. The pointers are checked first, so the answer is
  // E_POINTER even though the enumerator is at its end.
  EXPECT_EQ(items->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(items->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);  // the clone was at the second
  ASSERT_EQ(GetByName(got[0].pdispVal.Get(), "Name", &name), S_OK);
  EXPECT_EQ(name.bstrVal, "other.test");
  // From 0, Skip(1) goes to 1. Skip(5) then finds only one item left, stops at 2 and answers
  // S_FALSE, so the next read fetches nothing.
  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(1), S_OK);
  EXPECT_EQ(items->Skip(5), S_FALSE);
  EXPECT_EQ(items->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(domains->get_Count(nullptr), E_POINTER);

  ComPtr<IBoxes> boxes;
  ASSERT_EQ(m_domain->get_Boxes(boxes.Put()), S_OK);
  int32_t boxCount = 0, number = 0;
  ASSERT_EQ(boxes->get_Count(&boxCount), S_OK);
  ASSERT_EQ(m_domain->get_NumberOfBoxes(&number), S_OK);
  // The snapshot is taken after the last change to the domain's boxes, so both counts have to be
  // equal.
  EXPECT_EQ(boxCount, number);
}

// --------------------------------------------------------------- properties

struct PropertyCase {
  // The kind of box to make for the case; the kind method named next is called on that box.
  MailboxTypeEnum type;
  const char* kindMethod;  // "" for IBox itself
  const char* member;
  CVariant put;
  // The code the put must return. S_FALSE rows check a value that is refused.
  HRESULT wantPut;
  CVariant wantGet;  // VT_EMPTY: the get is not checked
};

// Each case on a new box of its kind, through the late-binding path; the
// value read back after Update from another store object.
TEST_F(StoreObjectsTest, PropertiesOfEveryKindAsGetAndPutCases) {
  using M = MailboxTypeEnum;
  // A flag reads back as -1 or 0 whatever non-zero number was put: Archive takes 5 and gives -1.
  // UseNTAccount is not such a flag and gives 1 for -1.
  const CVariant T = CVariant::Long(-1), F = CVariant::Long(0);
  // Several rows stand in pairs around a limit. NTAccount takes 63 characters and refuses 64, and
  // PostingPassword takes 30 and refuses 31. Minutes stay within a day of 1440: MinutesInDay takes
  // 1439, while AgeOldestMessage refuses 1440. A put of 0 to ExportMessagesType is accepted but
  // leaves the 2 that a new robot box has.
  const PropertyCase cases[] = {
      {M::UserMailbox, "", "Comment", CVariant::Text("The Box"), S_OK, CVariant::Text("The Box")},
      {M::UserMailbox, "", "Comment", CVariant::Text(std::string(255, 'c')), S_FALSE, {}},
      {M::UserMailbox, "", "Name", CVariant::Text(" Two Words "), S_OK, CVariant::Text(" two words")},
      {M::UserMailbox, "", "Name", CVariant::Text("   "), S_FALSE, {}},
      {M::UserMailbox, "", "Password", CVariant::Text("Secret"), S_OK, CVariant::Text("Secret")},
      {M::UserMailbox, "", "Password", CVariant::Text(std::string(33, 'p')), S_FALSE, {}},
      {M::UserMailbox, "", "Archive", CVariant::Long(5), S_OK, T},
      {M::UserMailbox, "", "Autoreply", CVariant::Long(-1), S_OK, T},
      {M::UserMailbox, "", "Signature", CVariant::Long(0), S_OK, F},
      {M::UserMailbox, "", "AutoreplyTemplate", CVariant::Text("Away\r\nback soon"), S_OK,
       CVariant::Text("Away\r\nback soon")},
      {M::UserMailbox, "", "SignatureTemplate", CVariant::Text("-- \r\nme"), S_OK, CVariant::Text("-- \r\nme")},
      {M::UserMailbox, "User", "ForwardToAddress", CVariant::Text("a@b.test"), S_OK, CVariant::Text("a@b.test")},
      {M::UserMailbox, "User", "ForwardToAddress", CVariant::Text(std::string(256, 'f')), S_FALSE, {}},
      {M::UserMailbox, "User", "UseForward", CVariant::Long(2), S_OK, T},
      {M::UserMailbox, "User", "UseQuota", CVariant::Long(1), S_OK, T},
      {M::UserMailbox, "User", "DiskQuotaSize", CVariant::Long(5000), S_OK, CVariant::Long(5000)},
      {M::UserMailbox, "User", "MsgQuotaSize", CVariant::Long(64), S_OK, CVariant::Long(64)},
      {M::UserMailbox, "User", "MsgQuota", CVariant::Long(100), S_OK, CVariant::Long(100)},
      {M::UserMailbox, "User", "DeleteAfterForward", CVariant::Long(1), S_OK, T},
      {M::ForwardMailbox, "Forward", "ForwardToAddress", CVariant::Text("x@y.test"), S_OK, CVariant::Text("x@y.test")},
      {M::ForwardMailbox, "Forward", "ResendAs", CVariant::Long(9), S_OK, T},
      {M::AliasMailbox, "Alias", "DestinationBoxID", CVariant::Double(42), S_OK, CVariant::Double(42)},
      {M::GroupMailbox, "Group", "DistributionType", CVariant::Short(2), S_OK, CVariant::Short(2)},
      {M::GroupMailbox, "Group", "DistributionMsgs", CVariant::Long(3), S_OK, CVariant::Long(3)},
      {M::ShortCutMailbox, "MLShortcut", "ListServerBoxID", CVariant::Double(12), S_OK, CVariant::Double(12)},
      {M::ShortCutMailbox, "MLShortcut", "ShortcutType", CVariant::Short(1), S_OK, CVariant::Short(1)},
      {M::ShortCutMailbox, "MLShortcut", "ShortcutType", CVariant::Short(2), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "CommandFilePath", CVariant::Text("/usr/bin/robot"), S_OK,
       CVariant::Text("/usr/bin/robot")},
      {M::RobotMailbox, "Robot", "StartupPath", CVariant::Text(std::string(260, 's')), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "ExportMessagesType", CVariant::Long(3), S_OK, CVariant::Long(3)},
      {M::RobotMailbox, "Robot", "ExportMessagesType", CVariant::Long(2), S_OK, CVariant::Long(2)},
      {M::RobotMailbox, "Robot", "ExportMessagesType", CVariant::Long(0), S_OK, CVariant::Long(2)},  // unchanged
      {M::RobotMailbox, "Robot", "ExportMessagesType", CVariant::Long(5), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "DeleteExportFileAfterCommand", CVariant::Long(1), S_OK, T},
      {M::RobotMailbox, "Robot", "UseNTAccount", CVariant::Long(-1), S_OK, CVariant::Long(1)},
      {M::RobotMailbox, "Robot", "NTAccount", CVariant::Text(std::string(63, 'a')), S_OK,
       CVariant::Text(std::string(63, 'a'))},
      {M::RobotMailbox, "Robot", "NTAccount", CVariant::Text(std::string(64, 'a')), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "NTPassword", CVariant::Text(std::string(31, 'p')), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "MsgFrom", CVariant::Text("robot@example.test"), S_OK,
       CVariant::Text("robot@example.test")},
      {M::RobotMailbox, "Robot", "MsgSubject", CVariant::Text("Done"), S_OK, CVariant::Text("Done")},
      {M::RobotMailbox, "Robot", "MsgBody", CVariant::Text("It ran."), S_OK, CVariant::Text("It ran.")},
      {M::RobotMailbox, "Robot", "SendMsgBody", CVariant::Long(1), S_OK, T},
      {M::RobotMailbox, "Robot", "SendMsgAttachments", CVariant::Long(1), S_OK, T},
      {M::RobotMailbox, "Robot", "AttachmentPaths", CVariant::Texts({"/tmp/a", "/tmp/b"}), S_OK,
       CVariant::Texts({"/tmp/a", "/tmp/b"})},
      {M::RobotMailbox, "Robot", "Frequency", CVariant::Long(4), S_OK, CVariant::Long(4)},
      {M::RobotMailbox, "Robot", "Frequency", CVariant::Long(6), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "OnDayTime", CVariant::Date(45000.75), S_OK, CVariant::Date(45000.75)},
      {M::RobotMailbox, "Robot", "RuleEvent", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::RobotMailbox, "Robot", "RuleEvent", CVariant::Long(0), S_OK, CVariant::Long(0)},
      {M::RobotMailbox, "Robot", "RuleEvent", CVariant::Long(7), S_FALSE, {}},
      {M::RobotMailbox, "Robot", "RuleWait", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::RobotMailbox, "Robot", "RuleRunCommand", CVariant::Long(3), S_OK, T},
      {M::RobotMailbox, "Robot", "SendMsg", CVariant::Long(1), S_OK, T},
      {M::RobotMailbox, "Robot", "RuleWaitSeconds", CVariant::Long(90), S_OK, CVariant::Long(90)},
      {M::RobotMailbox, "Robot", "RuleWaitSeconds", CVariant::Long(-1), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "Type", CVariant::Long(2), S_OK, CVariant::Long(2)},
      {M::MailingListMailbox, "ListServer", "Type", CVariant::Long(3), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "Owner", CVariant::Text("boss@example.test"), S_OK,
       CVariant::Text("boss@example.test")},
      {M::MailingListMailbox, "ListServer", "Contributors", CVariant::Text(std::string(256, 'c')), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "ErrorHandling", CVariant::Long(0), S_OK, CVariant::Long(0)},
      {M::MailingListMailbox, "ListServer", "ErrorHandling", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::MailingListMailbox, "ListServer", "ErrorAdministrator", CVariant::Text("err@example.test"), S_OK,
       CVariant::Text("err@example.test")},
      {M::MailingListMailbox, "ListServer", "ReplyToList", CVariant::Long(4), S_OK, T},
      {M::MailingListMailbox, "ListServer", "FromToList", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "AddListNameToSubject", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "RejectMsgOnSize", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "RejectMsgSize", CVariant::Long(512), S_OK, CVariant::Long(512)},
      {M::MailingListMailbox, "ListServer", "RestrictPostingsToMembers", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "PostingsRequirePassword", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "PostingPassword", CVariant::Text(std::string(30, 'w')), S_OK,
       CVariant::Text(std::string(30, 'w'))},
      {M::MailingListMailbox, "ListServer", "PostingPassword", CVariant::Text(std::string(31, 'w')), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "ToHeader", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::MailingListMailbox, "ListServer", "NoAttachments", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "NoAttachmentsType", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::MailingListMailbox, "ListServer", "NoAttachmentsType", CVariant::Long(0), S_OK, CVariant::Long(0)},
      {M::MailingListMailbox, "ListServer", "AddToInfoServer", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "InfoServerFormat", CVariant::Long(1), S_OK, CVariant::Long(1)},
      {M::MailingListMailbox, "ListServer", "AllowJoin", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "AllowLeave", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "AllowRecipients", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "RestrictRecipientsToModerator", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "AllowChangeModerator", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "RequireModeratorOnJoin", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "NotifyModeratorOnCommand", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "Digests", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "OnlyDigests", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "SendOnNumberMessages", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "NumberDigestMessages", CVariant::Long(20), S_OK, CVariant::Long(20)},
      {M::MailingListMailbox, "ListServer", "SendOnOldestMessage", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "AgeOldestMessage", CVariant::Long(90), S_OK, CVariant::Long(90)},
      {M::MailingListMailbox, "ListServer", "AgeOldestMessage", CVariant::Long(1440), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "AgeOldestMessage", CVariant::Long(-5), S_FALSE, {}},
      {M::MailingListMailbox, "ListServer", "SendAtMinutesInDay", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "MinutesInDay", CVariant::Long(1439), S_OK, CVariant::Long(1439)},
      {M::MailingListMailbox, "ListServer", "DigestSunday", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "DigestMonday", CVariant::Long(2), S_OK, T},
      {M::MailingListMailbox, "ListServer", "DigestSaturday", CVariant::Long(1), S_OK, T},
      {M::MailingListMailbox, "ListServer", "InfoServerID", CVariant::Double(77), S_OK, CVariant::Double(77)},
  };
  int n = 0;
  for (const PropertyCase& c : cases) {
    // All the cases share one domain, so each needs a name of its own; a second box of the same
    // name would be refused.
    const std::string name = "p" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.kindMethod) + "." + c.member + " (" + name + ")");
    ComPtr<IBox> box = NewBox(c.type, name);
    ASSERT_TRUE(box);
    // Finds the object that has the member: the box itself for an empty kindMethod, otherwise the
    // kind object that the box returns when that method is called by name. The ComPtr returned
    // keeps the object alive for the caller.
    auto target = [&](IBox* b) -> ComPtr<IDispatch> {
      if (*c.kindMethod == '\0') return ComPtr<IDispatch>(b);
      std::vector<CVariant> none;
      CVariant kind;
      EXPECT_EQ(CallByName(b, c.kindMethod, DISPATCH_METHOD, none, &kind), S_OK);
      return kind.pdispVal;
    };
    ComPtr<IDispatch> object = target(box.Get());
    ASSERT_TRUE(object);
    // No ASSERT here, so one wrong case does not hide the results of those after it.
    EXPECT_EQ(PutByName(object.Get(), c.member, c.put), c.wantPut);
    // Rows with an empty wantGet, such as the refused puts, end here without an Update.
    if (c.wantGet.vt == VT_EMPTY) continue;
    ASSERT_EQ(box->Update(), S_OK);
    std::string boxName;
    // A case may have changed the Name itself, so the box is looked up under the name it has now
    // and not under the one it was made with.
    ASSERT_EQ(box->get_Name(&boxName), S_OK);
    // The reloaded box is a temporary that lives until the end of this statement. After that the
    // returned ComPtr holds the only reference the test has to it.
    ComPtr<IDispatch> reloaded = target(Reloaded(boxName).Get());
    ASSERT_TRUE(reloaded);
    CVariant got;
    ASSERT_EQ(GetByName(reloaded.Get(), c.member, &got), S_OK);
    // All the value fields are compared, so a value left in the field of another type is noticed
    // too. Exact comparison of doubles works because the numbers used, such as 45000.75, have an
    // exact binary form.
    EXPECT_EQ(got.vt, c.wantGet.vt);
    EXPECT_EQ(got.lVal, c.wantGet.lVal);
    EXPECT_EQ(got.dblVal, c.wantGet.dblVal);
    EXPECT_EQ(got.bstrVal, c.wantGet.bstrVal);
    EXPECT_EQ(got.bstrArray, c.wantGet.bstrArray);
  }
}

TEST_F(StoreObjectsTest, ChangesWithoutUpdateAreLost) {
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::UserMailbox, "forgetful");
  ASSERT_EQ(box->put_Comment("changed"), S_OK);
  std::string comment;
  // Reloading reads the store, where the comment is still the empty one of a new box.
  ASSERT_EQ(Reloaded("forgetful")->get_Comment(&comment), S_OK);
  EXPECT_EQ(comment, "");
  // Saving through the domain has the same effect as the box's own Update.
  ASSERT_EQ(m_domain->SaveBox(box.Get()), S_OK);
  ASSERT_EQ(Reloaded("forgetful")->get_Comment(&comment), S_OK);
  EXPECT_EQ(comment, "changed");
  // With no box there is nothing to save, and that counts as done.
  EXPECT_EQ(m_domain->SaveBox(nullptr), S_OK);
}

TEST_F(StoreObjectsTest, KindInterfacesOnlyForTheirKind) {
  ComPtr<IBox> forward = NewBox(MailboxTypeEnum::ForwardMailbox, "fwd");
  ComPtr<IUser> user;
  // The kind method answers S_FALSE and leaves the pointer empty, so a client that tests only with
  // SUCCEEDED would go on with null. QueryInterface gives the usual E_NOINTERFACE for the same
  // mismatch.
  EXPECT_EQ(forward->User(user.Put()), S_FALSE);
  EXPECT_FALSE(user);
  EXPECT_EQ(forward->QueryInterface(IUser::kIid, user.PutVoid()), E_NOINTERFACE);
  ComPtr<IForward> asForward;
  ASSERT_EQ(forward->Forward(asForward.Put()), S_OK);
  // The way back from the kind interface leads to the very same pointer, so a change made through
  // either one is seen through both.
  ComPtr<IBox> same;
  ASSERT_EQ(asForward->QueryInterface(IBox::kIid, same.PutVoid()), S_OK);
  EXPECT_EQ(same.Get(), forward.Get());  // the same object
  ComPtr<IRobot> robot;
  EXPECT_EQ(forward->QueryInterface(IRobot::kIid, robot.PutVoid()), E_NOINTERFACE);

  // A walk moves a box object to a box of another kind: the kind interface
  // it handed out answers S_FALSE from then on.
  ComPtr<IBox> list = NewBox(MailboxTypeEnum::MailingListMailbox, "walked");
  ComPtr<IListServer> asList;
  ASSERT_EQ(list->ListServer(asList.Put()), S_OK);
  EnumListTypes type{};
  // The interface works as long as the object stands on a mailing list, which is the state the
  // later S_FALSE is compared with.
  ASSERT_EQ(asList->get_Type(&type), S_OK);
  // The walk changes the object that list owns and asList belongs to; raw only lends it to
  // GetNextBox.
  IBox* raw = list.Get();
  VARIANT_BOOL more = VARIANT_FALSE;
  MailboxTypeEnum now = MailboxTypeEnum::MailingListMailbox;
  // Stops at the first box of another kind, or when the walk is over.
  while (now == MailboxTypeEnum::MailingListMailbox && m_domain->GetNextBox(&raw, &more) == S_OK)
    ASSERT_EQ(list->get_Type(&now), S_OK);
  // The test does not fix the order of the boxes, so the walk can end without meeting another
  // kind, and then there is no mismatch to check.
  if (now != MailboxTypeEnum::MailingListMailbox) {
    EXPECT_EQ(asList->get_Type(&type), S_FALSE);
    // Writing is refused as well as reading, so the old interface cannot put list data into a box
    // of another kind.
    EXPECT_EQ(asList->put_Owner("x@y"), S_FALSE);
  }
}

TEST_F(StoreObjectsTest, GroupMembersAreBoxesOfTheStore) {
  ComPtr<IBox> member = NewBox(MailboxTypeEnum::UserMailbox, "member");
  double memberId = 0;
  ASSERT_EQ(member->get_BoxID(&memberId), S_OK);
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::GroupMailbox, "team");
  ComPtr<IGroup> group;
  ASSERT_EQ(box->Group(group.Put()), S_OK);
  // A member is kept as an ID, and the ID is not looked up when it is added, so 99999 is accepted
  // although no box has it.
  ASSERT_EQ(group->AddGroupMemberID(memberId), S_OK);
  ASSERT_EQ(group->AddGroupMemberID(99999), S_OK);
  ASSERT_EQ(box->Update(), S_OK);
  int32_t count = 0;
  ASSERT_EQ(group->get_NumberOfMembers(&count), S_OK);
  // The ID without a box counts as a member like any other.
  EXPECT_EQ(count, 2);
  double id = 0;
  // Positions count from 0, so with two members position 2 is the first one past the end.
  ASSERT_EQ(group->GetMemberID(0, &id), S_OK);
  EXPECT_EQ(id, memberId);
  EXPECT_EQ(group->GetMemberID(2, &id), S_FALSE);
  EXPECT_EQ(group->GetMemberID(0, nullptr), E_POINTER);
  std::string address;
  // Only here is the ID turned into a box and its address, which is why the member without a box
  // fails at this call and not at GetMemberID.
  ASSERT_EQ(group->GetGroupMember(0, &address), S_OK);
  EXPECT_EQ(address, "member@example.test");
  EXPECT_EQ(group->GetGroupMember(1, &address), S_FALSE);  // no such box
  // Removal goes by ID and needs no box behind it, so a member whose box is gone can still be
  // taken out.
  ASSERT_EQ(group->RemoveGroupMemberID(99999), S_OK);
  ASSERT_EQ(group->get_NumberOfMembers(&count), S_OK);
  // The count follows the object in memory: no Update comes between the removal and this check.
  EXPECT_EQ(count, 1);
}

TEST_F(StoreObjectsTest, ListMembersGoToTheMemberStoreAtOnce) {
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::MailingListMailbox, "news");
  ComPtr<IListServer> list;
  ASSERT_EQ(box->ListServer(list.Put()), S_OK);
  EXPECT_EQ(list->AddListMember("not an address"), S_FALSE);
  // Only the address is kept: the display name "Ann" does not come back in the list read below.
  ASSERT_EQ(list->AddListMember("Ann <ann@far.test>"), S_OK);
  // An address that is not yet a member is added by the update, together with its digest and ban
  // flags.
  ASSERT_EQ(list->UpdateListMember("bob@far.test", 1, 1), S_OK);
  int32_t count = 0;
  ASSERT_EQ(list->get_NumberOfListMembers(&count), S_OK);
  EXPECT_EQ(count, 2);

  // Another object on the store sees them without Update.
  ComPtr<IListServer> other;
  // The reloaded box is released at the end of the statement, and the interface taken from it
  // keeps working.
  ASSERT_EQ(Reloaded("news")->ListServer(other.Put()), S_OK);
  std::vector<std::string> addresses;
  // Reads without asking for the count first, since the first position past the end answers
  // something other than S_OK.
  for (int32_t i = 0;; ++i) {
    std::string address;
    int32_t digest = 5, ban = 5;
    if (other->GetListMember(i, &address, &digest, &ban) != S_OK) break;
    // The flags put as 1 come back as -1, and the marks added to the address show them in one
    // comparison.
    addresses.push_back(address + (digest == -1 ? " digest" : "") + (ban == -1 ? " banned" : ""));
  }
  // The order in which the store returns members is not part of the check.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"ann@far.test", "bob@far.test digest banned"}));
  std::string address;
  int32_t digest = 0, ban = 0;
  // Two members have the positions 0 and 1, so 2 and -1 are the nearest ones outside.
  EXPECT_EQ(other->GetListMember(2, &address, &digest, &ban), S_FALSE);
  EXPECT_EQ(other->GetListMember(-1, &address, &digest, &ban), S_FALSE);
  EXPECT_EQ(list->RemoveListMember("ANN@far.test"), S_OK);
  EXPECT_EQ(list->RemoveListMember("ann@far.test"), S_FALSE);
  // The second object was opened before the removal and still counts it, so the number comes from
  // the member store and not from a copy in the object.
  ASSERT_EQ(other->get_NumberOfListMembers(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// A list made without its member store (by a store tool of an earlier
// version) gets it at its first member, as in the console.
TEST_F(StoreObjectsTest, AListWithoutAMemberStoreGetsOneAtItsFirstMember) {
  // The box is made by the test's own AddBox and not through the domain object, which gives a list
  // that has no member store.
  ASSERT_TRUE(AddBox("example.test", "bare", kBoxTypeList, ""));
  ComPtr<IListServer> list;
  ASSERT_EQ(Reloaded("bare")->ListServer(list.Put()), S_OK);
  int32_t count = 7;
  EXPECT_EQ(list->get_NumberOfListMembers(&count), S_FALSE);  // none yet, and nothing made by a look
  // Adding the first member makes the member store and puts the address in it, with no separate
  // call to prepare it.
  ASSERT_EQ(list->AddListMember("ann@far.test"), S_OK);
  ASSERT_EQ(list->get_NumberOfListMembers(&count), S_OK);
  EXPECT_EQ(count, 1);
  ComPtr<IListServer> other;
  // No Update was called, yet a new object finds the member, so the link from the box to its new
  // member store must have been saved as well.
  ASSERT_EQ(Reloaded("bare")->ListServer(other.Put()), S_OK);
  ASSERT_EQ(other->get_NumberOfListMembers(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(StoreObjectsTest, ListDigestTextsAndStoredTimes) {
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::MailingListMailbox, "digest");
  ComPtr<IListServer> list;
  ASSERT_EQ(box->ListServer(list.Put()), S_OK);
  ASSERT_EQ(list->put_DigestPreamble("Today on the list:"), S_OK);
  // The text is kept as it is written; reading it back does not replace the $BODY$ in it.
  ASSERT_EQ(list->put_DigestBody("$BODY$"), S_OK);
  std::string text;
  ASSERT_EQ(list->get_DigestPreamble(&text), S_OK);
  EXPECT_EQ(text, "Today on the list:");
  ASSERT_EQ(list->get_DigestBody(&text), S_OK);
  EXPECT_EQ(text, "$BODY$");
  // Set in minutes, but the store keeps it as a part of a day: 90 / 1440 = 0.0625.
  ASSERT_EQ(list->put_AgeOldestMessage(90), S_OK);
  ASSERT_EQ(list->put_NotifyModeratorOnCommand(0), S_OK);
  // Goes from the client's interface through its handle to the store object, so the stored form
  // can be checked beside what the getters say. The pointer is not owned, and box keeps it alive.
  CListMessageBox* stored = dynamic_cast<CListMessageBox*>(BoxOf(box.Get()));
  ASSERT_NE(stored, nullptr);
  EXPECT_DOUBLE_EQ(stored->GetAgeOldestMessage(), 90.0 / 1440.0);  // 01:30 on the zero date
  // 6 has bits 1 and 2 set and bit 0 clear. Switching the notification on sets bit 0 alone, which
  // makes 7.
  stored->SetModeratorNotify(6);
  ASSERT_EQ(list->put_NotifyModeratorOnCommand(1), S_OK);
  EXPECT_EQ(stored->GetModeratorNotify(), 7);  // the other bits stay
  // Any non-zero number switches the day on, and it is stored as 1. Monday is day 1 in the store's
  // count.
  ASSERT_EQ(list->put_DigestMonday(2), S_OK);
  EXPECT_EQ(stored->GetDigestDayStatus(1), 1);
  // RejectMessage is stored as mode 2, while the switch NoAttachments works on the same stored
  // field.
  ASSERT_EQ(list->put_NoAttachmentsType(EnumListAttachments::RejectMessage), S_OK);
  EXPECT_EQ(stored->GetAttachmentMode(), 2);
  // Switching on what is already on must not fall back to another mode, or the choice of
  // RejectMessage would be lost.
  ASSERT_EQ(list->put_NoAttachments(-1), S_OK);
  EXPECT_EQ(stored->GetAttachmentMode(), 2);  // an attachment mode chosen stays
  // SendTo is kept in the store as a status of 1.
  ASSERT_EQ(list->put_ErrorHandling(EnumListErrorHandling::SendTo), S_OK);
  EXPECT_EQ(stored->GetSendErrorsToStatus(), 1);
}

TEST_F(StoreObjectsTest, RobotTriggersAndAttachments) {
  ComPtr<IBox> box = NewBox(MailboxTypeEnum::RobotMailbox, "bot");
  ComPtr<IRobot> robot;
  ASSERT_EQ(box->Robot(robot.Put()), S_OK);
  // As in the digest test, the stored flags are looked at directly, because one property here can
  // set two of them.
  CRobotMessageBox* stored = dynamic_cast<CRobotMessageBox*>(BoxOf(box.Get()));
  ASSERT_NE(stored, nullptr);
  // The two triggers are separate flags in the store, and choosing one has to clear the other.
  ASSERT_EQ(robot->put_RuleEvent(EnumRobotRuleEvent::OnSchedule), S_OK);
  EXPECT_EQ(stored->GetOnArrivalFlag(), 0);
  EXPECT_EQ(stored->GetOnScheduleFlag(), 1);
  // The value is checked before either flag is touched, so the schedule trigger set above is still
  // on afterwards.
  EXPECT_EQ(robot->put_RuleEvent(static_cast<EnumRobotRuleEvent>(7)), S_FALSE);
  EXPECT_EQ(stored->GetOnScheduleFlag(), 1);  // a refused value changes nothing
  // Seconds are stored as a part of a day: 3600 / 86400 = 1/24.
  ASSERT_EQ(robot->put_RuleWaitSeconds(3600), S_OK);
  EXPECT_DOUBLE_EQ(stored->GetRuleWaitTime(), 1.0 / 24);
  ASSERT_EQ(robot->put_AttachmentPaths({"/a", "/b"}), S_OK);
  // A put replaces the whole list, so an empty one removes both paths and does not count as
  // nothing to do.
  ASSERT_EQ(robot->put_AttachmentPaths({}), S_OK);
  // The vector starts with an entry, so the getter has to clear it and not merely add nothing.
  std::vector<std::string> paths{"x"};
  ASSERT_EQ(robot->get_AttachmentPaths(&paths), S_OK);
  EXPECT_TRUE(paths.empty());
  // One value of the property is split over two stored fields: the export type becomes 1 and the
  // header flag 0.
  ASSERT_EQ(robot->put_ExportMessagesType(EnumRobotExportMessageType::ExportSingleFileWithoutHeader), S_OK);
  EXPECT_EQ(stored->GetExportMessagesType(), 1);
  EXPECT_EQ(stored->GetIncludeHeaderFlag(), 0);
}

}  // namespace
