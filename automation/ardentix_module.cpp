// automation/ardentix_module.cpp - the class table, the class factories,
// registration, and the store and settings every object works on.
#include "automation/ardentix_module.h"

#include <cstring>
#include <vector>

#include "automation/ardentix_interfaces.h"
#include "automation/ardentix_objects.h"
#include "automation/ardentix_typelib.h"
#include "automation/com_object.h"
#include "core/server_log.h"
#include "core/common/text_conversions.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

using Creator = HRESULT (*)(const IID& iid, void** out);

// One entry of the class table, in the order registration runs them. The
// class id a script registers is the coclass's, except for Domains.
struct ClassEntry {
  // Forms the ProgIDs: "Box" becomes "Ardentix.Box" and, versioned, "Ardentix.Box.1". Registration
  // and unregistration both derive the keys from it, so after a rename, unregistering no longer
  // finds keys written under the old name.
  const char* name;
  const char* description;
  const char* classId;
  // Written only as the class's TypeLib value; the TypeLib key itself is registered under kLibId.
  const char* typeLibId;
  Creator create;  // null: not creatable through the class table
};

constexpr const char* kLibId = "{30AFCB4C-7610-4BB7-8F66-56C251CA7EAF}";
constexpr const char* kCollectionsTypeLibId = "{20A60703-2686-4A86-8373-FA7C8CA97F29}";

// Class lookup, registration and unregistration all walk this table, so a new row takes effect in
// all three. A row with a null creator is still registered but gets no class factory.
const ClassEntry kClassTable[] = {
    {"PelmoraSession", "PelmoraSession Class", "{EF764DF8-7C0F-4AD6-9AD4-352680655B05}", kLibId,
     CreatePelmoraSessionObject},
    {"Domains", "Domains Class", "{F7CC9376-24D1-422B-A333-0C3E90ADDC78}", kCollectionsTypeLibId, nullptr},
    {"Vaultry", "Vaultry Class", "{DEB80A2C-67CB-44F3-AC9E-2720F2A3708A}", kLibId, nullptr},
    {"Domain", "Domain Class", "{482E09A3-BA06-459D-85BA-1D5715661A09}", kLibId, nullptr},
    {"Box", "Box Class", "{7DE570B2-C1FF-4D05-A98F-7BF51D9B2CF0}", kLibId, nullptr},
    {"Boxes", "Boxes Class", "{E4175B0A-4A46-4152-9186-C00C7D5FB76A}", kCollectionsTypeLibId, nullptr},
    {"Pelmora", "Pelmora Class", "{ED89D08A-419D-4F32-82B3-80F9CC695469}", kLibId, CreatePelmoraObject},
    {"Logging", "Logging Class", "{4A1EFE66-6A12-4870-BD31-51C88F29A890}", kLibId, CreateLoggingObject},
};

// Carries one table row's creator, so a single factory type serves every creatable class.
class CClassFactory : public CComObject<CClassFactory, IClassFactory> {
 public:
  // The creator must not be null, because CreateInstance calls it unchecked;
  // ArdentixGetClassObject skips rows without one.
  explicit CClassFactory(Creator create) : m_create(create) {}
  IUnknown* FindInterface(const IID& iid) {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return As<IClassFactory>();
    return nullptr;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    // The out pointer is checked and cleared before anything can fail, so a caller that gets an
    // error finds null there and not a stale pointer.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused because the creator takes no outer object to delegate to.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return m_create(iid, out);
  }
  HRESULT LockServer(int lock) override {
    // Feeds the lock count that ArdentixCanUnloadNow tests, so a client can keep the module loaded
    // while it holds no object.
    ModuleLock(lock != 0);
    return S_OK;
  }

 private:
  Creator m_create;
};

}  // namespace

