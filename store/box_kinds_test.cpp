// store/box_kinds_test.cpp - each kind's settings at their offsets in the
// kind data and through a stored row; the side files of relay, group and
// robot boxes byte for byte; corrupt side files refused; list templates
// and the list's member store.
#include "core/common/le_bytes.h"
#include "store/box_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/test_folder.h"
#include "store/archive.h"
#include "store/box_types.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/storage_provider.h"

namespace fs = std::filesystem;

namespace {

// Runs the box kinds against a real store made afresh in a temporary folder for each test. A
// typical test sets values on a box from NewBox and stores it with AddBox or ReplaceBox, which
// also writes the side files. It then fetches a second object with FindBox, so that what is
// checked came from disk and not from lists held in memory. Some tests compare the files byte by
// byte or put damaged ones in their place. Objects go back through the store that made them, so
// their holders must be gone before the store is released.
struct StoreRelease {
  void operator()(CMessageStore* store) const { vqReleaseMessageStore(store); }
};

// Releases a store object through its store.
template <typename T>
struct Releaser {
  // Not owned; the store has to outlive each holder that carries this pointer.
  CMessageStore* store;
  void operator()(T* object) const { store->ReleaseStoreObject(object); }
};
// Local holders in a test body end before the fixture's members do, so the store is still there
// when they release their object.
template <typename T>
using Hold = std::unique_ptr<T, Releaser<T>>;

// Built with an explicit length, so NUL bytes are kept and compared like others.
std::string Bytes(const uint8_t* at, std::size_t n) { return std::string(reinterpret_cast<const char*>(at), n); }

// Gives the four bytes expected in a file or in the kind data: 25 becomes 19 00 00 00, and -1
// becomes FF FF FF FF.
std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  PutLe32(bytes.data(), static_cast<uint32_t>(value));
  return bytes;
}

// Takes the bytes as the host holds them, so the expected value is little-endian on a
// little-endian host.
std::string LeDouble(double value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Gives each test an empty store with the domain example.org, and helpers to make, add and reread
// boxes in it.
class KindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters: the tests append file names straight to this path.
    m_path = m_folder.Root() + "/store/";
    m_store.reset(vqGetMessageStore(m_path.c_str()));
    // A fatal check in SetUp keeps the test body from running, so the bodies can use the store and
    // the domain without checking them.
    ASSERT_TRUE(m_store);
    ASSERT_EQ(m_store->CreateNewMessageStore(m_path), 1);
    CMessageDomain* domain = m_store->NewDomain();
    ASSERT_NE(domain, nullptr);
    domain->SetName("example.org");
    // Handed to the holder before AddDomain is checked, so a failing check does not leak the
    // domain.
    m_domain = Hold<CMessageDomain>(domain, {m_store.get()});
    ASSERT_EQ(m_store->AddDomain(domain), 1);
  }

  // A new box of the kind, named, not yet added.
  template <typename Kind>
  Hold<Kind> New(unsigned type, const std::string& name) {
    CMessageBox* box = m_store->NewBox(type);
    // A fatal ASSERT cannot be used here, because it returns without a value and this function has
    // one to return.
    EXPECT_NE(box, nullptr);
    box->SetBox(name);
    // The cast also tests the store's factory: the type number must give an object of the expected
    // class, or the result is null.
    auto* kind = dynamic_cast<Kind*>(box);
    EXPECT_NE(kind, nullptr);
    return Hold<Kind>(kind, {m_store.get()});
  }
  // Adding also saves the box's side files, so tests may read them from disk right after this
  // call. It returns 1 on success.
  int Add(CMessageBox* box) { return m_store->AddBox(m_domain.get(), box, false); }
  // The stored box again, as a fresh object of its kind.
  template <typename Kind>
  Hold<Kind> Reload(CMessageBox* box) {
    // The new object has its loaded flags unset, so its first access reads the side files; the
    // object passed in would answer from memory.
    CMessageBox* found = m_store->FindBox(box->GetID());
    EXPECT_NE(found, nullptr);
    return Hold<Kind>(dynamic_cast<Kind*>(found), {m_store.get()});
  }
  std::string BoxFile(CMessageBox* box, const std::string& suffix) {
    // Spells out the path by hand instead of asking the box for it, so a changed file location
    // makes the tests fail.
    return m_path + box->GetBoxIDAsStr() + "/" + box->GetBoxIDAsStr() + suffix;
  }

  // Members are destroyed in reverse order: the domain while its store still lives, then the
  // store, and the folder after the store has let go of its files.
  platform::TestFolder m_folder;
  std::string m_path;
  std::unique_ptr<CMessageStore, StoreRelease> m_store;
  // The null store in the deleter does no harm, since a unique_ptr does not call its deleter for a
  // null pointer; SetUp replaces both.
  Hold<CMessageDomain> m_domain{nullptr, {nullptr}};
};

// One setting: how to set it on a box of its kind, where its bytes lie in
// the kind data, and how to check it on a reloaded box.
struct KindDataCase {
  const char* name;
  unsigned type;
  std::function<void(CMessageBox*)> set;
  // Counted from the start of the kind data, as the helpers of the store's internal header count
  // it.
  unsigned offset;
  // The bytes expected at the offset and nowhere else. Texts with a NUL are built with their
  // length, because a plain literal would stop at the NUL.
  std::string bytes;
  std::function<bool(CMessageBox*)> check;
};

template <typename Kind>
std::function<void(CMessageBox*)> On(std::function<void(Kind*)> f) {
  // The function is captured by copy, so the adapter outlives the temporary it was made from. The
  // cast gives null when a case pairs a setter with the wrong box type.
  return [f](CMessageBox* b) { f(dynamic_cast<Kind*>(b)); };
}
template <typename Kind>
std::function<bool(CMessageBox*)> Is(std::function<bool(Kind*)> f) {
  // Counterpart of On for the checks, with a result.
  return [f](CMessageBox* b) { return f(dynamic_cast<Kind*>(b)); };
}

