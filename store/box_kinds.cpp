// store/box_kinds.cpp - what the box operations need of the kinds: the user
// box's folder and the alias box's destination.
#include "store/box_kinds.h"

#include <cstring>

#include "store/storage_provider.h"

CUserMessageBox::~CUserMessageBox() = default;

int CUserMessageBox::RemoveFiles() {
  const int rc = RemoveFolderTree(GetProvider()->MakeStoreFilePath(GetBoxIDAsStr()));
  return rc == 0 ? 0 : 1;  // a box folder that was never made is no failure
}

int CUserMessageBox::SaveFiles() {
  MakeBoxDirPath();
  return 1;
}

CAliasMessageBox::~CAliasMessageBox() = default;

double CAliasMessageBox::GetDestinationBoxID() const {
  double id = 0;
  std::memcpy(&id, GetData() + kAliasDestinationOffset, sizeof id);
  return id;
}

void CAliasMessageBox::SetDestinationBoxID(double id) {
  std::memcpy(GetData() + kAliasDestinationOffset, &id, sizeof id);
}

CInfoServerMessageBox::~CInfoServerMessageBox() = default;
CListMessageBox::~CListMessageBox() = default;
CGroupMessageBox::~CGroupMessageBox() = default;
CRobotMessageBox::~CRobotMessageBox() = default;
CListShortCutMessageBox::~CListShortCutMessageBox() = default;
CForwardMessageBox::~CForwardMessageBox() = default;
CRelayMessageBox::~CRelayMessageBox() = default;
