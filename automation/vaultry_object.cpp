// automation/vaultry_object.cpp - the store object (IVaultry) a server
// administrator gets, and the domain object (IDomain) of each domain.
// Setters change the objects in memory; Update and SaveDomain write.
#include <memory>
#include <string>
#include <vector>

#include "automation/ardentix_objects.h"
#include "automation/com_object.h"
#include "automation/store_objects.h"
#include "core/common/domain_name.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "store/address.h"
#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/ml_members.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_store.h"
#include "store/new_names.h"
#include "store/store_hold.h"
#include "store/store_tables.h"

namespace {

// Exposes a message store and its domains as late-bound automation objects. CVaultry finds, adds,
// deletes and saves domains and hands them out as CDomain objects, which do the same for the boxes
// of their domain. A store object that was found or newly made passes into a new automation object
// that owns it, while the GetNext methods move an object the caller already has. Domain setters
// change only that object's copy, so Update or SaveDomain has to follow them, whereas adding,
// deleting and setting PrimaryDomain need no such step. A missing or refused item is reported as
// S_FALSE.
constexpr uint32_t kPrimaryDomainSize = 256;
// Undeliverable mail of a domain goes to a box (mode 3) or a domain (4).
constexpr unsigned kUndeliverableToBox = 3;
constexpr unsigned kUndeliverableToDomain = 4;

// Wraps a store object the caller found: the new object owns it.
template <class T, class Create>
HRESULT Wrap(const StoreRef& store, T* object, Create create) {
  // Not found and not wrapped both end as S_FALSE, so a caller has to tell only S_OK from the
  // rest.
  if (object == nullptr) return S_FALSE;
  return create(store, object) == S_OK ? S_OK : S_FALSE;
}

class CDomain : public CComObject<CDomain, DispatchImpl<IDomain>, ISupportErrorInfo> {
 public:
  // m_domain is built from m_store and not from the parameter, which the move has emptied, so
  // m_store must stay declared before it. Destruction runs the other way: the handle is
  // unregistered first, then the domain goes, then the store reference.
  CDomain(StoreRef store, CMessageDomain* domain)
      : m_store(std::move(store)), m_domain(m_store.get(), domain), m_handle(RegisterStoreHandle(domain)) {}
  ~CDomain() override { UnregisterStoreHandle(m_handle); }
  IUnknown* FindInterface(const IID& iid) {
    // IUnknown, IDispatch and IDomain all get the same pointer; COM requires one fixed IUnknown
    // pointer per object, since clients compare it to tell objects apart.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IDomain::kIid) return As<IDomain>();
    if (iid == IID_ISupportErrorInfo) return As<ISupportErrorInfo>();
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override { return iid == IDomain::kIid ? S_OK : S_FALSE; }

  HRESULT get_NumberOfBoxes(int32_t* pVal) override {
    return Guarded("NumberOfBoxes", [&] {
      int32_t count = 0;
      // GetNextBox moves the held box on in place, so one hold serves the whole walk. With three
      // boxes, the first is counted before any move, two moves succeed and the third ends the loop
      // at 3. An empty domain skips the loop and gives 0.
      StoreHold<CMessageBox> box(m_store.get(), m_domain->GetFirstBox());
      if (box) {
        do ++count;
        while (m_domain->GetNextBox(box.get()));
      }
      if (pVal != nullptr) *pVal = count;
      return S_OK;
    });
  }
  HRESULT get_Undeliverable(int16_t* pVal) override {
    if (pVal != nullptr) *pVal = static_cast<int16_t>(m_domain->GetUndeliverable());
    return S_OK;
  }
  // The mode decides whether the target ID means a box or a domain, so a client sets it before
  // UndeliverableBox. The target itself is not touched here.
  HRESULT put_Undeliverable(int16_t newVal) override {
    m_domain->SetUndeliverable(static_cast<uint16_t>(newVal));
    return S_OK;
  }
  HRESULT get_UndeliverableBox(std::string* pEmail) override {
    return Guarded("UndeliverableBox", [&] {
      // The same number is looked up as a box ID in mode 3 and as a domain ID in mode 4. In other
      // modes, or when the target no longer exists, the result is S_FALSE and pEmail is left
      // alone.
      const double target = m_domain->GetUndeliverableBoxID();
      if (m_domain->GetUndeliverable() == kUndeliverableToBox) {
        StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(target));
        if (!box) return S_FALSE;
        if (pEmail != nullptr) *pEmail = box->GetInternetEmailAddress();
        return S_OK;
      }
      if (m_domain->GetUndeliverable() == kUndeliverableToDomain) {
        StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(target));
        if (!domain) return S_FALSE;
        if (pEmail != nullptr) *pEmail = domain->GetName();
        return S_OK;
      }
      return S_FALSE;
    });
  }
  // The target is looked up by the whole address (or domain name), so an
  // address of another domain names that domain's box.
  HRESULT put_UndeliverableBox(const std::string& newVal) override {
    return Guarded("UndeliverableBox", [&] {
      const std::string text = NormalisedName(newVal);
      // An empty text is refused, so this setter cannot be used to clear the target.
      if (text.empty()) return S_FALSE;
      if (m_domain->GetUndeliverable() == kUndeliverableToBox) {
        CAddress address;
        if (!address.SetInternetEmailAddress(text, 1)) return S_FALSE;
        StoreHold<CMessageBox> box(m_store.get(), m_store->FindBox(&address));
        if (!box) return S_FALSE;
        // Only the ID is kept. get_UndeliverableBox looks the box up again and so reports the
        // address it has at that time.
        m_domain->SetUndeliverableBoxID(box->GetID());
        return S_OK;
      }
      if (m_domain->GetUndeliverable() == kUndeliverableToDomain) {
        StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(text));
        if (!domain) return S_FALSE;
        m_domain->SetUndeliverableBoxID(domain->GetID());
        return S_OK;
      }
      return S_FALSE;
    });
  }
  HRESULT get_AdminPassword(std::string* pVal) override {
    return Guarded("AdminPassword", [&] {
      if (pVal != nullptr) *pVal = m_domain->GetPassword();
      return S_OK;
    });
  }
  // A password longer than the store keeps is refused.
  HRESULT put_AdminPassword(const std::string& newVal) override {
    return Guarded("AdminPassword", [&] { return m_domain->SetPassword(newVal) ? S_OK : S_FALSE; });
  }
  HRESULT get_Name(std::string* pVal) override {
    return Guarded("Name", [&] {
      if (pVal != nullptr) *pVal = m_domain->GetName();
      return S_OK;
    });
  }
  HRESULT put_Name(const std::string& newVal) override {
    return Guarded("Name", [&] {
      // A new name is checked and mapped as a new domain's is.
      std::string name;
      const DomainNameFault fault = CheckDomainName(NormalisedName(newVal), name);
      // The length is tested on the mapped name and not on newVal, because the mapped form is the
      // one that SetName gets and it can differ in length. A name of exactly kDomainNameWidth
      // characters still passes.
      if (fault != DomainNameFault::kNone || name.size() > kDomainNameWidth) {
        LogWrite(kLogRefused, "Automation Name: the domain " + m_domain->GetName() + " is not renamed \"" + newVal +
                                  "\": " + (fault != DomainNameFault::kNone ? DomainNameFaultText(fault)
                                                                           : "the name is longer than the store keeps"));
        return S_FALSE;
      }
      m_domain->SetName(name);
      return S_OK;
    });
  }
  HRESULT get__HDOMAIN(int32_t* pVal) override {
    if (pVal != nullptr) *pVal = m_handle;
    return S_OK;
  }
  HRESULT GetFirstBox(IBox** pIBox) override {
    return Guarded("GetFirstBox", [&] {
      return Wrap(m_store, m_domain->GetFirstBox(),
                  [&](const StoreRef& s, CMessageBox* b) { return CreateBoxObject(s, b, pIBox); });
    });
  }
  HRESULT GetNextBox(IBox** pIBox, VARIANT_BOOL* ReturnVal) override {
    return Guarded("GetNextBox", [&] {
      // Moves the caller's own box object on to the next box instead of making a new one, so
      // *pIBox stays the same pointer and its former box is no longer reachable through it. A
      // client calls GetFirstBox once and then this until S_FALSE; to hold several boxes at once
      // it uses GetBox or Boxes.
      CMessageBox* box = pIBox != nullptr ? BoxOf(*pIBox) : nullptr;
      const bool moved = box != nullptr && m_domain->GetNextBox(box);
      if (ReturnVal != nullptr) *ReturnVal = moved ? VARIANT_TRUE : VARIANT_FALSE;
      return moved ? S_OK : S_FALSE;
    });
  }
  HRESULT SaveBox(IBox* pIBox) override {
    return Guarded("SaveBox", [&] {
      // A null box counts as nothing to save and gives S_OK, while an object that BoxOf finds no
      // box for gives S_FALSE.
      if (pIBox == nullptr) return S_OK;
      CMessageBox* box = BoxOf(pIBox);
      if (box == nullptr) return S_FALSE;
      return m_domain->ReplaceBox(box, true) ? S_OK : S_FALSE;
    });
  }
  HRESULT AddBox(MailboxTypeEnum enumType, const std::string& Name, IBox** pIBox) override {
    return Guarded("AddBox", [&] {
      const std::string name = NormalisedName(Name);
      const auto type = static_cast<unsigned>(enumType);
      // Only the first problem found is reported: an empty name, then what NewBoxNameProblem
      // objects to, then the type. Nothing has been created at this point, so a refusal leaves the
      // domain as it was.
      std::string problem = name.empty() ? "the box name is empty" : NewBoxNameProblem(*m_store.get(), m_domain.get(), name);
      if (problem.empty() && !IsDomainBoxType(type))
        problem = "the type " + std::to_string(static_cast<int32_t>(enumType)) + " is no box type a domain holds";
      if (!problem.empty()) {
        LogWrite(kLogRefused, "Automation AddBox: box refused in domain " + m_domain->GetName() + ": " + problem);
        return S_FALSE;
      }
      StoreHold<CMessageBox> box(m_store.get(), m_domain->NewBox(type));
      if (!box) return S_FALSE;
      // Name and domain have to be set before AddBox, which takes the box as it stands.
      box->SetBox(name);
      box->SetDomainName(m_domain->GetName());
      if (!m_domain->AddBox(box.get(), true)) return S_FALSE;
      // Decision: a new mailing list gets its member store at once, so its
      // members can be added through IListServer.
      if (auto* list = dynamic_cast<CListMessageBox*>(box.get())) {
        // The list is already in the domain here, so the provider needs a second write through
        // ReplaceBox. If either step fails, this is only logged: the list stays and the call goes
        // on to return it.
        if (!list->SetMemberProvider(kMemberStoreTable) || !m_domain->ReplaceBox(list, true))
          LogWrite(kLogError, "The member store of list " + list->GetInternetEmailAddress() + " cannot be made");
      }
      // Release passes the box on to the new object, so it has to come after the last use of box
      // and list.
      return CreateBoxObject(m_store, box.Release(), pIBox) == S_OK ? S_OK : S_FALSE;
    });
  }
  HRESULT GetBox(const std::string& Name, IBox** pIBox) override {
    return Guarded("GetBox", [&] {
      return Wrap(m_store, m_domain->FindBox(Name),
                  [&](const StoreRef& s, CMessageBox* b) { return CreateBoxObject(s, b, pIBox); });
    });
  }
  HRESULT DeleteBox(const std::string& Name) override {
    return Guarded("DeleteBox", [&] {
      StoreHold<CMessageBox> box(m_store.get(), m_domain->FindBox(Name));
      if (!box) return S_FALSE;
      return m_domain->DeleteBox(box.get(), true) ? S_OK : S_FALSE;
    });
  }
  HRESULT get_Boxes(IBoxes** pVal) override {
    return Guarded("Boxes", [&] {
      std::vector<CVariant> items;
      StoreHold<CMessageBox> walk(m_store.get(), m_domain->GetFirstBox());
      for (bool more = static_cast<bool>(walk); more; more = m_domain->GetNextBox(walk.get())) {
        ComPtr<IBox> box;
        // walk is moved on in place, so each item needs a box of its own, fetched again by ID;
        // wrapping walk itself would give away the box the loop still uses. A box that cannot be
        // found or wrapped is left out, so the collection can be shorter than NumberOfBoxes.
        if (Wrap(m_store, m_domain->FindBox(walk->GetID()),
                 [&](const StoreRef& s, CMessageBox* b) { return CreateBoxObject(s, b, box.Put()); }) == S_OK)
          items.push_back(CVariant::Dispatch(box.Get()));
      }
      return CreateBoxesCollection(std::move(items), pVal);
    });
  }
  HRESULT Update() override {
    // Writes what the setters have changed in m_domain; the domain object serves both as the
    // target of the call and as the source of the new values.
    return Guarded("Update", [&] { return m_domain->ReplaceDomain(m_domain.get(), true) ? S_OK : S_FALSE; });
  }
  HRESULT get_BoxNames(std::vector<std::string>* pVal) override {
    return Guarded("BoxNames", [&] {
      std::vector<std::string> names;
      StoreHold<CMessageBox> walk(m_store.get(), m_domain->GetFirstBox());
      // Reads each name straight from the walking box, so no automation objects are made, unlike
      // in Boxes.
      for (bool more = static_cast<bool>(walk); more; more = m_domain->GetNextBox(walk.get()))
        names.push_back(walk->GetBox());
      if (pVal != nullptr) *pVal = std::move(names);
      return S_OK;
    });
  }

 private:
  StoreRef m_store;
  StoreHold<CMessageDomain> m_domain;
  // A number that stands for the domain object towards clients, given out by _HDOMAIN. It is
  // registered only while this object lives, so a client must keep the object as long as it uses
  // the number.
  int32_t m_handle;
};

