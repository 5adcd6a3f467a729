// automation/ardentix_objects.h - how Ardentix's objects are made and what
// they share: the store they work on, the settings they read, and the
// factories of the handed-out objects.
// Contract: the store folder is read once per process (General\SpoolDir);
// a store is shared by every object made from it and given back to the
// store library when the last of them goes. Nothing here throws except
// std::bad_alloc.
#pragma once
#include <memory>
#include <string>

#include "automation/ardentix_interfaces.h"
#include "automation/com_base.h"

class CMessageStore;
class CMessageDomain;
class CMessageBox;

using StoreRef = std::shared_ptr<CMessageStore>;

// A store over the store folder; null when none can be made.
StoreRef OpenArdentixStore();

// Writes a text setting (with its terminating zero); false when not written.
bool WriteSettingText(const char* section, const char* valueName, const std::string& text);

// The objects handed out. Each takes the store object it is given (the
// domain or box, released through the store when the object goes) and keeps
// the store alive. S_OK with one reference in *out.
HRESULT CreateVaultryObject(StoreRef store, IVaultry** out);
HRESULT CreateDomainObject(StoreRef store, CMessageDomain* domain, IDomain** out);
HRESULT CreateBoxObject(StoreRef store, CMessageBox* box, IBox** out);

// The creatable classes' objects.
HRESULT CreatePelmoraSessionObject(const IID& iid, void** out);
HRESULT CreatePelmoraObject(const IID& iid, void** out);
HRESULT CreateLoggingObject(const IID& iid, void** out);
