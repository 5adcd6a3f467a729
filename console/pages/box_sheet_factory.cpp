// console/pages/box_sheet_factory.cpp - the sheet of each box kind.
#include "console/pages/box_sheet_factory.h"

#include "console/console_resources.h"
#include "console/pages/group_sheet.h"
#include "console/pages/info_server_sheet.h"
#include "console/pages/list_sheet.h"
#include "console/pages/relay_sheet.h"
#include "console/pages/robot_sheet.h"
#include "console/pages/shortcut_sheet.h"
#include "console/pages/smart_host_sheet.h"
#include "console/pages/user_sheets.h"
#include "store/box_types.h"
#include "store/message_box.h"
#include "store/message_store.h"

namespace console {

// Turns a box kind into the property sheet that edits it, and runs such a sheet over a stored box
// or hands one out for a new box. RunBoxProperties and MakeNewBoxSheet both go through this one
// switch, so a kind without a case here can be neither opened nor created. The sheet comes back
// bare: its context must be set before OpenBox, which needs it, and only then can the sheet run.
std::unique_ptr<CBoxSheet> MakeBoxSheet(unsigned kind) {
  switch (kind) {
    case kBoxTypeUser:
      return std::make_unique<CUserMBPropertySheet>();
    case kBoxTypePostmaster: {
      auto sheet = std::make_unique<CUserMBPropertySheet>();
      // On the user sheet this one flag locks both domain and name; the alias sheet below takes
      // two calls for the same.
      sheet->SetFlag(false);
      return sheet;
    }
    case kBoxTypeAlias:
      return std::make_unique<CAliasPropertySheet>();
    case kBoxTypeMailDaemon: {
      auto sheet = std::make_unique<CAliasPropertySheet>();
      sheet->SetFlag(false);
      sheet->SetNameFlag(false);
      return sheet;
    }
    case kBoxTypeForward:
      return std::make_unique<CFwdPropertySheet>();
    case kBoxTypeGroup:
      return std::make_unique<CGroupPropertySheet>();
    case kBoxTypeRelay:
      return std::make_unique<CRelayPropertySheet>();
    case kBoxTypeList:
      return std::make_unique<CMailingListPropertySheet>();
    case kBoxTypeRobot:
      return std::make_unique<CRobotPropertySheet>();
    case kBoxTypeInfoServer:
      return std::make_unique<CAutoresponderPropertySheet>();
    case kBoxTypeListShortcut:
      return std::make_unique<CMLShortcutSheet>();
    case kBoxTypeSmartHost:
      return std::make_unique<CSmartHostPropertySheet>();
    default:
      return nullptr;
  }
}

int RunBoxProperties(CConsoleContext& context, double boxId) {
  unsigned kind = 0;
  {
    // This store and box serve only to learn the kind. The box is declared after the store, so it
    // is released first; the sheet then opens its own store object.
    StorePtr store = context.OpenStore();
    if (!store) return kIdCancel;
    StoreHold<CMessageBox> box(store.get(), store->FindBox(boxId));
    if (!box) return kIdCancel;
    kind = box->GetType();
  }
  std::unique_ptr<CBoxSheet> sheet = MakeBoxSheet(kind);
  if (!sheet) return kIdCancel;
  sheet->SetContext(&context);
  // The box can vanish between the two lookups, so this second one is checked too.
  if (!sheet->OpenBox(boxId)) return kIdCancel;
  return context.DoModal(*sheet);
}

std::unique_ptr<CBoxSheet> MakeNewBoxSheet(unsigned kind, const std::string& defaultDomain) {
  if (kind < 100) return nullptr;  // system boxes are made with their domain
  std::unique_ptr<CBoxSheet> sheet = MakeBoxSheet(kind);
  if (sheet) sheet->SetDefaultDomain(defaultDomain);
  return sheet;
}

}  // namespace console
