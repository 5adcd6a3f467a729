// processing/list_members.h - adding and removing one member of a mailing
// list by address, as the list shortcuts, the information servers' list
// action and the list robots do it.
// Contract: each call opens the list's member store and releases it before
// it returns; the store is the caller's. Nothing throws.
#pragma once
#include <string>

class CAddress;
class CListMessageBox;
class CMessageStore;

// Adds the address as a member with the default settings; a member already
// listed keeps the settings it has. 1 when the address is a member
// afterwards, 0 when the member store cannot be opened or written.
int ListAddMember(CMessageStore& store, CListMessageBox& list, const CAddress& address);
// Deletes the member by address; the member store's result (0 also when it
// cannot be opened).
int ListRemoveMember(CMessageStore& store, CListMessageBox& list, const CAddress& address);
