// store/message_domain.cpp - the domain object and the domain operations of
// CMessageFolder over the table Domains, with the system boxes every new
// domain receives.
#include "store/message_domain.h"

#include <cstring>
#include <memory>

#include "store/box_types.h"
#include "store/message_box.h"
#include "store/storage_provider.h"
#include "store/store_log.h"
#include "store/store_walk.h"
#include "tables/d4all.h"

namespace {

// What a new domain receives, in the order it is made.
constexpr DomainSystemBox kSystemBoxes[] = {
    {kBoxTypePostmaster, "postmaster", "Post Master", nullptr},
    {kBoxTypeCommand, "command", "Command Processor", nullptr},
    {kBoxTypeListServer, "listserver", "Mailing List Command Processor", nullptr},
    {kBoxTypeNull, "null", "Null", nullptr},
    {kBoxTypeMailDaemon, "mail-daemon", "Mail System", "null"},
    {kBoxTypeSmartHost, "smarthost", "Relay eMail to SmartHost", nullptr},
    {kBoxTypeAlias, "listserv", "List Server Alias", "listserver"},
};

}  // namespace

// The span views the static table itself, so it stays valid for the whole run. The order of the
// entries is a rule: AddSystemBoxes looks up a destination among the boxes already made, so "null"
// must stand before "mail-daemon" and "listserver" before "listserv".
std::span<const DomainSystemBox> DomainSystemBoxes() { return kSystemBoxes; }

// ---- the domain object ----

CMessageDomain::CMessageDomain(CStorageProvider* provider) : CMessageFolder(provider) {
  // The base class keeps the item type; GetType of a domain answers 0 whatever is stored here.
  CMessageFolderItem::SetType(kDomainItemType);
}

CMessageDomain::~CMessageDomain() = default;

// The try block around the body turns an exception into a log line and 0, or null where a pointer
// is returned, so callers have one kind of failure to test. The row helpers and AddSystemBoxes
// have no such block: what they throw is caught by the operation that called them.
int CMessageDomain::SetPassword(const std::string& password) try {
  return BoundStorePassword(password, "domain " + GetName(), m_password);
} catch (...) {
  StoreLogCaught("CMessageDomain::SetPassword");
  return 0;
}

// The class name in the call is needed: without it the virtual call would come back to this
// override and never end. The same holds for the forwarders below that keep the base's signature.
int CMessageDomain::ReplaceDomain(CMessageDomain* domain, bool pulse) try {
  return CMessageFolder::ReplaceDomain(domain, pulse);
} catch (...) {
  StoreLogCaught("CMessageDomain::ReplaceDomain");
  return 0;
}
CMessageDomain* CMessageDomain::FindDomain(double id) { return CMessageFolder::FindDomain(id); }
CMessageDomain* CMessageDomain::FindDomain(const std::string& name) { return CMessageFolder::FindDomain(name); }
// Passes this domain as the owner of the box, as do the box operations below that take no domain
// from the caller.
int CMessageDomain::ReplaceBox(CMessageBox* box, bool pulse) { return CMessageFolder::ReplaceBox(this, box, pulse); }
CMessageBox* CMessageDomain::FindBox(double id) { return CMessageFolder::FindBox(id); }

int CMessageDomain::AddBox(CMessageBox* box, bool pulse) { return CMessageFolder::AddBox(this, box, pulse); }
CMessageBox* CMessageDomain::GetFirstBox() { return CMessageFolder::GetFirstBox(this); }
CMessageBox* CMessageDomain::GetFirstBox(unsigned type) { return CMessageFolder::GetFirstBox(this, type); }
int CMessageDomain::GetNextBox(CMessageBox* box) { return CMessageFolder::GetNextBox(this, box); }
int CMessageDomain::GetNextBox(unsigned type, CMessageBox* box) { return CMessageFolder::GetNextBox(this, type, box); }
CMessageBox* CMessageDomain::FindBox(const std::string& name) { return CMessageFolder::FindBox(this, name); }
int CMessageDomain::DeleteBox(CMessageBox* box, bool pulse) { return CMessageFolder::DeleteBox(this, box, pulse); }

// ---- domain operations of every folder ----

void CMessageFolder::SetDomainRecord(CMessageDomain* domain) {
  // The fields read whatever record the table stands on, so the caller must have reached the
  // domain's row first.
  DomainsFields& f = m_provider->Domains();
  std::string name;
  ReadCharField(f.name, name);
  domain->SetID(f4double(f.id.field()));
  domain->SetName(name);
  domain->SetAttributes(static_cast<unsigned>(f4long(f.attributes.field())));
  domain->SetUndeliverable(static_cast<unsigned>(f4long(f.undel.field())));
  domain->SetUndeliverableBoxID(f4double(f.unkBoxId.field()));
  domain->m_password = DecipherPasswordField(f.password);
  // GetNextDomain, ReplaceDomain and DeleteDomain come back to the row by this number.
  domain->SetRecordNumber(static_cast<double>(d4recNo(m_provider->Table(StoreTable::kDomains))));
}