// Guards the stored layout: a setting moved by one byte would still pass a set and get on its own,
// but would misread rows already written.
TEST_F(KindsTest, SettingsLieAtTheirOffsetsAndSurviveTheRow) {
  using U = CUserMessageBox;
  using L = CListMessageBox;
  using R = CRelayMessageBox;
  using G = CGroupMessageBox;
  using Ro = CRobotMessageBox;
  // Some cases also pin how a value is normalised. A flag byte given 5 or 7 is stored as 1, while
  // a whole integer such as the user's delete on forward keeps its 3. Setting digest day 7 after
  // day 6 must change nothing, so byte 1166 alone is set. Several list integers lie at odd
  // offsets, such as 879 and 1139.
  const KindDataCase cases[] = {
      {"user delete on forward", kBoxTypeUser, On<U>([](U* b) { b->SetDeleteOnForwardStatus(3); }), 4, Le32(3),
       Is<U>([](U* b) { return b->GetDeleteOnForwardStatus() == 3; })},
      {"user forward status", kBoxTypeUser, On<U>([](U* b) { b->SetForwardStatus(1); }), 8, Le32(1),
       Is<U>([](U* b) { return b->GetForwardStatus() == 1; })},
      {"user forward addresses", kBoxTypeUser, On<U>([](U* b) { b->SetForwardAddresses("a@b.c"); }), 12,
       std::string("a@b.c\0", 6), Is<U>([](U* b) { return b->GetForwardAddresses() == "a@b.c"; })},
      // A postmaster box keeps the user box's forwarding in a plain box.
      {"postmaster delete on forward", kBoxTypePostmaster, [](CMessageBox* b) { SetBoxDeleteOnForwardStatus(*b, 1); },
       4, Le32(1), [](CMessageBox* b) { return GetBoxDeleteOnForwardStatus(*b) == 1; }},
      {"postmaster forward status", kBoxTypePostmaster, [](CMessageBox* b) { SetBoxForwardStatus(*b, 1); }, 8,
       Le32(1), [](CMessageBox* b) { return GetBoxForwardStatus(*b) == 1; }},
      {"postmaster forward addresses", kBoxTypePostmaster,
       [](CMessageBox* b) { SetBoxForwardAddresses(*b, "pm@b.c"); }, 12, std::string("pm@b.c\0", 7),
       [](CMessageBox* b) { return GetBoxForwardAddresses(*b) == "pm@b.c"; }},
      {"user forward through the box functions", kBoxTypeUser, [](CMessageBox* b) { SetBoxForwardStatus(*b, 1); }, 8,
       Le32(1), Is<U>([](U* b) { return b->GetForwardStatus() == 1; })},
      // Another kind keeps its own data where the user box forwards.
      {"no forwarding on a forward box", kBoxTypeForward,
       [](CMessageBox* b) {
         // A forward box's own address text takes bytes 4 to 259, and offset 12, where a user box
         // keeps its forwarding, falls inside it. The bytes expected are those of "x@y" alone.
         SetBoxForwardAddresses(*b, "no@b.c");
         // The static cast relies on the case's type, which makes the box a forward box.
         static_cast<CForwardMessageBox*>(b)->SetDestinationBoxAddresses("x@y");
       },
       4, std::string("x@y\0", 4), [](CMessageBox* b) { return GetBoxForwardAddresses(*b).empty(); }},
      {"user quota status", kBoxTypeUser, On<U>([](U* b) { b->SetQuotaStatus(1); }), 268, Le32(1),
       Is<U>([](U* b) { return b->GetQuotaStatus() == 1; })},
      {"user disk quota", kBoxTypeUser, On<U>([](U* b) { b->SetDiskQuota(5000); }), 272, Le32(5000),
       Is<U>([](U* b) { return b->GetDiskQuota() == 5000; })},
      {"user message quota", kBoxTypeUser, On<U>([](U* b) { b->SetMessageQuota(70); }), 276, Le32(70),
       Is<U>([](U* b) { return b->GetMessageQuota() == 70; })},
      {"user message size quota", kBoxTypeUser, On<U>([](U* b) { b->SetMessageSizeQuota(-1); }), 280, Le32(-1),
       Is<U>([](U* b) { return b->GetMessageSizeQuota() == -1; })},
      {"user windows authorization", kBoxTypeUser, On<U>([](U* b) { b->SetWinAuthorization(1); }), 284, Le32(1),
       Is<U>([](U* b) { return b->GetWinAuthorization() == 1; })},
      {"alias destination", kBoxTypeAlias,
       On<CAliasMessageBox>([](CAliasMessageBox* b) { b->SetDestinationBoxID(77); }), 4, LeDouble(77),
       Is<CAliasMessageBox>([](CAliasMessageBox* b) { return b->GetDestinationBoxID() == 77; })},
      {"forward addresses", kBoxTypeForward,
       On<CForwardMessageBox>([](CForwardMessageBox* b) { b->SetDestinationBoxAddresses("x@y"); }), 4,
       std::string("x@y\0", 4),
       Is<CForwardMessageBox>([](CForwardMessageBox* b) { return b->GetDestinationBoxAddresses() == "x@y"; })},
      {"forward resend", kBoxTypeForward, On<CForwardMessageBox>([](CForwardMessageBox* b) { b->SetResendStatus(1); }),
       260, Le32(1), Is<CForwardMessageBox>([](CForwardMessageBox* b) { return b->GetResendStatus() == 1; })},
      {"shortcut add to", kBoxTypeListShortcut,
       On<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { b->SetAddToStatus(1); }), 4, Le32(1),
       Is<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { return b->GetAddToStatus() == 1; })},
      {"shortcut remove from", kBoxTypeListShortcut,
       On<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { b->SetRemoveFromStatus(1); }), 8, Le32(1),
       Is<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { return b->GetRemoveFromStatus() == 1; })},
      {"shortcut list id", kBoxTypeListShortcut,
       On<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { b->SetListBoxID(12); }), 12, LeDouble(12),
       Is<CListShortCutMessageBox>([](CListShortCutMessageBox* b) { return b->GetListBoxID() == 12; })},
      {"info server action", kBoxTypeInfoServer,
       On<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { b->SetMailingListAction(2); }), 4, Le32(2),
       Is<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { return b->GetMailingListAction() == 2; })},
      {"info server has items", kBoxTypeInfoServer,
       On<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { b->SetHasItemsStatus(1); }), 16, Le32(1),
       Is<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { return b->GetHasItemsStatus() == 1; })},
      {"info server list id", kBoxTypeInfoServer,
       On<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { b->SetListBoxID(9); }), 8, LeDouble(9),
       Is<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { return b->GetListBoxID() == 9; })},
      {"info server copy to", kBoxTypeInfoServer,
       On<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { b->SetCopyToStatus(1); }), 280, Le32(1),
       Is<CInfoServerMessageBox>([](CInfoServerMessageBox* b) { return b->GetCopyToStatus() == 1; })},
      {"list moderated type", kBoxTypeList, On<L>([](L* b) { b->SetModeratedType(2); }), 4, Le32(2),
       Is<L>([](L* b) { return b->GetModeratedType() == 2; })},
      {"list allow subscribe", kBoxTypeList, On<L>([](L* b) { b->SetAllowSubscribeStatus(1); }), 12, Le32(1),
       Is<L>([](L* b) { return b->GetAllowSubscribeStatus() == 1; })},
      {"list owner", kBoxTypeList, On<L>([](L* b) { b->SetOwnerAddress("o@x"); }), 20, std::string("o@x\0", 4),
       Is<L>([](L* b) { return b->GetOwnerAddress() == "o@x"; })},
      {"list set To", kBoxTypeList, On<L>([](L* b) { b->SetSetToHdrStatus(1); }), 536, Le32(1),
       Is<L>([](L* b) { return b->GetSetToHdrStatus() == 1; })},
      {"list info server id", kBoxTypeList, On<L>([](L* b) { b->SetInfoServerBoxID(41); }), 540, LeDouble(41),
       Is<L>([](L* b) { return b->GetInfoServerID() == 41 && b->GetInfoServerBoxID() == 41; })},
      {"list errors to", kBoxTypeList, On<L>([](L* b) { b->SetErrorsToAddress("e@x"); }), 568,
       std::string("e@x\0", 4), Is<L>([](L* b) { return b->GetErrorsToAddress() == "e@x"; })},
      {"list send errors to", kBoxTypeList, On<L>([](L* b) { b->SetSendErrorsToStatus(5); }), 828, "\x01",
       Is<L>([](L* b) { return b->GetSendErrorsToStatus() == 1; })},
      {"list add to info server", kBoxTypeList, On<L>([](L* b) { b->SetAddToInfoServerStatus(1); }), 833, "\x01",
       Is<L>([](L* b) { return b->GetAddToInfoServerStatus() == 1; })},
      {"list add to info server type", kBoxTypeList, On<L>([](L* b) { b->GetAddToInfoServerType(1); }), 879,
       Le32(1), Is<L>([](L* b) { return b->GetAddToInfoServerType() == 1; })},
      {"list contributors", kBoxTypeList, On<L>([](L* b) { b->SetContributors("c"); }), 883, std::string("c\0", 2),
       Is<L>([](L* b) { return b->GetContributors() == "c"; })},
      {"list allow change moderator", kBoxTypeList, On<L>([](L* b) { b->SetAllowChangeModeratorStatus(1); }), 1147,
       "\x01", Is<L>([](L* b) { return b->GetAllowChangeModeratorStatus() == 1; })},
      {"list allow recipients", kBoxTypeList, On<L>([](L* b) { b->SetAllowRecipientsStatus(1); }), 1148, "\x01",
       Is<L>([](L* b) { return b->GetAllowRecipientsStatus() == 1; })},
      {"list authorised subscribe", kBoxTypeList, On<L>([](L* b) { b->SetReqAuthSubscribeStatus(1); }), 1149,
       "\x01", Is<L>([](L* b) { return b->GetReqAuthSubscribeStatus() == 1; })},
      {"list authorised recipients", kBoxTypeList, On<L>([](L* b) { b->SetReqAuthRecipientsStatus(1); }), 1151,
       "\x01", Is<L>([](L* b) { return b->GetReqAuthRecipientsStatus() == 1; })},
      {"list reply to list", kBoxTypeList, On<L>([](L* b) { b->SetReplyToListStatus(1); }), 8, Le32(1),
       Is<L>([](L* b) { return b->GetReplyToListStatus() == 1; })},
      {"list members only", kBoxTypeList, On<L>([](L* b) { b->SetRestrictPostingsStatus(1); }), 16, Le32(1),
       Is<L>([](L* b) { return b->GetRestrictPostingsStatus() == 1; })},
      {"list reject size", kBoxTypeList, On<L>([](L* b) { b->SetRejectMsgSize(900); }), 824, Le32(900),
       Is<L>([](L* b) { return b->GetRejectMsgSize() == 900; })},
      {"list name in subject", kBoxTypeList, On<L>([](L* b) { b->SetAddListNameToSubjectStatus(7); }), 829, "\x01",
       Is<L>([](L* b) { return b->GetAddListNameToSubjectStatus() == 1; })},
      {"list digests", kBoxTypeList, On<L>([](L* b) { b->SetDigestsStatus(1); }), 830, "\x01",
       Is<L>([](L* b) { return b->GetDigestsStatus() == 1; })},
      {"list only digests", kBoxTypeList, On<L>([](L* b) { b->SetOnlyDigestsStatus(1); }), 831, "\x01",
       Is<L>([](L* b) { return b->GetOnlyDigestsStatus() == 1; })},
      {"list allow unsubscribe", kBoxTypeList, On<L>([](L* b) { b->SetAllowUnsubscribeStatus(1); }), 834, "\x01",
       Is<L>([](L* b) { return b->GetAllowUnsubscribeStatus() == 1; })},
      {"list reject on size", kBoxTypeList, On<L>([](L* b) { b->SetRejectMsgOnSizeStatus(1); }), 835, "\x01",
       Is<L>([](L* b) { return b->GetRejectMsgOnSizeStatus() == 1; })},
      {"list password required", kBoxTypeList, On<L>([](L* b) { b->SetPostingsRequirePasswordStatus(1); }), 836,
       "\x01", Is<L>([](L* b) { return b->GetPostingsRequirePasswordStatus() == 1; })},
      {"list from the list", kBoxTypeList, On<L>([](L* b) { b->SetFromToListStatus(1); }), 837, "\x01",
       Is<L>([](L* b) { return b->GetFromToListStatus() == 1; })},
      {"list posting password", kBoxTypeList, On<L>([](L* b) { b->SetPostingPassword("pw"); }), 838,
       std::string("pw\0", 3), Is<L>([](L* b) { return b->GetPostingPassword() == "pw"; })},
      {"list attachment mode", kBoxTypeList, On<L>([](L* b) { b->SetAttachmentMode(2); }), 1139, Le32(2),
       Is<L>([](L* b) { return b->GetAttachmentMode() == 2; })},
      {"list send on number", kBoxTypeList, On<L>([](L* b) { b->SetSendOnNumberStatus(1); }), 1157, "\x01",
       Is<L>([](L* b) { return b->GetSendOnNumberStatus() == 1; })},
      {"list send on oldest", kBoxTypeList, On<L>([](L* b) { b->SetSendOnOldestStatus(1); }), 1158, "\x01",
       Is<L>([](L* b) { return b->GetSendOnOldestStatus() == 1; })},
      {"list send at time", kBoxTypeList, On<L>([](L* b) { b->SetSendAtTimeStatus(1); }), 1159, "\x01",
       Is<L>([](L* b) { return b->GetSendAtTimeStatus() == 1; })},
      {"list digest Sunday", kBoxTypeList, On<L>([](L* b) { b->SetDigestDayStatus(0, 1); }), 1160, "\x01",
       Is<L>([](L* b) { return b->GetDigestDayStatus(0) == 1 && b->GetDigestDayStatus(1) == 0; })},
      {"list digest Saturday", kBoxTypeList, On<L>([](L* b) { b->SetDigestDayStatus(6, 1); b->SetDigestDayStatus(7, 1); }),
       1166, "\x01", Is<L>([](L* b) { return b->GetDigestDayStatus(6) == 1 && b->GetDigestDayStatus(7) == 0; })},
      {"list digest count", kBoxTypeList, On<L>([](L* b) { b->SetNumberDigestMessages(25); }), 1168, Le32(25),
       Is<L>([](L* b) { return b->GetNumberDigestMessages() == 25; })},
      {"list digest age", kBoxTypeList, On<L>([](L* b) { b->SetAgeOldestMessage(0.0625); }), 1172, LeDouble(0.0625),
       Is<L>([](L* b) { return b->GetAgeOldestMessage() == 0.0625; })},
      {"list digest time", kBoxTypeList, On<L>([](L* b) { b->SetDigestTimeOfDay(0.5); }), 1180, LeDouble(0.5),
       Is<L>([](L* b) { return b->GetDigestTimeOfDay() == 0.5; })},
      {"list digest format", kBoxTypeList, On<L>([](L* b) { b->SetDigestFormat(1); }), 1188, Le32(1),
       Is<L>([](L* b) { return b->GetDigestFormat() == 1; })},
      {"list moderator notify", kBoxTypeList, On<L>([](L* b) { b->SetModeratorNotify(1); }), 1417, Le32(1),
       Is<L>([](L* b) { return b->GetModeratorNotify() == 1; })},
      {"list digest attachments", kBoxTypeList, On<L>([](L* b) { b->SetDigestAllowAttachmentsStatus(1); }), 1421,
       Le32(1), Is<L>([](L* b) { return b->GetDigestAllowAttachmentsStatus() == 1; })},
      {"relay ETRN", kBoxTypeRelay, On<R>([](R* b) { b->SetETRNStatus(1); }), 0, Le32(1),
       Is<R>([](R* b) { return b->GetETRNStatus() == 1; })},
      {"relay ATRN", kBoxTypeRelay, On<R>([](R* b) { b->SetATRNStatus(1); }), 4, Le32(1),
       Is<R>([](R* b) { return b->GetATRNStatus() == 1; })},
      {"relay outbound", kBoxTypeRelay, On<R>([](R* b) { b->SetOutboundStatus(1); }), 8, Le32(1),
       Is<R>([](R* b) { return b->GetOutboundStatus() == 1; })},
      {"relay oldest", kBoxTypeRelay, On<R>([](R* b) { b->SetOldestMsgStatus(1); }), 12, Le32(1),
       Is<R>([](R* b) { return b->GetOldestMsgStatus() == 1; })},
      {"relay every minute", kBoxTypeRelay, On<R>([](R* b) { b->SetEveryMinuteStatus(1); }), 16, Le32(1),
       Is<R>([](R* b) { return b->GetEveryMinuteStatus() == 1; })},
      {"relay priority", kBoxTypeRelay, On<R>([](R* b) { b->SetPriorityStatus(1); }), 20, Le32(1),
       Is<R>([](R* b) { return b->GetPriorityStatus() == 1; })},
      {"relay peer ip", kBoxTypeRelay, On<R>([](R* b) { b->SetPeerIPStatus(1); }), 24, Le32(1),
       Is<R>([](R* b) { return b->GetPeerIPStatus() == 1; })},
      {"relay ip list", kBoxTypeRelay, On<R>([](R* b) { b->SetIPListStatus(1); }), 28, Le32(1),
       Is<R>([](R* b) { return b->GetIPListStatus() == 1; })},
      {"relay outbound value", kBoxTypeRelay, On<R>([](R* b) { b->SetOutboundValue(10); }), 32, Le32(10),
       Is<R>([](R* b) { return b->GetOutboundValue() == 10; })},
      {"relay oldest value", kBoxTypeRelay, On<R>([](R* b) { b->SetOldestMsgValue(11); }), 36, Le32(11),
       Is<R>([](R* b) { return b->GetOldestMsgValue() == 11; })},
      {"relay every minute value", kBoxTypeRelay, On<R>([](R* b) { b->SetEveryMinuteValue(12); }), 40, Le32(12),
       Is<R>([](R* b) { return b->GetEveryMinuteValue() == 12; })},
      {"relay priority value", kBoxTypeRelay, On<R>([](R* b) { b->SetPriorityValue(13); }), 44, Le32(13),
       Is<R>([](R* b) { return b->GetPriorityValue() == 13; })},
      {"relay force connection", kBoxTypeSmartHost, On<R>([](R* b) { b->SetForceConnectionStatus(1); }), 48,
       Le32(1), Is<R>([](R* b) { return b->GetForceConnectionStatus() == 1; })},
      {"group distribution type", kBoxTypeGroup, On<G>([](G* b) { b->SetDistributionType(2); }), 264, Le32(2),
       Is<G>([](G* b) { return b->GetDistributionType() == 2; })},
      {"group distribution messages", kBoxTypeGroup, On<G>([](G* b) { b->SetDistributionMsgs(3); }), 268, Le32(3),
       Is<G>([](G* b) { return b->GetDistributionMsgs() == 3; })},
      {"robot command file", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetCommandFilePath("run.sh"); }), 4,
       std::string("run.sh\0", 7), Is<Ro>([](Ro* b) { return b->GetCommandFilePath() == "run.sh"; })},
      {"robot include header", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetIncludeHeaderFlag(1); }), 264, Le32(1),
       Is<Ro>([](Ro* b) { return b->GetIncludeHeaderFlag() == 1; })},
      {"robot startup path", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetStartupPath("/tmp/x"); }), 268,
       std::string("/tmp/x\0", 7), Is<Ro>([](Ro* b) { return b->GetStartupPath() == "/tmp/x"; })},
      {"robot export type", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetExportMessagesType(2); }), 528, Le32(2),
       Is<Ro>([](Ro* b) { return b->GetExportMessagesType() == 2; })},
      {"robot delete files", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetDeleteFilesAfterExecutionFlag(1); }), 532,
       Le32(1), Is<Ro>([](Ro* b) { return b->GetDeleteFilesAfterExecutionFlag() == 1; })},
      {"robot schedule date", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetScheduleDate(45000.5); }), 536,
       LeDouble(45000.5), Is<Ro>([](Ro* b) { return b->GetScheduleDate() == 45000.5; })},
      {"robot schedule time", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetScheduleTime(0.25); }), 544, LeDouble(0.25),
       Is<Ro>([](Ro* b) { return b->GetScheduleTime() == 0.25; })},
      {"robot schedule type", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetScheduleType(4); }), 552, Le32(4),
       Is<Ro>([](Ro* b) { return b->GetScheduleType() == 4; })},
      {"robot use account", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetUseAccountFlag(3); }), 556, "\x01",
       Is<Ro>([](Ro* b) { return b->GetUseAccountFlag() == 1; })},
      {"robot account", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetAccountName("mailrobot"); }), 557,
       std::string("mailrobot\0", 10), Is<Ro>([](Ro* b) { return b->GetAccountName() == "mailrobot"; })},
      {"robot account password", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetAccountPassword("s3"); }), 621,
       std::string("s3\0", 3), Is<Ro>([](Ro* b) { return b->GetAccountPassword() == "s3"; })},
      {"robot rule wait", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetRuleWaitTime(0.125); }), 656, LeDouble(0.125),
       Is<Ro>([](Ro* b) { return b->GetRuleWaitTime() == 0.125; })},
      {"robot on arrival", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetOnArrivalFlag(1); }), 664, "\x01",
       Is<Ro>([](Ro* b) { return b->GetOnArrivalFlag() == 1; })},
      {"robot on schedule", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetOnScheduleFlag(1); }), 665, "\x01",
       Is<Ro>([](Ro* b) { return b->GetOnScheduleFlag() == 1; })},
      {"robot run command", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetRunCommandFlag(1); }), 666, "\x01",
       Is<Ro>([](Ro* b) { return b->GetRunCommandFlag() == 1; })},
      {"robot wait for finish", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetWaitForFinishFlag(1); }), 667, "\x01",
       Is<Ro>([](Ro* b) { return b->GetWaitForFinishFlag() == 1; })},
      {"robot wait for time", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetWaitForTimeFlag(1); }), 668, "\x01",
       Is<Ro>([](Ro* b) { return b->GetWaitForTimeFlag() == 1; })},
      {"robot send message", kBoxTypeRobot, On<Ro>([](Ro* b) { b->SetSendMessageFlag(1); }), 669, "\x01",
       Is<Ro>([](Ro* b) { return b->GetSendMessageFlag() == 1; })},
  };
  // Numbers the boxes k0, k1 and so on, since all cases add their box to the same domain.
  int n = 0;
  for (const auto& c : cases) {
    // Adds the case's name to each failure message below, which would otherwise show just the
    // loop's line.
    SCOPED_TRACE(c.name);
    CMessageBox* raw = m_store->NewBox(c.type);
    ASSERT_NE(raw, nullptr);
    // Held at once, so that a fatal check further down still gives the box back to the store.
    Hold<CMessageBox> box(raw, {m_store.get()});
    box->SetBox("k" + std::to_string(n++));
    // Done before the box is added, so the kind data travels in the row that Add writes.
    c.set(box.get());
    // Only the setting's own bytes change.
    std::string want(kBoxDataWidth, '\0');
    // As many bytes are put in as are taken out, so the string keeps its width. For the relay's
    // outbound value of 10, bytes 32 to 35 become 0A 00 00 00 and the rest stays zero.
    want.replace(c.offset, c.bytes.size(), c.bytes);
    // Comparing the full width, and not just the field, shows a setter that spills into a
    // neighbour or a box that does not start zeroed.
    EXPECT_EQ(Bytes(box->GetData(), kBoxDataWidth), want);
    ASSERT_EQ(Add(box.get()), 1);
    // Looks the box up by its id, which gives an object filled from the stored row.
    Hold<CMessageBox> found(m_store->FindBox(box->GetID()), {m_store.get()});
    ASSERT_TRUE(found);
    // The same bytes must come back from the row, which would show a column that cuts the data or
    // stops at a NUL.
    EXPECT_EQ(Bytes(found->GetData(), kBoxDataWidth), want);
    // Runs the getter on the reread box, so setter and getter must agree on the offset across a
    // save.
    EXPECT_TRUE(c.check(found.get()));
  }
}

