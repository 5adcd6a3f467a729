// automation/class_registry.h - creating objects as a client does: a class
// named by program id or class id is looked up in the classes section of
// the settings file (HKEY_CLASSES_ROOT), its library is loaded and its
// class factory asked for the object.
// Contract: libraries stay loaded until FreeUnusedLibraries finds that they
// can unload (DllCanUnloadNow). Callable from any thread; nothing throws.
#pragma once
#include <string>

#include "automation/com_base.h"

// The class id of a program id: the key's "CLSID" default value, else the
// class id of the program id its "CurVer" names. CO_E_CLASSSTRING when
// neither is there.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* out);
// A class id in braces, or a program id.
HRESULT CLSIDFromName(const std::string& name, CLSID* out);

// The class factory (or another interface of the class object) of the class
// from the library its "InprocServer32" key names. REGDB_E_CLASSNOTREG when
// the class is not registered, CO_E_DLLNOTFOUND when the library cannot be
// loaded, CO_E_ERRORINDLL when it exports no DllGetClassObject; otherwise
// the library's own answer.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out);
// A new object of the class through its class factory.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out);
// Unloads every loaded library whose DllCanUnloadNow says S_OK; the number
// unloaded.
int FreeUnusedLibraries();
// The library a class is served from ("" when not registered).
std::string InprocServerPath(const CLSID& clsid);