// Fills the record buffer only; the caller's append or FinishChange makes it a row. A 0 must stop
// that change, for the buffer is then incomplete.
int CMessageFolder::WriteDomainRow(CMessageDomain* domain) {
  DomainsFields& f = m_provider->Domains();
  if (!EncipherPasswordField(domain->GetPassword(), f.password)) return 0;
  f.id.assignDouble(domain->GetID());
  f.name.assign(domain->GetName().c_str());
  f.attributes.assignLong(static_cast<long>(domain->GetAttributes()));
  f.undel.assignLong(static_cast<long>(domain->GetUndeliverable()));
  f.unkBoxId.assignDouble(domain->GetUndeliverableBoxID());
  return 1;
}

// The new object has an id but no row until AddDomain. An id of 0 means the provider could give
// none. The caller owns the result.
CMessageDomain* CMessageFolder::NewDomain() try {
  const double id = m_provider->GetNextObjectID();
  if (id == 0) return nullptr;
  std::unique_ptr<CMessageDomain> domain(new CMessageDomain(m_provider));
  domain->SetID(id);
  return domain.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::NewDomain");
  return nullptr;
}

CMessageDomain* CMessageFolder::GetFirstDomain() try {
  if (!m_provider->OpenDomains()) return nullptr;
  m_provider->SelectTag(StoreTable::kDomains, "ID");
  // The table is put past its rows, so that the search for the first id does not start from a row
  // an earlier call left current.
  d4goEof(m_provider->Table(StoreTable::kDomains));
  std::unique_ptr<CMessageDomain> domain(new CMessageDomain(m_provider));
  if (!GetNextDomain(domain.get())) return nullptr;
  return domain.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::GetFirstDomain");
  return nullptr;
}

// The object is both the place in the walk and the result: its record number and id say where to
// go on, then the next row overwrites them. A caller must not change its id between two steps. At
// the end the object keeps the values of the last domain.
int CMessageFolder::GetNextDomain(CMessageDomain* domain) try {
  if (!m_provider->OpenDomains()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kDomains);
  m_provider->SelectTag(StoreTable::kDomains, "ID");
  const double recNo = domain->GetRecordNumber();
  // Other calls use the same table and may have moved it since the last step, so it goes back to
  // the domain's row when it stands elsewhere.
  if (recNo > 0 && d4recNo(data) != static_cast<long>(recNo)) d4go(data, static_cast<long>(recNo));
  domain->WalkTrail().Continue("ID", recNo);
  // Ids are unique: the next domain is the first row after the id.
  const double id = domain->GetID();
  // r4after means the seek found no further row with this id and stopped on the next greater one,
  // which is the row wanted here. With ids 3, 7 and 9 and a domain of id 3, it stops on 7 and the
  // step answers 0, success. The two empty members are the row test and the row identity that the
  // envelope walks supply.
  const StoreWalkWay way{[data, id] {
                           const int rc = d4seekNextDouble(data, id);
                           return rc == r4after ? 0 : rc;
                         },
                         {},
                         {}};
  if (!StoreWalkArrive(m_provider, StoreTable::kDomains, "the domains (tag ID)", domain->WalkTrail(), way.step(), way))
    return 0;
  SetDomainRecord(domain);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::GetNextDomain");
  return 0;
}

CMessageDomain* CMessageFolder::FindDomain(double id) try {
  if (!m_provider->OpenDomains()) return nullptr;
  m_provider->SelectTag(StoreTable::kDomains, "ID");
  // Only 0 is an exact match; r4after stands on a neighbouring row and counts as not found.
  if (d4seekDouble(m_provider->Table(StoreTable::kDomains), id) != 0) {
    // An engine error stays set until it is cleared and would make later table calls fail too.
    m_provider->ClearEngineError();
    return nullptr;
  }
  std::unique_ptr<CMessageDomain> domain(new CMessageDomain(m_provider));
  SetDomainRecord(domain.get());
  return domain.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindDomain");
  return nullptr;
}

CMessageDomain* CMessageFolder::FindDomain(const std::string& name) try {
  if (!m_provider->OpenDomains()) return nullptr;
  m_provider->SelectTag(StoreTable::kDomains, "NAME");
  // The key is made for the tag's width because d4seek compares a character key only over the
  // length given: a bare "mail" would also match "mail2".
  const std::string key = KeyText(name, kDomainKeyWidth);
  if (d4seek(m_provider->Table(StoreTable::kDomains), key.c_str()) != 0) {
    m_provider->ClearEngineError();
    return nullptr;
  }
  std::unique_ptr<CMessageDomain> domain(new CMessageDomain(m_provider));
  SetDomainRecord(domain.get());
  return domain.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::FindDomain");
  return nullptr;
}

