// automation/session_test.cpp - the session's login rule and its hand-outs.
#include <gtest/gtest.h>

#include <string>

#include "automation/ardentix_interfaces.h"
#include "automation/ardentix_objects.h"
#include "automation/automation_test_env.h"
#include "automation/pelmora_session.h"
#include "core/common/login_guard.h"
#include "core/common/md5_text.h"
#include "core/settings.h"
#include "store/box_types.h"

namespace {

// Every test starts from a store with two domains, one box of each kind that can log in, two boxes
// that cannot, and an administrator password. Tests reach the login rule in two ways:
// AuthorizeAccount on m_store skips the login guard, while a session from NewSession goes through
// it and adds to its count.
class SessionTest : public AutomationFixture {
 protected:
  void SetUp() override {
    AutomationFixture::SetUp();
    ASSERT_TRUE(AddDomain("example.test", "dom-secret"));
    ASSERT_TRUE(AddDomain("open.test"));  // no password
    const std::pair<const char*, unsigned> boxes[] = {
        {"user", kBoxTypeUser},     {"info", kBoxTypeInfoServer}, {"list", kBoxTypeList},
        {"group", kBoxTypeGroup},   {"robot", kBoxTypeRobot},     {"alias", kBoxTypeAlias},
        {"short", kBoxTypeListShortcut}, {"fwd", kBoxTypeForward}, {"relay", kBoxTypeRelay},
    };
    // Each password is the box name with -pw added, so user gets user-pw. The table below relies
    // on this pattern.
    for (const auto& [name, type] : boxes) ASSERT_TRUE(AddBox("example.test", name, type, name + std::string("-pw")));
    ASSERT_TRUE(AddBox("example.test", "postmaster", kBoxTypePostmaster, "pm-pw"));
    // This box has a good password, so a refused login can only come from its type, which
    // LevelOfBoxType does not list.
    ASSERT_TRUE(AddBox("example.test", "command", kBoxTypeCommand, "cmd-pw"));
    ASSERT_TRUE(AddBox("example.test", "nopass", kBoxTypeUser, ""));
    SetAdministrator("admin-secret");
  }
  // Stores the digest the way AuthorizeAccount compares it. An empty password writes an empty
  // setting, not the digest of an empty text, which is how a test removes the administrator.
  void SetAdministrator(const std::string& password) {
    char digest[33] = {};
    // An ASSERT in a helper leaves only the helper; the calling test goes on and would then fail
    // at its own checks.
    ASSERT_EQ(MD5HexString(password.c_str(), digest, sizeof digest), 0);
    const std::string value = password.empty() ? std::string() : std::string(digest);
    // The size counts the closing null as well, so even an empty value is written with size 1.
    ASSERT_TRUE(RegWriteSetting("General", "Administrator", kRegString, value.c_str(),
                                static_cast<uint32_t>(value.size() + 1)));
  }
  ComPtr<IPelmoraSession> NewSession() {
    ComPtr<IPelmoraSession> session;
    // EXPECT is used because ASSERT needs a function that returns void, and this one returns the
    // session.
    EXPECT_EQ(CreatePelmoraSessionObject(IPelmoraSession::kIid, session.PutVoid()), S_OK);
    return session;
  }
};

// Every row is checked on the bare rule and again through a new session, so the two cannot drift
// apart. The failing rows count with the login guard too; a long run of them could get a later
// right password refused, as the next test shows.
TEST_F(SessionTest, AuthorizationTable) {
  struct Case {
    const char* address;
    const char* password;
    AuthorizationEnum want;
  };
  const Case cases[] = {
      {"user@example.test", "user-pw", AuthorizationEnum::AuthUserMailbox},
      {"\"User\" <USER@Example.Test>", "user-pw", AuthorizationEnum::AuthUserMailbox},
      {"info@example.test", "info-pw", AuthorizationEnum::AuthInfoServerMailbox},
      {"list@example.test", "list-pw", AuthorizationEnum::AuthListServerMailbox},
      {"group@example.test", "group-pw", AuthorizationEnum::AuthGroupMailbox},
      {"robot@example.test", "robot-pw", AuthorizationEnum::AuthRobotMailbox},
      {"alias@example.test", "alias-pw", AuthorizationEnum::AuthAliasMailbox},
      {"short@example.test", "short-pw", AuthorizationEnum::AuthShortCutMailbox},
      {"fwd@example.test", "fwd-pw", AuthorizationEnum::AuthForwardMailBox},
      {"relay@example.test", "relay-pw", AuthorizationEnum::AuthRelayMailbox},
      {"postmaster@example.test", "pm-pw", AuthorizationEnum::AuthPostMasterMailbox},
      {"command@example.test", "cmd-pw", AuthorizationEnum::AuthUnknown},  // a system box
      {"user@example.test", "USER-PW", AuthorizationEnum::AuthUnknown},    // passwords keep their case
      {"user@example.test", "", AuthorizationEnum::AuthUnknown},
      {"nopass@example.test", "", AuthorizationEnum::AuthUnknown},         // an empty password never logs in
      {"nobody@example.test", "x", AuthorizationEnum::AuthUnknown},
      {"example.test", "dom-secret", AuthorizationEnum::AuthDomainAdministrator},
      {"example.test", "wrong", AuthorizationEnum::AuthUnknown},
      {"open.test", "", AuthorizationEnum::AuthUnknown},
      {"Administrator", "admin-secret", AuthorizationEnum::AuthServerAdministrator},
      {"  aDMINISTRATOR \t", "admin-secret", AuthorizationEnum::AuthServerAdministrator},
      {"Administrator", "Admin-secret", AuthorizationEnum::AuthUnknown},
      {"Admin istrator", "admin-secret", AuthorizationEnum::AuthUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.password);
    EXPECT_EQ(AuthorizeAccount(*m_store, c.address, c.password), c.want);
    ComPtr<IPelmoraSession> session = NewSession();
    // Starts at a value that no row expects, so the check below proves that Authorization wrote
    // the level, even where the answer is AuthUnknown.
    auto level = static_cast<AuthorizationEnum>(-7);
    EXPECT_EQ(session->Authorization(c.address, c.password, &level), c.want == AuthorizationEnum::AuthUnknown ? S_FALSE : S_OK);
    EXPECT_EQ(level, c.want);
  }
}

// Guessed logins count with every other login of this machine's address
// (the sessions and the console share the count in the store folder):
// after the free attempts even the right password is refused until the
// address's turn comes.
TEST_F(SessionTest, GuessedLoginsWaitForTheMachinesTurn) {
  ComPtr<IPelmoraSession> session = NewSession();
  AuthorizationEnum level = AuthorizationEnum::AuthUnknown;
  // The <= makes one attempt more than the free number, so the next login is the first that must
  // wait its turn.
  for (uint32_t i = 0; i <= kLoginFreeAttempts; ++i) {
    EXPECT_EQ(session->Authorization("Administrator", "guess", &level), S_FALSE) << "attempt " << i + 1;
  }
  // The password is right, so this S_FALSE comes from the guard and not from the comparison.
  EXPECT_EQ(session->Authorization("Administrator", "admin-secret", &level), S_FALSE);
  EXPECT_EQ(level, AuthorizationEnum::AuthUnknown);
  // Another account is held back as well: the count belongs to the machine's address, not to the
  // name that was guessed.
  EXPECT_EQ(session->Authorization("user@example.test", "user-pw", &level), S_FALSE);
  // A new guard on the same folder finds the count, so it is not kept inside the session or its
  // guard object.
  CLoginGuard sessions(GetSpoolDir());
  EXPECT_EQ(sessions.Begin(kLoginLocalAddress, 0).kind, LoginTurnKind::kRefused)
      << "a session of this machine finds the same count";
}

TEST_F(SessionTest, AnEmptyAdministratorSettingRefusesEveryPassword) {
  SetAdministrator("");
  char emptyDigest[33] = {};
  ASSERT_EQ(MD5HexString("", emptyDigest, sizeof emptyDigest), 0);
  EXPECT_EQ(AuthorizeAccount(*m_store, "Administrator", ""), AuthorizationEnum::AuthUnknown);
  // The digest given as a password is hashed once more before the comparison, and the empty
  // setting refuses it in any case.
  EXPECT_EQ(AuthorizeAccount(*m_store, "Administrator", emptyDigest), AuthorizationEnum::AuthUnknown);
}

// A box named Administrator is tried as a box first.
TEST_F(SessionTest, ABoxNamedAdministratorIsABoxFirst) {
  ASSERT_TRUE(AddBox("example.test", "administrator", kBoxTypeUser, "box-pw"));
  // The full address finds the box. The bare word in the next check finds none, even with this box
  // in the store, and so goes on to the administrator rule.
  EXPECT_EQ(AuthorizeAccount(*m_store, "administrator@example.test", "box-pw"), AuthorizationEnum::AuthUserMailbox);
  EXPECT_EQ(AuthorizeAccount(*m_store, "Administrator", "admin-secret"), AuthorizationEnum::AuthServerAdministrator);
}

// One session logs in several times in a row, and each login replaces the level before it. A
// hand-out must open for its own level and answer S_FALSE for the others.
TEST_F(SessionTest, HandOutsFollowTheLevel) {
  ComPtr<IPelmoraSession> session = NewSession();
  AuthorizationEnum level{};
  int32_t version = 0;
  EXPECT_EQ(session->get_Version(&version), S_OK);
  // 0x00010001 is 1 * 65536 + 1, the version 1.1 as one number.
  EXPECT_EQ(version, 65537);
  ComPtr<IVaultry> vaultry;
  ComPtr<IDomain> domain;
  ComPtr<IBox> box;
  EXPECT_EQ(session->GetAuthorizedVaultry(vaultry.Put()), S_FALSE);  // not logged in

  ASSERT_EQ(session->Authorization("example.test", "dom-secret", &level), S_OK);
  EXPECT_EQ(session->GetAuthorizedVaultry(vaultry.Put()), S_FALSE);
  EXPECT_FALSE(vaultry);
  ASSERT_EQ(session->GetAuthorizedDomain(domain.Put()), S_OK);
  std::string name;
  EXPECT_EQ(domain->get_Name(&name), S_OK);
  EXPECT_EQ(name, "example.test");

  ASSERT_EQ(session->Authorization("Administrator", "admin-secret", &level), S_OK);
  // The server administrator's level lies outside the range of box levels, so the highest login
  // still gets no mailbox.
  EXPECT_EQ(session->GetAuthorizedMailbox(box.Put()), S_FALSE);
  ASSERT_EQ(session->GetAuthorizedVaultry(vaultry.Put()), S_OK);
  int32_t domains = 0;
  EXPECT_EQ(vaultry->get_NumberOfDomains(&domains), S_OK);
  // The two domains from SetUp; open.test counts although nobody can log in to it.
  EXPECT_EQ(domains, 2);
  EXPECT_EQ(session->get_Version(&version), S_OK);
  EXPECT_EQ(version, 65537);

  // A failed login drops the level it had.
  EXPECT_EQ(session->Authorization("Administrator", "wrong", &level), S_FALSE);
  EXPECT_EQ(level, AuthorizationEnum::AuthUnknown);
  EXPECT_EQ(session->GetAuthorizedVaultry(vaultry.Put()), S_FALSE);

  ASSERT_EQ(session->Authorization("postmaster@example.test", "pm-pw", &level), S_OK);
  // The postmaster level is the upper end of the range in GetAuthorizedMailbox, so this also
  // checks that the end itself is included.
  ASSERT_EQ(session->GetAuthorizedMailbox(box.Put()), S_OK);
  EXPECT_EQ(box->get_Name(&name), S_OK);
  EXPECT_EQ(name, "postmaster");
  EXPECT_EQ(session->GetAuthorizedDomain(domain.Put()), S_FALSE);
}

TEST_F(SessionTest, AHandOutChecksThePasswordAgain) {
  ComPtr<IPelmoraSession> session = NewSession();
  AuthorizationEnum level{};
  ASSERT_EQ(session->Authorization("user@example.test", "user-pw", &level), S_OK);
  ComPtr<IBox> box;
  ASSERT_EQ(session->GetAuthorizedMailbox(box.Put()), S_OK);
  // Gives the user box another password while the session still holds the old one together with
  // its level. The refusal that follows can then only come from the second password test.
  ASSERT_TRUE(AddBox("example.test", "user", kBoxTypeUser, "changed"));
  EXPECT_EQ(session->GetAuthorizedMailbox(box.Put()), S_FALSE);
  // The pointer held a box from the first call, so this also checks that a refused call does not
  // leave the old object in place.
  EXPECT_FALSE(box);
}

TEST_F(SessionTest, LateBoundLoginGivesTheLevelAsItsResult) {
  ComPtr<IDispatch> session;
  ASSERT_EQ(CreatePelmoraSessionObject(IID_IDispatch, session.PutVoid()), S_OK);
  // Only the address and the password are passed. The third parameter, the level, comes back as
  // the result of the call.
  std::vector<CVariant> args{CVariant::Text("fwd@example.test"), CVariant::Text("fwd-pw")};
  CVariant result;
  // The name is in lower case on purpose: late-bound names are found whatever their case.
  ASSERT_EQ(CallByName(session.Get(), "authorization", DISPATCH_METHOD, args, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  // The number behind AuthForwardMailBox. Scripts see the plain value, so renumbering the enum
  // would break them.
  EXPECT_EQ(result.lVal, 5);
  std::vector<CVariant> none;
  ASSERT_EQ(CallByName(session.Get(), "GetAuthorizedMailbox", DISPATCH_METHOD, none, &result), S_OK);
  // The box arrives as an IDispatch pointer, so its properties can be read by name as well.
  ASSERT_EQ(result.vt, VT_DISPATCH);
  CVariant type;
  ASSERT_EQ(GetByName(result.pdispVal.Get(), "Type", &type), S_OK);
  EXPECT_EQ(type.lVal, 1000);
}

}  // namespace
