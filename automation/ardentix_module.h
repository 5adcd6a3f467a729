// automation/ardentix_module.h - the module Ardentix: its class table, its
// class factories and its registration, behind the library's four exports
// (automation/ardentix_exports.cpp).
// Contract: only PelmoraSession, Pelmora and Logging are created through a
// class factory; registration writes the eight classes' keys and the type
// library into the classes section of the settings file in one change, and
// unregistration removes exactly those keys. Nothing here throws.
#pragma once
#include <string>

#include "automation/com_base.h"

// DllGetClassObject: the class factory of a creatable class.
HRESULT ArdentixGetClassObject(const CLSID& clsid, const IID& iid, void** out);
// DllCanUnloadNow: S_OK when no object and no lock of the module is alive.
HRESULT ArdentixCanUnloadNow();
// DllRegisterServer / DllUnregisterServer for the library at modulePath.
HRESULT ArdentixRegisterServer(const std::string& modulePath);
HRESULT ArdentixUnregisterServer();
// The REGEDIT4 text that registration applies, with the module's path.
std::string ArdentixRegistrationText(const std::string& modulePath);