// Works in three stages: the row is appended, the system boxes are made in it, and only then is
// the change pulsed. If the boxes fail, the row and the boxes made so far are taken back.
int CMessageFolder::AddDomain(CMessageDomain* domain, bool pulse) try {
  if (!m_provider->OpenDomains()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kDomains);
  if (d4appendStart(data) != 0) {
    m_provider->ClearEngineError();
    return 0;
  }
  // The buffer may still hold the record read before; blanking it keeps old values out of fields
  // WriteDomainRow does not set.
  d4blank(data);
  // A repeated id or name (letter case ignored) is refused by the unique tags.
  if (!m_provider->FinishChange(StoreTable::kDomains, WriteDomainRow(domain) && d4append(data) == 0)) return 0;
  // Must be set before the boxes are made, since DeleteDomain needs it to find the row when they
  // fail.
  domain->SetRecordNumber(static_cast<double>(d4recNo(data)));
  if (!AddSystemBoxes(domain)) {
    // A domain without its system boxes is not left behind half made.
    StoreLog(kLogError, "Domain " + domain->GetName() + " removed again: its system boxes could not be made");
    // No pulse here, as the addition was never announced.
    DeleteDomain(domain, false);
    domain->SetRecordNumber(-1);
    return 0;
  }
  PulseWhen(pulse);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::AddDomain");
  return 0;
}

// Stops at the first box that fails and leaves the earlier ones in place; AddDomain removes them
// with the domain.
int CMessageFolder::AddSystemBoxes(CMessageDomain* domain) {
  for (const DomainSystemBox& made : kSystemBoxes) {
    std::unique_ptr<CMessageBox> box(NewBox(made.type));
    if (!box) return 0;
    box->SetName(made.displayName);
    box->SetBox(made.box);
    static_cast<void>(box->SetPassword(""));  // an empty password always fits
    // For "mail-daemon" the target is "null", made one step earlier, so FindBox can already give
    // its id. A target that is not found is stored as id 0.
    if (made.destination != nullptr) {
      std::unique_ptr<CMessageBox> target(FindBox(domain, made.destination));
      const double targetId = target ? target->GetID() : 0;
      // The whole block is cleared first, so that the eight bytes of the id are the only content
      // of the kind data.
      std::memset(box->GetData(), 0, kBoxDataWidth);
      std::memcpy(box->GetData() + kAliasDestinationOffset, &targetId, sizeof targetId);
    }
    // Each box is added without a pulse; AddDomain pulses once for the complete domain.
    if (!AddBox(domain, box.get(), false)) {
      StoreLog(kLogError, "Cannot add the system box " + std::string(made.box) + " to domain " +
                                   domain->GetName());
      return 0;
    }
  }
  return 1;
}

int CMessageFolder::ReplaceDomain(CMessageDomain* domain, bool pulse) try {
  if (!m_provider->OpenDomains()) return 0;
  DATA4* data = m_provider->Table(StoreTable::kDomains);
  if (!m_provider->GoToObjectRow(StoreTable::kDomains, domain->GetRecordNumber(), domain->GetID())) return 0;
  if (!m_provider->FinishChange(StoreTable::kDomains, WriteDomainRow(domain) != 0)) return 0;
  // Taken again from the table, so the object names the row that was really written.
  domain->SetRecordNumber(static_cast<double>(d4recNo(data)));
  PulseWhen(pulse);
  return 1;
} catch (...) {
  StoreLogCaught("CMessageFolder::ReplaceDomain");
  return 0;
}

int CMessageFolder::DeleteDomain(CMessageDomain* domain, bool pulse) try {
  // Decision: the boxes are deleted as their own kinds, so that the side
  // files and box folders of each kind go with them.
  StoreWalkTrail deleted;
  deleted.Begin("DOMAIN " + domain->GetIDAsStr());
  for (;;) {
    // Asks for the first box each time, not the next, because the box found in the last round is
    // gone by now.
    std::unique_ptr<CMessageBox> plain(GetFirstBox(domain));
    if (!plain) break;
    // A box deleted already and found again: the index still names it.
    if (!deleted.Visit(static_cast<long>(plain->GetRecordNumber()))) {
      StoreWalkCameBack(m_provider, StoreTable::kMsgBoxes4, "the boxes of domain " + domain->GetName(),
                        static_cast<long>(plain->GetRecordNumber()));
      return 0;
    }
    std::unique_ptr<CMessageBox> box(FindBox(plain->GetID()));
    // A failure here leaves the domain's row and its remaining boxes, while the boxes deleted
    // before stay deleted. A later call goes on with the rest.
    if (!box || !DeleteBox(domain, box.get(), pulse)) {
      StoreLog(kLogError, "Cannot delete box " + plain->GetBox() + " of domain " + domain->GetName());
      return 0;
    }
  }
  // The domain's row goes last, so a deletion that stopped among the boxes can still find the
  // domain and be repeated.
  if (!m_provider->OpenDomains()) return 0;
  if (!m_provider->GoToObjectRow(StoreTable::kDomains, domain->GetRecordNumber(), domain->GetID())) return 0;
  const int rc = m_provider->DeleteCurrentRow(StoreTable::kDomains);
  if (rc != 0) PulseWhen(pulse);
  return rc;
} catch (...) {
  StoreLogCaught("CMessageFolder::DeleteDomain");
  return 0;
}
