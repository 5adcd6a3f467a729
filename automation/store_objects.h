// automation/store_objects.h - what the store, domain and box objects share
// inside the library: the handles clients see (_HDOMAIN, _HBOX), the text
// normalisation of names, and the collections with their enumerator.
// Contract: a handle names a live domain or box object of this process;
// one that names nothing (or a handle of the other kind) finds nothing, so
// a number from a client is never used as a pointer. Handles are never
// reused in a process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "automation/ardentix_interfaces.h"

class CMessageFolder;
class CMessageDomain;
class CMessageBox;

// Registers the store object of a domain or box object for its life.
int32_t RegisterStoreHandle(CMessageFolder* object);
void UnregisterStoreHandle(int32_t handle);
// The registered domain or box of the handle, or null.
CMessageDomain* DomainOfHandle(int32_t handle);
CMessageBox* BoxOfHandle(int32_t handle);
// The store object behind a client's domain or box object, or null.
CMessageDomain* DomainOf(IDomain* domain);
CMessageBox* BoxOf(IBox* box);

// Blanks collapsed, both ends stripped (0xA0 is text); "" when nothing is
// left, which setters refuse.
std::string NormalisedName(const std::string& text);

// A snapshot collection of objects (IDomains or IBoxes) for iteration.
HRESULT CreateDomainsCollection(std::vector<CVariant> items, IDomains** out);
HRESULT CreateBoxesCollection(std::vector<CVariant> items, IBoxes** out);