// Covers the end of each text area: overlong input is cut, the last byte stays a terminator, and
// the bytes on either side are untouched.
TEST_F(KindsTest, TextSettersStopAtTheirField) {
  using U = CUserMessageBox;
  using L = CListMessageBox;
  using Ro = CRobotMessageBox;
  const struct {
    const char* name;
    unsigned type;
    std::function<void(CMessageBox*, const std::string&)> set;
    std::function<std::string(CMessageBox*)> get;
    // Offset and size bound the area, terminator included: an area of 31 bytes holds at most 30
    // characters.
    unsigned offset;
    unsigned size;
  } cases[] = {
      {"user forward", kBoxTypeUser, [](CMessageBox* b, const std::string& t) { dynamic_cast<U*>(b)->SetForwardAddresses(t); },
       [](CMessageBox* b) { return dynamic_cast<U*>(b)->GetForwardAddresses(); }, 12, 256},
      {"forward addresses", kBoxTypeForward,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<CForwardMessageBox*>(b)->SetDestinationBoxAddresses(t); },
       [](CMessageBox* b) { return dynamic_cast<CForwardMessageBox*>(b)->GetDestinationBoxAddresses(); }, 4, 256},
      {"list owner", kBoxTypeList, [](CMessageBox* b, const std::string& t) { dynamic_cast<L*>(b)->SetOwnerAddress(t); },
       [](CMessageBox* b) { return dynamic_cast<L*>(b)->GetOwnerAddress(); }, 20, 256},
      {"list errors to", kBoxTypeList,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<L*>(b)->SetErrorsToAddress(t); },
       [](CMessageBox* b) { return dynamic_cast<L*>(b)->GetErrorsToAddress(); }, 568, 256},
      {"list contributors", kBoxTypeList,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<L*>(b)->SetContributors(t); },
       [](CMessageBox* b) { return dynamic_cast<L*>(b)->GetContributors(); }, 883, 256},
      {"info server item list", kBoxTypeInfoServer,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<CInfoServerMessageBox*>(b)->SetItemListFileName(t); },
       [](CMessageBox* b) { return dynamic_cast<CInfoServerMessageBox*>(b)->GetItemListFileName(); }, 20, 260},
      {"info server copy-to addresses", kBoxTypeInfoServer,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<CInfoServerMessageBox*>(b)->SetCopyToAddresses(t); },
       [](CMessageBox* b) { return dynamic_cast<CInfoServerMessageBox*>(b)->GetCopyToAddresses(); }, 284, 256},
      {"robot command", kBoxTypeRobot,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<Ro*>(b)->SetCommandFilePath(t); },
       [](CMessageBox* b) { return dynamic_cast<Ro*>(b)->GetCommandFilePath(); }, 4, 260},
      {"robot startup", kBoxTypeRobot, [](CMessageBox* b, const std::string& t) { dynamic_cast<Ro*>(b)->SetStartupPath(t); },
       [](CMessageBox* b) { return dynamic_cast<Ro*>(b)->GetStartupPath(); }, 268, 260},
      {"list posting password", kBoxTypeList,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<L*>(b)->SetPostingPassword(t); },
       [](CMessageBox* b) { return dynamic_cast<L*>(b)->GetPostingPassword(); }, 838, 31},
      {"robot account", kBoxTypeRobot, [](CMessageBox* b, const std::string& t) { dynamic_cast<Ro*>(b)->SetAccountName(t); },
       [](CMessageBox* b) { return dynamic_cast<Ro*>(b)->GetAccountName(); }, 557, 64},
      {"robot account password", kBoxTypeRobot,
       [](CMessageBox* b, const std::string& t) { dynamic_cast<Ro*>(b)->SetAccountPassword(t); },
       [](CMessageBox* b) { return dynamic_cast<Ro*>(b)->GetAccountPassword(); }, 621, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These boxes are not added to the store; the test works on the kind data in memory alone.
    Hold<CMessageBox> box(m_store->NewBox(c.type), {m_store.get()});
    ASSERT_TRUE(box);
    // The setters below write through the box into this same memory, so the pointer shows their
    // effect directly.
    uint8_t* data = box->GetData();
    std::memset(data, 0x5A, kBoxDataWidth);  // neighbours that must survive
    // Longer than the area by 40 characters: for size 31 the text has 71, of which 30 may remain.
    // A setter without a limit would run well into the next field.
    c.set(box.get(), std::string(c.size + 40, 'q'));
    // One less than the size, because the last byte belongs to the terminator.
    EXPECT_EQ(c.get(box.get()), std::string(c.size - 1, 'q'));
    EXPECT_EQ(data[c.offset + c.size - 1], 0) << "the field still ends in a terminator";
    // The byte just before the area. The smallest offset in the table is 4, so this index does not
    // go below the data.
    EXPECT_EQ(data[c.offset - 1], 0x5A);
    // The first byte after the area must still hold the fill value, which fails if the terminator
    // is written one place too far.
    EXPECT_EQ(data[c.offset + c.size], 0x5A);
    // A shorter text clears what the longer one left behind.
    c.set(box.get(), "ab");
    EXPECT_EQ(c.get(box.get()), "ab");
    // The whole area is compared, not just the text up to its NUL: for size 31, "ab" must be
    // followed by 29 zero bytes, with no "q" left from the longer text.
    EXPECT_EQ(Bytes(data + c.offset, c.size), std::string("ab") + std::string(c.size - 2, '\0'));
  }
}

