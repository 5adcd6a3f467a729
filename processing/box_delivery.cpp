// processing/box_delivery.cpp - the folder of a box that takes its mail.
#include "processing/box_delivery.h"

#include <string>

#include "store/message_box.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

// Both functions look this folder up by name on every call, hold it only while the store call
// runs, and hand that call's result straight back.
const std::string kInboxFolder = "Inbox";

}  // namespace

int MoveEnvelopeIntoBox(CMessageStore& store, CMessageFolder& from, CMessageEnvelope& envelope, CMessageBox& box) {
  StoreHold<CMessageFolder> inbox(&store, box.FindFolder(kInboxFolder));
  return from.MoveEnvelope(&envelope, inbox ? inbox.get() : &box);
}

int CopyEnvelopeIntoBox(CMessageStore& store, CMessageEnvelope& envelope, CMessageBox& box) {
  StoreHold<CMessageFolder> inbox(&store, box.FindFolder(kInboxFolder));
  // The fallback compiles because a box is itself a CMessageFolder, so one reference can name
  // either.
  CMessageFolder& target = inbox ? *inbox : box;
  return target.CopyEnvelope(&envelope, nullptr);
}
