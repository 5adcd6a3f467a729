// store/box_factory.cpp - the object of the right kind for a box type, and
// new boxes with a fresh id.
#include <memory>

#include "store/box_kinds.h"
#include "store/box_types.h"
#include "store/message_folder.h"
#include "store/storage_provider.h"

CMessageBox* CMessageFolder::MakeTypedMessageBox(unsigned type) {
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
  box->SetType(type);
  return box.release();
}

CMessageBox* CMessageFolder::NewBox(unsigned type) {
  const double id = m_provider->GetNextObjectID();
  if (id == 0) return nullptr;
  CMessageBox* box = MakeTypedMessageBox(type);
  box->SetID(id);
  return box;
}