// Follows servers from AddSMTPServer through the exact bytes on disk and back into a fresh object,
// including gaps, a full host field and refused indexes.
TEST_F(KindsTest, RelayServersFileBytesAndRoundTrip) {
  auto relay = New<CRelayMessageBox>(kBoxTypeRelay, "relay");
  EXPECT_EQ(relay->GetNumberSMTPServers(), 0) << "no .svrs file: no servers";
  ASSERT_EQ(relay->AddSMTPServer(3, "smtp.example.org", "joe", "pw", 25), 1);
  // Setting index 3 on an empty list makes records 0 to 3, so the gap counts as servers.
  EXPECT_EQ(relay->GetNumberSMTPServers(), 4);
  const std::string fullHost(128, 'h');  // fills its field: no terminator
  // The host has 132 characters and is cut to the field's 128. The password is given without a
  // user to show later that it is not handed out.
  ASSERT_EQ(relay->AddSMTPServer(1, fullHost + "tail", "", "ignored", 7), 1);
  ASSERT_EQ(Add(relay.get()), 1);

  const std::string file = platform::ReadAll(BoxFile(relay.get(), ".svrs"));
  // Header of two integers, then four records: 8 + 912 = 920 bytes.
  ASSERT_EQ(file.size(), 8u + 4 * 228);
  // The first integer is the version, the second the number of records.
  EXPECT_EQ(file.substr(0, 8), Le32(1) + Le32(4));
  EXPECT_EQ(file.substr(8, 228), std::string(228, '\0')) << "record 0 stays zero";
  // Record 3 starts at 8 + 3 * 228 = 692.
  const std::string rec3 = file.substr(8 + 3 * 228, 228);
  EXPECT_EQ(rec3.substr(0, 128), "smtp.example.org" + std::string(112, '\0'));
  EXPECT_EQ(rec3.substr(128, 64), "joe" + std::string(61, '\0'));
  // The option is the record's last integer, after 128 + 64 + 32 = 224 bytes.
  EXPECT_EQ(rec3.substr(224, 4), Le32(25));
  uint8_t plain[32];
  // Deciphers the block at offset 192 directly, apart from GetSMTPServer, so an error shared by
  // the box's own reading and writing would show.
  DecipherPasswordBlock(reinterpret_cast<const uint8_t*>(rec3.data() + 192), plain);
  // The padding is checked too: the enciphered block must hold zeros after the two characters.
  EXPECT_EQ(Bytes(plain, 32), "pw" + std::string(30, '\0'));
  EXPECT_NE(rec3.substr(192, 32), "pw" + std::string(30, '\0')) << "the password is stored enciphered";

  auto back = Reload<CRelayMessageBox>(relay.get());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetNumberSMTPServers(), 4);
  std::string host, user, password;
  int option = 0;
  // Read through a new object, so the values come from the file checked above.
  ASSERT_EQ(back->GetSMTPServer(3, host, user, password, &option), 1);
  EXPECT_EQ(host, "smtp.example.org");
  EXPECT_EQ(user, "joe");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(option, 25);
  ASSERT_EQ(back->GetSMTPServer(1, host, user, password, &option), 1);
  EXPECT_EQ(host, fullHost) << "a host that fills its field ends where the field ends";
  EXPECT_EQ(password, "") << "no user: no password";
  // With four servers index 4 is the first one outside the list.
  EXPECT_EQ(back->GetSMTPServer(4, host, user, password, &option), 0);
  EXPECT_EQ(back->GetSMTPServer(-1, host, user, password, &option), 0);
  char small[5];
  char userBuffer[64];
  char passwordBuffer[64];
  // The overload for plain buffers must cut to the size given: 5 bytes take "smtp" and the
  // terminator.
  ASSERT_EQ(back->GetSMTPServer(3, small, sizeof small, userBuffer, sizeof userBuffer, passwordBuffer,
                                sizeof passwordBuffer, &option),
            1);
  EXPECT_STREQ(small, "smtp");
  EXPECT_STREQ(passwordBuffer, "pw");
  EXPECT_EQ(back->AddSMTPServer(-1, "h", "", "", 0), 0);
  // 1 << 20 is 1048576, beyond the highest index of 65535; without the limit the list would grow
  // by over a million records.
  EXPECT_EQ(back->AddSMTPServer(1 << 20, "h", "", "", 0), 0);

  // No save follows, since clearing deletes the file by itself.
  back->ClearSMTPServerList();
  // Asking after the deletion also shows that the emptied list counts as loaded and is not read
  // again.
  EXPECT_EQ(back->GetNumberSMTPServers(), 0);
  EXPECT_FALSE(fs::exists(BoxFile(relay.get(), ".svrs")));
}

