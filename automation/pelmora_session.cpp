// automation/pelmora_session.cpp - the session object: login, then the one
// object the level allows (the store, a domain, or the caller's box).
#include "automation/pelmora_session.h"

#include <string>

#include "automation/ardentix_objects.h"
#include "automation/com_object.h"
#include "core/common/login_guard.h"
#include "core/common/md5_text.h"
#include "core/common/token_string.h"
#include "core/settings.h"
#include "store/address.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// The session's version: 1.1.
constexpr int32_t kSessionVersion = 0x00010001;
// Decision: the edition word.
constexpr const char* kEdition = "Standard";
// AuthorizeAccount passes this size less one, 255, as the limit for the stored setting. An MD5
// digest in hex takes 32 characters, so it fits with room to spare.
constexpr uint32_t kAdministratorSize = 256;

// Declared ahead because GetAuthorizedMailbox uses it inside the class, before its definition
// below.
bool FindAddressBox(CMessageStore& store, const std::string& text, StoreHold<CMessageBox>& out);

// Trim runs first, so outer blanks do not count, while a blank inside the word does. Compare
// answers 1 for a match here, unlike strcmp, where 0 means equal.
bool IsServerAdministratorWord(const std::string& text) {
  CTokenString word(text.c_str());
  return word.Trim() != 0 && word.Compare("Administrator", 0) == 1;
}

// Between calls the session keeps just the login texts and the level they earned. Each hand-out
// opens the store afresh, and the domain and box hand-outs look their object up again and test the
// password again, so a change made since the login takes effect.
class CPelmoraSession : public CComObject<CPelmoraSession, DispatchImpl<IPelmoraSession>, ISupportErrorInfo> {
 public:
  // IUnknown and IDispatch are both answered through the IPelmoraSession base, so a caller gets
  // the same identity pointer whichever way it asks. Null means the interface is not supported.
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IPelmoraSession::kIid) return As<IPelmoraSession>();
    if (iid == IID_ISupportErrorInfo) return As<ISupportErrorInfo>();
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == IPelmoraSession::kIid ? S_OK : S_FALSE;
  }

  HRESULT get_Version(int32_t* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    *pVal = kSessionVersion;
    return S_OK;
  }
  HRESULT get_Edition(std::string* pVal) override {
    if (pVal == nullptr) return E_POINTER;
    return Guarded("Edition", [&] {
      *pVal = kEdition;
      return S_OK;
    });
  }

  HRESULT Authorization(const std::string& eMailAddress, const std::string& Password,
                        AuthorizationEnum* AuthLevel) override {
    return Guarded("Authorization", [&] {
      // The texts are kept even when the login fails. That opens nothing, because the hand-outs
      // look at m_level first.
      m_address = eMailAddress;
      m_password = Password;
      // A failed login never leaves an earlier level in place.
      m_level = AuthorizationEnum::AuthUnknown;
      StoreRef store = OpenArdentixStore();
      if (!store) return S_FALSE;
      // The logins of this machine count with those of every session of
      // the store. Decision: a caller is not kept waiting for its turn; a
      // turn not due now is refused like a wrong password.
      CLoginGuard guard(GetSpoolDir());
      // The zero means no waiting. When no turn is given the password is not even tested, and End
      // is not called, since there is no turn to close.
      if (!guard.Take(kLoginLocalAddress, 0)) {
        if (AuthLevel != nullptr) *AuthLevel = m_level;
        return S_FALSE;
      }
      m_level = AuthorizeAccount(*store, m_address, m_password);
      // Closes the turn taken above with its outcome, so that a wrong password adds to the count
      // for this machine.
      guard.End(kLoginLocalAddress,
                m_level != AuthorizationEnum::AuthUnknown ? LoginOutcome::kSucceeded : LoginOutcome::kFailed);
      if (AuthLevel != nullptr) *AuthLevel = m_level;
      return m_level != AuthorizationEnum::AuthUnknown ? S_OK : S_FALSE;
    });
  }

  HRESULT GetAuthorizedVaultry(IVaultry** pVal) override {
    return Guarded("GetAuthorizedVaultry", [&] {
      if (m_level != AuthorizationEnum::AuthServerAdministrator) return S_FALSE;
      StoreRef store = OpenArdentixStore();
      // A store that reports version 0 is refused in the same way as one that does not open.
      if (!store || store->GetMessageStoreVersion() == 0) return S_FALSE;
      return CreateVaultryObject(std::move(store), pVal) == S_OK ? S_OK : S_FALSE;
    });
  }

  HRESULT GetAuthorizedDomain(IDomain** pVal) override {
    return Guarded("GetAuthorizedDomain", [&] {
      if (m_level != AuthorizationEnum::AuthDomainAdministrator) return S_FALSE;
      StoreRef store = OpenArdentixStore();
      if (!store) return S_FALSE;
      // The level alone does not say which domain, so the login's address is looked up again.
      StoreHold<CMessageDomain> domain(store.get(), store->FindDomain(m_address));
      if (!domain || domain->GetPassword().empty() || !domain->IsPassword(m_password)) return S_FALSE;
      // The domain object owns the domain from here on.
      return CreateDomainObject(store, domain.Release(), pVal) == S_OK ? S_OK : S_FALSE;
    });
  }

  HRESULT GetAuthorizedMailbox(IBox** pInterface) override {
    return Guarded("GetAuthorizedMailbox", [&] {
      // Relies on the numeric order of AuthorizationEnum: a box level has to lie between these two
      // ends to be handed out. A level added outside the range would log in but get no box.
      if (m_level < AuthorizationEnum::AuthUserMailbox || m_level > AuthorizationEnum::AuthPostMasterMailbox)
        return S_FALSE;
      StoreRef store = OpenArdentixStore();
      if (!store) return S_FALSE;
      // Declared after store and therefore destroyed before it, so the raw store pointer given to
      // the hold stays valid for the hold's whole life.
      StoreHold<CMessageBox> box(store.get(), nullptr);
      if (!FindAddressBox(*store, m_address, box)) return S_FALSE;
      if (box->GetPassword().empty() || !box->IsPassword(m_password)) return S_FALSE;
      // Release passes the box on to the new object, so the hold no longer lets go of it. Whatever
      // error the creation gives reaches the caller as S_FALSE.
      return CreateBoxObject(store, box.Release(), pInterface) == S_OK ? S_OK : S_FALSE;
    });
  }

 private:
  std::string m_address;
  std::string m_password;
  // Gate for the three hand-outs; it changes in Authorization alone.
  AuthorizationEnum m_level = AuthorizationEnum::AuthUnknown;
};

