// automation/ardentix_exports.cpp - the four exports of the library
// libardentix.so, by name (the version script lists them in their order).
#include "automation/ardentix_module.h"
#include "platform/module_file.h"

#define ARDENTIX_EXPORT __attribute__((visibility("default")))

extern "C" {

ARDENTIX_EXPORT HRESULT DllCanUnloadNow() { return ArdentixCanUnloadNow(); }

ARDENTIX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
  return ArdentixGetClassObject(*clsid, *iid, out);
}

ARDENTIX_EXPORT HRESULT DllRegisterServer() {
  const std::string path = platform::GetModuleFileNameOf(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return SELFREG_E_CLASS;
  return ArdentixRegisterServer(path);
}

ARDENTIX_EXPORT HRESULT DllUnregisterServer() { return ArdentixUnregisterServer(); }

}  // extern "C"