// Checks which address texts are accepted, the byte order in the file, and the way back to text.
TEST_F(KindsTest, RelayPeerRangesFileBytesAndRoundTrip) {
  auto relay = New<CRelayMessageBox>(kBoxTypeRelay, "peers");
  // The first two entries are a single address and a true range. The others each break one rule:
  // three parts, a part above 255, a bad upper end, a trailing space, an empty text and an empty
  // part.
  const struct {
    const char* low;
    const char* high;
    int want;
  } adds[] = {
      {"10.1.2.3", "", 1},           {"192.168.0.1", "192.168.0.255", 1}, {"1.2.3", "", 0},
      {"1.2.3.256", "", 0},          {"1.2.3.4", "x", 0},                 {"1.2.3.4 ", "", 0},
      {"", "", 0},                   {"1..2.3", "", 0},
  };
  // The entries go to the same box one after another, so a refused one that was still stored would
  // raise the count checked below.
  for (const auto& a : adds) {
    SCOPED_TRACE(std::string(a.low) + " - " + a.high);
    EXPECT_EQ(relay->AddOkPeerIPRange(a.low, a.high), a.want);
  }
  ASSERT_EQ(relay->GetNumberOkPeerIP(), 2);
  ASSERT_EQ(Add(relay.get()), 1);
  EXPECT_EQ(platform::ReadAll(BoxFile(relay.get(), ".iplst")), Le32(1) + Le32(2) + std::string("\x0a\x01\x02\x03\x0a\x01\x02\x03", 8) +
                                                         std::string("\xc0\xa8\x00\x01\xc0\xa8\x00\xff", 8));
  auto back = Reload<CRelayMessageBox>(relay.get());
  std::string low, high;
  ASSERT_EQ(back->GetOkPeerIPRange(0, low, high), 1);
  // The range added without an upper end comes back with the same address at both ends.
  EXPECT_EQ(low, "10.1.2.3");
  EXPECT_EQ(high, "10.1.2.3");
  ASSERT_EQ(back->GetOkPeerIPRange(1, low, high), 1);
  EXPECT_EQ(high, "192.168.0.255");
  // Index 2 is one past the last range and must be refused.
  EXPECT_EQ(back->GetOkPeerIPRange(2, low, high), 0);
  EXPECT_EQ(back->IsPeerIPOkay("8.8.8.8"), 1);
  back->ClearOkPeerIPList();
  EXPECT_FALSE(fs::exists(BoxFile(relay.get(), ".iplst")));
}

