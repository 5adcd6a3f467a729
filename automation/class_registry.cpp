// automation/class_registry.cpp - class lookup in the settings file and the
// libraries loaded for it.
#include "automation/class_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/server_log.h"
#include "platform/dynamic_library.h"
#include "platform/registry.h"

namespace {

// Finds a COM class through HKEY_CLASSES_ROOT and gets objects from the library named there. A
// program id leads to a CLSID, the CLSID to a library path, and the path to a loaded library whose
// DllGetClassObject supplies the factory that CoCreateInstance uses. Loaded libraries sit in one
// map under g_librariesMutex until FreeUnusedLibraries drops them.
std::mutex g_librariesMutex;  // guards g_libraries
// Keyed by the exact path text, so classes naming the same path share one load. Callers hold
// g_librariesMutex while using the map or a reference into it.
std::map<std::string, std::unique_ptr<platform::DynamicLibrary>>& Libraries() {
  static std::map<std::string, std::unique_ptr<platform::DynamicLibrary>> libraries;
  return libraries;
}

// The default value of a key of HKEY_CLASSES_ROOT, "" when missing.
std::string ClassesText(const std::string& keyPath) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, keyPath, key) != platform::ERROR_SUCCESS) return "";
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (platform::RegQueryValueEx(key, "", type, data) != platform::ERROR_SUCCESS) return "";
  std::string text(data.begin(), data.end());
  // Stored text may carry its terminating zero, which would otherwise end up inside the key names
  // and paths built from the result.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* out) {
  if (out == nullptr) return E_POINTER;
  if (progId.empty()) return CO_E_CLASSSTRING;
  std::string id = ClassesText(progId + "\\CLSID");
  // With no CLSID under App.Doc and CurVer set to App.Doc.2, App.Doc.2\CLSID is read. A malformed
  // CLSID gets no such second try.
  if (id.empty()) {
    const std::string current = ClassesText(progId + "\\CurVer");
    if (!current.empty()) id = ClassesText(current + "\\CLSID");
  }
  return GuidFromString(id, *out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromName(const std::string& name, CLSID* out) {
  if (out == nullptr) return E_POINTER;
  if (!name.empty() && name[0] == '{') return GuidFromString(name, *out) ? S_OK : CO_E_CLASSSTRING;
  return CLSIDFromProgID(name, out);
}

std::string InprocServerPath(const CLSID& clsid) {
  return ClassesText("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
}

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    const std::string path = InprocServerPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFunction getClassObject = nullptr;
    {
      std::scoped_lock lock(g_librariesMutex);
      auto& library = Libraries()[path];
      if (!library) {
        auto loaded = std::make_unique<platform::DynamicLibrary>();
        if (!loaded->Load(path)) {
          LogWrite(kLogError, "The library " + path + " of class " + GuidToString(clsid) +
                                     " cannot be loaded: " + loaded->LastError());
          // The lookup above has already inserted an empty pointer, and FreeUnusedLibraries
          // dereferences entries without a null check.
          Libraries().erase(path);
          return CO_E_DLLNOTFOUND;
        }
        library = std::move(loaded);
      }
      getClassObject = library->Function<DllGetClassObjectFunction>("DllGetClassObject");
    }
    if (getClassObject == nullptr) return CO_E_ERRORINDLL;
    // Called after the lock is released, since DllGetClassObject may itself call CoGetClassObject
    // and the mutex is not recursive.
    return getClassObject(&clsid, &iid, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, out);
}

int FreeUnusedLibraries() {
  std::scoped_lock lock(g_librariesMutex);
  int freed = 0;
  for (auto it = Libraries().begin(); it != Libraries().end();) {
    // Runs with the lock held, so DllCanUnloadNow must not call back into CoGetClassObject. A
    // library that does not export it stays loaded.
    auto canUnload = it->second->Function<DllCanUnloadNowFunction>("DllCanUnloadNow");
    if (canUnload != nullptr && canUnload() == S_OK) {
      it = Libraries().erase(it);
      ++freed;
    } else {
      ++it;
    }
  }
  return freed;
}