HRESULT ArdentixGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Guarded("DllGetClassObject", [&] {
    for (const ClassEntry& c : kClassTable) {
      GUID id;
      // A listed class without a creator is passed over like an unknown id, so asking for Domain
      // or Box ends in CLASS_E_CLASSNOTAVAILABLE. A table id that does not parse is skipped too.
      if (c.create == nullptr || !ParseGuid(c.classId, id) || !(id == clsid)) continue;
      return MakeObject<CClassFactory>(c.create)->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

// Both counts must be zero: a live object or an outstanding lock alone is enough for S_FALSE.
HRESULT ArdentixCanUnloadNow() { return ModuleObjectCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE; }

std::string ArdentixRegistrationText(const std::string& modulePath) {
  // The opening bracket is part of this prefix, so each use must close it with "]". Delete entries
  // need "[-" and therefore spell their path out.
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  std::string text = "REGEDIT4\n\n";
  for (const ClassEntry& c : kClassTable) {
    const std::string progId = std::string("Ardentix.") + c.name;
    const std::string versioned = progId + ".1";
    text += root + versioned + "]\n@=" + BackslashQuoted(c.description) + "\n\n";
    text += root + versioned + "\\CLSID]\n@=" + BackslashQuoted(c.classId) + "\n\n";
    text += root + progId + "]\n@=" + BackslashQuoted(c.description) + "\n\n";
    text += root + progId + "\\CLSID]\n@=" + BackslashQuoted(c.classId) + "\n\n";
    text += root + progId + "\\CurVer]\n@=" + BackslashQuoted(versioned) + "\n\n";
    // The class key is replaced whole: a stale subkey of an earlier
    // registration does not survive.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + std::string(c.classId);
    // The delete entry has to precede the entries that fill the same key; placed after them it
    // would remove what was just registered.
    text += "[-" + key + "]\n\n";
    text += "[" + key + "]\n@=" + BackslashQuoted(c.description) + "\n\n";
    text += "[" + key + "\\ProgID]\n@=" + BackslashQuoted(versioned) + "\n\n";
    text += "[" + key + "\\VersionIndependentProgID]\n@=" + BackslashQuoted(progId) + "\n\n";
    text += "[" + key + "\\Programmable]\n\n";
    text += "[" + key + "\\InprocServer32]\n@=" + BackslashQuoted(modulePath) + "\n\"ThreadingModel\"=\"Apartment\"\n\n";
    text += "[" + key + "\\TypeLib]\n@=" + BackslashQuoted(c.typeLibId) + "\n\n";
  }
  // The type library, registered as a type library registration does on
  // Windows. Decision: the platform subkey is "linux" where Windows writes
  // "win32", and the library itself holds the type library.
  const size_t slash = modulePath.rfind('/');
  // Keeps the trailing slash: "/opt/lib/a.so" has its last slash at 8, so the first 9 characters,
  // "/opt/lib/", are taken. A bare file name gives an empty folder.
  const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1);
  const std::string typeLib = root + "TypeLib\\" + kLibId + "\\1.0";
  text += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\TypeLib\\" + std::string(kLibId) + "]\n\n";
  text += typeLib + "]\n@=\"Ardentix 1.0 Type Library\"\n\n";
  text += typeLib + "\\0\\linux]\n@=" + BackslashQuoted(modulePath) + "\n\n";
  text += typeLib + "\\FLAGS]\n@=\"0\"\n\n";
  text += typeLib + "\\HELPDIR]\n@=" + BackslashQuoted(folder) + "\n\n";
  // Interface ids come from the type library, not the class table, and ArdentixUnregisterServer
  // walks the same list to remove them.
  for (const DispInterface* i : ArdentixTypeLib().interfaces) {
    const std::string key = root + "Interface\\" + GuidToString(i->iid);
    text += key + "]\n@=" + BackslashQuoted(i->name) + "\n\n";
    text += key + "\\TypeLib]\n@=" + BackslashQuoted(kLibId) + "\n\"Version\"=\"1.0\"\n\n";
  }
  return text;
}

HRESULT ArdentixRegisterServer(const std::string& modulePath) {
  return Guarded("DllRegisterServer", [&] {
    // The whole text goes over in a single import call, so there is one result code for all
    // classes, the type library and the interfaces.
    const long rc = platform::RegImportText(ArdentixRegistrationText(modulePath));
    if (rc == platform::ERROR_SUCCESS) return S_OK;
    LogWrite(kLogError, "The Ardentix classes cannot be registered: error " + std::to_string(rc));
    return SELFREG_E_CLASS;
  });
}

HRESULT ArdentixUnregisterServer() {
  return Guarded("DllUnregisterServer", [&] {
    const platform::RegKey classes(platform::HKEY_CLASSES_ROOT);
    // Cleared by a failed removal and never set again; the remaining keys are still tried, and the
    // failure shows only in the final result.
    bool isClean = true;
    auto remove = [&](const std::string& key) {
      const long rc = platform::RegDeleteKeyTree(classes, key);
      // A key that is already gone counts as removed, so unregistering twice, or after a partial
      // registration, still succeeds.
      if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_FILE_NOT_FOUND) {
        LogWrite(kLogError, "The key " + key + " cannot be removed: error " + std::to_string(rc));
        isClean = false;
      }
    };
    for (const ClassEntry& c : kClassTable) {
      // These paths are relative to the classes root, so they lack the SOFTWARE\Classes prefix
      // that the registration text uses.
      remove(std::string("Ardentix.") + c.name + ".1");
      remove(std::string("Ardentix.") + c.name);
      remove(std::string("CLSID\\") + c.classId);
    }
    remove(std::string("TypeLib\\") + kLibId);
    for (const DispInterface* i : ArdentixTypeLib().interfaces) remove("Interface\\" + GuidToString(i->iid));
    return isClean ? S_OK : SELFREG_E_CLASS;
  });
}

// ------------------------------------------------------------- shared

StoreRef OpenArdentixStore() {
  StoreRootHold store = OpenStoreRoot(GetSpoolDir());
  if (!store) return nullptr;
  // Ownership passes from the hold to the shared pointer, so the store lives until the last object
  // holding a StoreRef goes.
  return StoreRef(std::move(store));
}

bool WriteSettingText(const char* section, const char* valueName, const std::string& text) {
  // The size counts the terminating zero: "abc" is written as 4 bytes and an empty text as 1. Any
  // result other than 1 is reported as not written.
  return RegWriteSetting(section, valueName, kRegString, text.c_str(), static_cast<uint32_t>(text.size() + 1)) == 1;
}