// A save writes both list files anew, so it has to read lists it has not yet loaded; otherwise
// changing a setting in the row would empty them.
TEST_F(KindsTest, RelayListsSurviveASaveThatNeverReadThem) {
  auto relay = New<CRelayMessageBox>(kBoxTypeRelay, "keep");
  ASSERT_EQ(relay->AddSMTPServer(0, "a.example", "", "", 0), 1);
  ASSERT_EQ(relay->AddOkPeerIPRange("127.0.0.1"), 1);
  ASSERT_EQ(Add(relay.get()), 1);
  // A fresh object on purpose: its lists are unread, and nothing below asks for them before the
  // save.
  auto again = Reload<CRelayMessageBox>(relay.get());
  again->SetETRNStatus(1);  // only the row changes
  // Stores the row and runs the box's SaveFiles, the step that could lose the lists.
  ASSERT_EQ(m_store->ReplaceBox(again.get()), 1);
  // A third object is needed, since the one just saved has the lists in memory by now.
  auto last = Reload<CRelayMessageBox>(relay.get());
  EXPECT_EQ(last->GetNumberSMTPServers(), 1);
  EXPECT_EQ(last->GetNumberOkPeerIP(), 1);
  EXPECT_EQ(last->GetETRNStatus(), 1);
}

// A walk refills one box object again and again, so lists loaded for one box must be dropped
// before the next is shown.
TEST_F(KindsTest, WalkingRelayBoxesGivesEachItsOwnLists) {
  auto first = New<CRelayMessageBox>(kBoxTypeRelay, "r1");
  // Only the first box gets a server, so a list carried over to the other is visible as a wrong
  // count.
  ASSERT_EQ(first->AddSMTPServer(0, "one.example", "", "", 0), 1);
  ASSERT_EQ(Add(first.get()), 1);
  auto second = New<CRelayMessageBox>(kBoxTypeRelay, "r2");
  ASSERT_EQ(Add(second.get()), 1);
  // The holder keeps this one object for the whole walk; GetNextBox is handed the same pointer and
  // fills it with the next box.
  Hold<CMessageBox> walker(m_store->GetFirstBox(m_domain.get(), kBoxTypeRelay), {m_store.get()});
  ASSERT_TRUE(walker);
  std::map<std::string, int> servers;
  int walked = 0;
  do {
    auto* relay = dynamic_cast<CRelayMessageBox*>(walker.get());
    ASSERT_NE(relay, nullptr);
    // Asking for the count loads the list during the walk, which is what leaves something to carry
    // over.
    servers[relay->GetBox()] = relay->GetNumberSMTPServers();
    // Ends the test if the walk does not come to an end by itself; two boxes are expected.
    ASSERT_LT(++walked, 10);
  } while (m_store->GetNextBox(m_domain.get(), kBoxTypeRelay, walker.get()) == 1);
  // Keyed by box name, so the result does not depend on the order in which the store walks the
  // boxes.
  EXPECT_EQ(servers["r1"], 1);
  EXPECT_EQ(servers["r2"], 0) << "the second box must not show the first one's servers";
}

