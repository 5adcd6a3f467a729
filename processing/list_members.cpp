// processing/list_members.cpp - one member in or out of a list's store.
#include "processing/list_members.h"

#include "store/address.h"
#include "store/box_kinds.h"
#include "store/message_store.h"
#include "store/ml_members.h"
#include "store/store_hold.h"

int ListAddMember(CMessageStore& store, CListMessageBox& list, const CAddress& address) {
  try {
    StoreHold<CMLMembers> members(&store, list.GetMemberProvider());
    if (!members) return 0;
    const std::string text = address.GetInternetEmailAddress();
    // Decision: a member who is listed already keeps the digest, format
    // and vacation settings chosen before; only a new one gets the defaults.
    if (members->Find(text) != nullptr) return 1;
    CMLMember member;
    member.SetAddress(address);
    return members->Update(member) != 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int ListRemoveMember(CMessageStore& store, CListMessageBox& list, const CAddress& address) {
  try {
    StoreHold<CMLMembers> members(&store, list.GetMemberProvider());
    if (!members) return 0;
    return members->Delete(address.GetInternetEmailAddress(), 0);
  } catch (...) {
    return 0;
  }
}
