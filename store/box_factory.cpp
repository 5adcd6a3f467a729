// store/box_factory.cpp - the object of the right kind for a box type, and
// new boxes with a fresh id.
#include <memory>

#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_folder.h"
#include "store/storage_provider.h"
#include "store/store_log.h"

// Picks the class for a box type and gives new boxes their id. NewBox asks the provider for the id
// first, then builds through MakeTypedMessageBox. Both log whatever is thrown and return null.
CMessageBox* CMessageFolder::MakeTypedMessageBox(unsigned type) try {
  std::unique_ptr<CMessageBox> box;
  switch (type) {
    case kBoxTypeUser:
      box.reset(new CUserMessageBox(m_provider));
      break;
    case kBoxTypeInfoServer:
      box.reset(new CInfoServerMessageBox(m_provider));
      break;
    case kBoxTypeList:
      box.reset(new CListMessageBox(m_provider));
      break;
    case kBoxTypeGroup:
      box.reset(new CGroupMessageBox(m_provider));
      break;
    case kBoxTypeRobot:
      box.reset(new CRobotMessageBox(m_provider));
      break;
    case kBoxTypeAlias:
      box.reset(new CAliasMessageBox(m_provider));
      break;
    case kBoxTypeListShortcut:
      box.reset(new CListShortCutMessageBox(m_provider));
      break;
    case kBoxTypeForward:
      box.reset(new CForwardMessageBox(m_provider));
      break;
    case kBoxTypeRelay:
    case kBoxTypeSmartHost:
      box.reset(new CRelayMessageBox(m_provider));
      break;
    default:
      box = std::make_unique<CMessageBox>(m_provider);
      break;
  }
  // Relay and smart host share a class, and types without a case get the plain one, so only the
  // stored type tells such boxes apart.
  box->SetType(type);
  // Until here the unique_ptr frees the box if something throws; now the caller owns it.
  return box.release();
} catch (...) {
  StoreLogCaught("CMessageFolder::MakeTypedMessageBox");
  return nullptr;
}

CMessageBox* CMessageFolder::NewBox(unsigned type) try {
  const double id = m_provider->GetNextObjectID();
  // An id of 0 means none was given out.
  if (id == 0) return nullptr;
  CMessageBox* box = MakeTypedMessageBox(type);
  box->SetID(id);
  return box;
} catch (...) {
  StoreLogCaught("CMessageFolder::NewBox");
  return nullptr;
}