// Replaces good side files with damaged ones and expects an empty list from each, with no crash
// and no huge allocation.
TEST_F(KindsTest, CorruptSideFilesReadAsEmpty) {
  auto relay = New<CRelayMessageBox>(kBoxTypeRelay, "bad");
  ASSERT_EQ(Add(relay.get()), 1);
  auto group = New<CGroupMessageBox>(kBoxTypeGroup, "badgroup");
  // A member is needed before the save: without one no file name gets into the row, and the group
  // would read as empty without ever opening the damaged file.
  group->AddGroupMember(5);
  ASSERT_EQ(Add(group.get()), 1);
  auto robot = New<CRobotMessageBox>(kBoxTypeRobot, "badrobot");
  robot->SetMessageSubject("s");
  ASSERT_EQ(Add(robot.get()), 1);
  const std::string svrs = BoxFile(relay.get(), ".svrs");
  const std::string iplst = BoxFile(relay.get(), ".iplst");
  const std::string grp = BoxFile(group.get(), ".grp");
  // Built by hand, because the robot's file lies in the store's folder and BoxFile leads into the
  // box folder.
  const std::string robotFile = m_path + "R" + robot->GetBoxIDAsStr() + "MSG.dat";
  // The counts just miss or far exceed the bytes present: 228 bytes hold one server, not 2, and 16
  // bytes hold two ranges, not 3. The count of -3 comes with bytes for three records, so its sign
  // alone must refuse it. In the last case the 18 zero bytes cover six empty strings and three
  // integers, so the FF bytes fall on the path count.
  const struct {
    const char* name;
    std::string path;
    std::string bytes;
    // Each function rereads the box, so no case is answered from a list loaded for an earlier one.
    std::function<int()> count;
  } cases[] = {
      {"servers count beyond the file", svrs, Le32(1) + Le32(2) + std::string(228, 'a'),
       [&] { return Reload<CRelayMessageBox>(relay.get())->GetNumberSMTPServers(); }},
      {"servers count huge", svrs, Le32(1) + Le32(0x7FFFFFFF),
       [&] { return Reload<CRelayMessageBox>(relay.get())->GetNumberSMTPServers(); }},
      {"servers negative count", svrs, Le32(1) + Le32(-3) + std::string(228 * 3, 'a'),
       [&] { return Reload<CRelayMessageBox>(relay.get())->GetNumberSMTPServers(); }},
      {"servers header cut", svrs, Le32(1) + "\x01",
       [&] { return Reload<CRelayMessageBox>(relay.get())->GetNumberSMTPServers(); }},
      {"ranges count beyond the file", iplst, Le32(1) + Le32(3) + std::string(16, '\x01'),
       [&] { return Reload<CRelayMessageBox>(relay.get())->GetNumberOkPeerIP(); }},
      {"group count beyond the file", grp, Le32(1000) + LeDouble(1),
       [&] { return Reload<CGroupMessageBox>(group.get())->GetCountMembers(); }},
      {"group negative count", grp, Le32(-1),
       [&] { return Reload<CGroupMessageBox>(group.get())->GetCountMembers(); }},
      {"robot settings cut", robotFile, std::string("\x05s", 2),
       [&] { return static_cast<int>(Reload<CRobotMessageBox>(robot.get())->GetMessageSubject().size()); }},
      {"robot file list count huge", robotFile, std::string(18, '\0') + "\xFF\xFF\xFF\xFF\xFF\x7F",
       [&] { return Reload<CRobotMessageBox>(robot.get())->NumberAttachments(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // WriteFile takes a path below the test folder, so the root and the slash after it are cut
    // off.
    m_folder.WriteFile(c.path.substr(m_folder.Root().size() + 1), c.bytes);
    EXPECT_EQ(c.count(), 0);
  }
}

// Follows a group from no file at all, through edits and the exact bytes, to the removal of its
// folder.
TEST_F(KindsTest, GroupMemberFile) {
  auto group = New<CGroupMessageBox>(kBoxTypeGroup, "team");
  // Added with its member list untouched, which is the state that must not write a file.
  ASSERT_EQ(Add(group.get()), 1);
  EXPECT_FALSE(fs::exists(BoxFile(group.get(), ".grp"))) << "an unchanged list writes no file";
  auto edit = Reload<CGroupMessageBox>(group.get());
  EXPECT_EQ(edit->GetCountMembers(), 0);
  EXPECT_EQ(edit->AddGroupMember(7), 1);
  EXPECT_EQ(edit->AddGroupMember(9), 2);
  // The same id may be in the list twice; the result is the new length, here 3.
  EXPECT_EQ(edit->AddGroupMember(7), 3);
  // Of 7, 9, 7 just the 9 is left.
  EXPECT_EQ(edit->RemoveGroupMember(7), 1) << "every entry equal to the id goes";
  // Added after the removal, so the order in the file shows that new members go to the end.
  EXPECT_EQ(edit->AddGroupMember(11), 2);
  ASSERT_EQ(m_store->ReplaceBox(edit.get()), 1);
  // A count and two doubles, 4 + 2 * 8 = 20 bytes, with no version word in front.
  EXPECT_EQ(platform::ReadAll(BoxFile(group.get(), ".grp")), Le32(2) + LeDouble(9) + LeDouble(11));
  auto back = Reload<CGroupMessageBox>(group.get());
  // The name was set while saving and is read here from the row, so SaveFiles must run before the
  // row is written.
  EXPECT_EQ(back->GetMemberFileName(), group->GetBoxIDAsStr() + ".grp");
  ASSERT_EQ(back->GetCountMembers(), 2);
  EXPECT_EQ(back->GetMemberID(0), 9);
  EXPECT_EQ(back->GetMemberID(1), 11);
  // An index outside the list gives 0 instead of an error, on both sides.
  EXPECT_EQ(back->GetMemberID(2), 0);
  EXPECT_EQ(back->GetMemberID(-1), 0);
  // Deleting the box takes its member file and folder.
  ASSERT_EQ(m_store->DeleteBox(m_domain.get(), back.get(), false), 1);
  // The folder itself must be gone, not merely the member file in it.
  EXPECT_FALSE(fs::exists(m_path + group->GetBoxIDAsStr()));
}

// Pins the serialised form of the reply settings and shows that an unrelated save leaves it as it
// was.
TEST_F(KindsTest, RobotReplySettingsFile) {
  auto robot = New<CRobotMessageBox>(kBoxTypeRobot, "bot");
  // Before the first save there is no file, so the answers are the item's defaults.
  EXPECT_EQ(robot->GetSendMessage(), 0);
  EXPECT_EQ(robot->GetPath(0), nullptr);
  robot->SetMessageSubject("Re");
  robot->SetSendMessage(1);
  robot->SetSendFiles(1);
  robot->SetMessageBody("hi");
  robot->SetMessageFrom("f@x");
  robot->SetMessageTo("t@x");
  robot->AddPath("/a");
  robot->AddPath("/b");
  robot->AddPath("/c");
  // Takes out "/b", so "/c" moves to index 1.
  robot->RemovePath(1);
  // With two paths left index 7 is outside the list and must be ignored.
  robot->RemovePath(7);
  ASSERT_EQ(Add(robot.get()), 1);
  const std::string path = m_path + "R" + robot->GetBoxIDAsStr() + "MSG.dat";
  // A string is a length byte and its characters, an empty one a single zero byte; the path count
  // takes two bytes. In all 4 + 12 + 3 + 1 + 4 + 4 + 8 = 36 bytes. The literals after "\x03" are
  // split because the f of "f@x" would otherwise be read as part of the hex escape.
  const std::string want = std::string("\x00\x02Re", 4) + Le32(1) + Le32(1) + Le32(1) + "\x02hi" + std::string(1, '\0') +
                           "\x03" "f@x" "\x03" "t@x" + std::string("\x02\x00\x02/a\x02/c", 8);
  EXPECT_EQ(platform::ReadAll(path), want);
  auto back = Reload<CRobotMessageBox>(robot.get());
  EXPECT_EQ(back->GetMessageSubject(), "Re");
  EXPECT_EQ(back->GetSendMessage(), 1);
  EXPECT_EQ(back->GetSendFiles(), 1);
  EXPECT_EQ(back->GetMessageBody(), "hi");
  EXPECT_EQ(back->GetMessageFrom(), "f@x");
  EXPECT_EQ(back->GetMessageTo(), "t@x");
  ASSERT_EQ(back->NumberAttachments(), 2);
  // Checks the order as well as the number: the path behind the removed one now stands at index 1.
  EXPECT_STREQ(back->GetPath(1), "/c");
  // A save that never read the settings keeps them.
  back->SetScheduleType(1);
  ASSERT_EQ(m_store->ReplaceBox(back.get()), 1);
  // Byte for byte the same file although ReplaceBox wrote it anew. The getters above have already
  // loaded the settings into this object.
  EXPECT_EQ(platform::ReadAll(path), want);
  ASSERT_EQ(m_store->DeleteBox(m_domain.get(), back.get(), false), 1);
  // The file lies outside the box folder, so its removal is a step of its own in the robot's
  // RemoveFiles.
  EXPECT_FALSE(fs::exists(path));
}

// Goes through the order in which a template is looked for: the list's own file, then the server's
// default, then none.
TEST_F(KindsTest, ListTemplatesFallBackToTheServerDefaults) {
  auto list = New<CListMessageBox>(kBoxTypeList, "news");
  ASSERT_EQ(Add(list.get()), 1);
  const std::string preambleDefault = MakeServerFilePath("PDIGEST.tpl");
  const std::string bodyDefault = MakeServerFilePath("DDIGEST.tpl");
  // The defaults lie in the server's folder and not in the test's. Skipping keeps the test from
  // overwriting and deleting files that are in use there.
  if (fs::exists(preambleDefault) || fs::exists(bodyDefault)) GTEST_SKIP() << "server defaults present";
  // Starts with old text to show that a failed read empties it.
  std::string text = "stale";
  EXPECT_FALSE(list->GetPreamble(text));
  EXPECT_EQ(text, "");
  // With no template of the list's own, this file is the one that must be read.
  ASSERT_TRUE(WriteSideFile(preambleDefault, {'d', 'e', 'f'}));
  const bool isRead = list->GetPreamble(text);
  // Removed before the result is checked, so the file stays in the server's folder no longer than
  // the one read needs it.
  static_cast<void>(fs::remove(preambleDefault));
  EXPECT_TRUE(isRead);
  EXPECT_EQ(text, "def");
  // The line end is part of the text so that a conversion on writing or reading would show.
  ASSERT_TRUE(list->SetPreamble("own\r\n"));
  ASSERT_TRUE(list->SetBody("body"));
  // Read straight from disk with no save in between, as templates are written at once.
  EXPECT_EQ(platform::ReadAll(m_path + "P" + list->GetBoxIDAsStr() + ".tpl"), "own\r\n");
  EXPECT_TRUE(list->GetPreamble(text));
  EXPECT_EQ(text, "own\r\n");
  // The body has a file of its own with the prefix D, so setting one template must not touch the
  // other.
  EXPECT_TRUE(list->GetBody(text));
  EXPECT_EQ(text, "body");
  // An empty file of the list's own (as earlier consoles wrote) is none:
  // the server's default is read in its place.
  ASSERT_TRUE(list->SetPreamble(""));
  // The own file now exists but is empty, and the default has been removed, so there is nothing to
  // read.
  EXPECT_FALSE(list->GetPreamble(text));
  ASSERT_TRUE(WriteSideFile(preambleDefault, {'d', 'e', 'f'}));
  // The same empty file is still there; what changes the answer is the default.
  const bool isDefaultRead = list->GetPreamble(text);
  static_cast<void>(fs::remove(preambleDefault));
  EXPECT_TRUE(isDefaultRead);
  EXPECT_EQ(text, "def");
}

// Makes a member store, puts one member in and asks for the same store again, which must not lose
// that member.
TEST_F(KindsTest, ListMemberStoreIsMadeOnceAndKept) {
  auto list = New<CListMessageBox>(kBoxTypeList, "club");
  // Getting the provider does not make a store: with none there it returns null.
  EXPECT_EQ(list->GetMemberProvider(), nullptr);
  // Called before the box is added, so the kind it records is in the row that Add writes.
  ASSERT_EQ(list->SetMemberProvider(kMemberStoreTable), 1);
  EXPECT_EQ(list->GetMemberStoreKind(), kMemberStoreTable);
  // Reads the kind at its offset in the kind data, apart from the getter checked above.
  EXPECT_EQ(Bytes(list->GetData() + 1153, 4), Le32(kMemberStoreTable));
  ASSERT_EQ(Add(list.get()), 1);
  {
    // The holder ends with this block, so the store is closed before it is opened again further
    // down.
    Hold<CMLMembers> members(list->GetMemberProvider(), {m_store.get()});
    ASSERT_TRUE(members);
    CMLMember member;
    member.GetAddress().SetInternetEmailAddress("ann@example.org", 1);
    // The address is new, so this has to insert the member; the count of 1 at the end relies on
    // it.
    ASSERT_EQ(members->Update(member), 1);
  }
  // Asking again for the same kind keeps the members.
  auto back = Reload<CListMessageBox>(list.get());
  EXPECT_EQ(back->GetMemberStoreKind(), kMemberStoreTable);
  // The kind asked for equals the recorded one, so the old store is not removed, and opening it
  // succeeds, so none is created over it.
  ASSERT_EQ(back->SetMemberProvider(kMemberStoreTable), 1);
  Hold<CMLMembers> members(back->GetMemberProvider(), {m_store.get()});
  ASSERT_TRUE(members);
  // Starts at a value no count can have, so a GetCount that writes nothing is not taken for an
  // empty store.
  long count = -1;
  members->GetCount(&count);
  EXPECT_EQ(count, 1);
  // The member store is given back before the deletion, since its files lie in the folder that is
  // about to be removed.
  members.reset();
  ASSERT_EQ(m_store->DeleteBox(m_domain.get(), back.get(), false), 1);
  EXPECT_FALSE(fs::exists(m_path + list->GetBoxIDAsStr())) << "the box folder goes with the member store";
}

}  // namespace