// The found box goes into the caller's hold, which then answers for letting it go. False means
// that no box has this address, and the hold is empty.
bool FindAddressBox(CMessageStore& store, const std::string& text, StoreHold<CMessageBox>& out) {
  CAddress address;
  address.SetInternetEmailAddress(text, 1);
  out.Reset(store.FindBox(&address));
  return static_cast<bool>(out);
}

}  // namespace

// A type without a case falls to AuthUnknown, so its owner is refused even with the right
// password. A new box type that may log in needs a line here.
AuthorizationEnum LevelOfBoxType(unsigned type) {
  switch (type) {
    case kBoxTypePostmaster: return AuthorizationEnum::AuthPostMasterMailbox;
    case kBoxTypeUser: return AuthorizationEnum::AuthUserMailbox;
    case kBoxTypeInfoServer: return AuthorizationEnum::AuthInfoServerMailbox;
    case kBoxTypeList: return AuthorizationEnum::AuthListServerMailbox;
    case kBoxTypeGroup: return AuthorizationEnum::AuthGroupMailbox;
    case kBoxTypeRobot: return AuthorizationEnum::AuthRobotMailbox;
    case kBoxTypeAlias: return AuthorizationEnum::AuthAliasMailbox;
    case kBoxTypeListShortcut: return AuthorizationEnum::AuthShortCutMailbox;
    case kBoxTypeForward: return AuthorizationEnum::AuthForwardMailBox;
    case kBoxTypeRelay: return AuthorizationEnum::AuthRelayMailbox;
    default: return AuthorizationEnum::AuthUnknown;
  }
}

// Tries a box, then the administrator word, then a domain. The first kind that matches decides: a
// box found with a wrong password ends the login and is not tried as a domain.
AuthorizationEnum AuthorizeAccount(CMessageStore& store, const std::string& address, const std::string& password) {
  StoreHold<CMessageBox> box(&store, nullptr);
  if (FindAddressBox(store, address, box)) {
    if (box->GetPassword().empty() || !box->IsPassword(password)) return AuthorizationEnum::AuthUnknown;
    return LevelOfBoxType(box->GetType());
  }
  if (IsServerAdministratorWord(address)) {
    // 32 hex digits and the closing null.
    char digest[33] = {};
    if (MD5HexString(password.c_str(), digest, sizeof digest) != 0) return AuthorizationEnum::AuthUnknown;
    const std::string stored = SettingText("General", "Administrator", kAdministratorSize - 1);
    // The setting holds the digest, not the password, and the texts must be equal to the letter.
    // An empty setting lets nobody in.
    return !stored.empty() && stored == digest ? AuthorizationEnum::AuthServerAdministrator
                                               : AuthorizationEnum::AuthUnknown;
  }
  StoreHold<CMessageDomain> domain(&store, store.FindDomain(address));
  // The empty test comes before IsPassword, so a domain without a password cannot be entered with
  // an empty one.
  if (!domain || domain->GetPassword().empty() || !domain->IsPassword(password)) return AuthorizationEnum::AuthUnknown;
  return AuthorizationEnum::AuthDomainAdministrator;
}

HRESULT CreatePelmoraSessionObject(const IID& iid, void** out) {
  // Clearing out first means a refused interface leaves the caller with null rather than an old
  // pointer.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Guarded("CreateInstance", [&] { return MakeObject<CPelmoraSession>()->QueryInterface(iid, out); });
}
