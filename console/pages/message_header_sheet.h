// console/pages/message_header_sheet.h - the sheet that shows a message's
// header for the message view: one page with the header text, which the
// creator fills before the sheet runs.
// Contract: user-interface thread only.
#pragma once
#include <string>

#include "console/property_sheet.h"

namespace console {

class CMessageHeaderPage : public CPropertyPageModel {
 public:
  enum : int { kFieldHeaderText = 1 };
  CMessageHeaderPage();
  std::string m_text;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

class CMessagePropertySheet : public CPropertySheetModel {
 public:
  explicit CMessagePropertySheet(unsigned captionId);
  CMessageHeaderPage headerPage;
};

}  // namespace console
