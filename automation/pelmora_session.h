// automation/pelmora_session.h - the login rule of the session object
// PelmoraSession: which level an address (or domain name, or the word
// Administrator) and a password give on a store.
// Contract: the store is only read; every store object found is released
// before the function returns. An empty stored password never authorizes.
#pragma once
#include <string>

#include "automation/ardentix_interfaces.h"

class CMessageStore;

AuthorizationEnum AuthorizeAccount(CMessageStore& store, const std::string& address, const std::string& password);
// The level a box type gives its owner (AuthUnknown for the system types).
AuthorizationEnum LevelOfBoxType(unsigned type);