class CVaultry : public CComObject<CVaultry, DispatchImpl<IVaultry>, ISupportErrorInfo> {
 public:
  explicit CVaultry(StoreRef store) : m_store(std::move(store)) {}
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IVaultry::kIid) return As<IVaultry>();
    if (iid == IID_ISupportErrorInfo) return As<ISupportErrorInfo>();
    return nullptr;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override { return iid == IVaultry::kIid ? S_OK : S_FALSE; }

  HRESULT get_NumberOfDomains(int32_t* pVal) override {
    return Guarded("NumberOfDomains", [&] {
      int32_t count = 0;
      StoreHold<CMessageDomain> domain(m_store.get(), m_store->GetFirstDomain());
      if (domain) {
        do ++count;
        while (m_store->GetNextDomain(domain.get()));
      }
      if (pVal != nullptr) *pVal = count;
      return S_OK;
    });
  }
  HRESULT get_Version(int16_t* pVal) override {
    return Guarded("Version", [&] {
      if (pVal != nullptr) *pVal = static_cast<int16_t>(m_store->GetMessageStoreVersion());
      return S_OK;
    });
  }
  HRESULT get_PrimaryDomain(std::string* pVal) override {
    return Guarded("PrimaryDomain", [&] {
      if (pVal != nullptr) *pVal = SettingText("General", "PrimaryDomain", kPrimaryDomainSize - 1);
      return S_OK;
    });
  }
  HRESULT put_PrimaryDomain(const std::string& newVal) override {
    return Guarded("PrimaryDomain", [&] {
      // Takes at most 255 characters, the same limit get_PrimaryDomain passes when reading, so an
      // accepted name is not cut on the way back. The value goes to the settings at once, without
      // Update or SaveDomain.
      if (newVal.size() >= kPrimaryDomainSize) return S_FALSE;
      return WriteSettingText("General", "PrimaryDomain", newVal) ? S_OK : S_FALSE;
    });
  }
  HRESULT AddDomain(const std::string& DomainName, IDomain** pDomainInterface) override {
    return Guarded("AddDomain", [&] {
      // Checked and mapped as the console takes a new domain (stored in
      // its "xn--" form); the refusal's reason goes to the log.
      std::string why;
      const std::string name = NewDomainName(*m_store.get(), DomainName, why);
      if (name.empty()) {
        LogWrite(kLogRefused, "Automation AddDomain: domain refused: " + why);
        return S_FALSE;
      }
      StoreHold<CMessageDomain> domain(m_store.get(), m_store->NewDomain());
      if (!domain) return S_FALSE;
      domain->SetName(name);
      // The domain is still held at this point, so a refused add returns without passing it on;
      // only the Release below hands it to the automation object.
      if (!m_store->AddDomain(domain.get())) return S_FALSE;
      return CreateDomainObject(m_store, domain.Release(), pDomainInterface) == S_OK ? S_OK : S_FALSE;
    });
  }
  HRESULT DeleteDomain(const std::string& DomainName) override {
    return Guarded("DeleteDomain", [&] {
      StoreHold<CMessageDomain> domain(m_store.get(), m_store->FindDomain(DomainName));
      if (!domain) return S_FALSE;
      return m_store->DeleteDomain(domain.get()) ? S_OK : S_FALSE;
    });
  }
  HRESULT GetDomain(const std::string& DomainName, IDomain** pDomain) override {
    return Guarded("GetDomain", [&] { return WrapDomain(m_store->FindDomain(DomainName), pDomain); });
  }
  HRESULT GetFirstDomain(IDomain** pDomain) override {
    return Guarded("GetFirstDomain", [&] { return WrapDomain(m_store->GetFirstDomain(), pDomain); });
  }
  HRESULT GetNextDomain(IDomain** pDomain, VARIANT_BOOL* ReturnVal) override {
    return Guarded("GetNextDomain", [&] {
      CMessageDomain* domain = pDomain != nullptr ? DomainOf(*pDomain) : nullptr;
      // As with GetNextBox, the caller's object itself moves on to the next domain, so setter
      // changes not yet saved should be written with SaveDomain or Update before this call.
      const bool moved = domain != nullptr && domain->GetNextDomain(domain);
      if (ReturnVal != nullptr) *ReturnVal = moved ? VARIANT_TRUE : VARIANT_FALSE;
      return moved ? S_OK : S_FALSE;
    });
  }
  HRESULT SaveDomain(IDomain* pDomain) override {
    return Guarded("SaveDomain", [&] {
      // Does from the store's side what Update does from the domain's. An interface that DomainOf
      // finds no domain for gives S_FALSE and nothing is written.
      CMessageDomain* domain = DomainOf(pDomain);
      if (domain == nullptr) return S_FALSE;
      return m_store->ReplaceDomain(domain) ? S_OK : S_FALSE;
    });
  }
  HRESULT GetBoxByID(double dlBoxID, IBox** pIBox) override {
    return Guarded("GetBoxByID", [&] {
      // Searches the whole store, so unlike CDomain's GetBox it needs no domain to start from.
      return Wrap(m_store, m_store->FindBox(dlBoxID),
                  [&](const StoreRef& s, CMessageBox* b) { return CreateBoxObject(s, b, pIBox); });
    });
  }
  HRESULT get_Domains(IDomains** pVal) override {
    return Guarded("Domains", [&] {
      std::vector<CVariant> items;
      StoreHold<CMessageDomain> walk(m_store.get(), m_store->GetFirstDomain());
      for (bool more = static_cast<bool>(walk); more; more = m_store->GetNextDomain(walk.get())) {
        ComPtr<IDomain> domain;
        // Each item gets its own domain, looked up by ID, because walk changes with every step.
        // Domains that cannot be wrapped are left out.
        if (WrapDomain(m_store->FindDomain(walk->GetID()), domain.Put()) == S_OK)
          items.push_back(CVariant::Dispatch(domain.Get()));
      }
      return CreateDomainsCollection(std::move(items), pVal);
    });
  }

 private:
  HRESULT WrapDomain(CMessageDomain* domain, IDomain** out) {
    return Wrap(m_store, domain, [&](const StoreRef& s, CMessageDomain* d) { return CreateDomainObject(s, d, out); });
  }

  StoreRef m_store;
};

}  // namespace

HRESULT CreateVaultryObject(StoreRef store, IVaultry** out) {
  // A null store is refused here, because the methods of CVaultry use m_store without testing it.
  if (!store) return S_FALSE;
  return Guarded("CreateVaultryObject", [&] {
    ComPtr<CVaultry> object = MakeObject<CVaultry>(std::move(store));
    if (out != nullptr) *out = object.Detach();
    return S_OK;
  });
}

HRESULT CreateDomainObject(StoreRef store, CMessageDomain* domain, IDomain** out) {
  if (domain == nullptr) return S_FALSE;
  return Guarded("CreateDomainObject", [&] {
    // pending holds the domain until the new object exists; Release then leaves the object's
    // m_domain as the one owner, as two holds would both give the domain back. If out is null, the
    // object is not detached, so it is released on return and the domain goes with it.
    StoreHold<CMessageDomain> pending(store.get(), domain);
    ComPtr<CDomain> object = MakeObject<CDomain>(store, domain);
    pending.Release();
    if (out != nullptr) *out = object.Detach();
    return S_OK;
  });
}
