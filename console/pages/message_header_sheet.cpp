// console/pages/message_header_sheet.cpp - the message header sheet.
#include "console/pages/message_header_sheet.h"

#include "console/console_resources.h"

namespace console {

CMessageHeaderPage::CMessageHeaderPage() : CPropertyPageModel(kDlgMessageHeader, kCapMessageHeader) {
  // Room for a whole header of the usual size (a longer one scrolls).
  AddField(FieldDesc{.id = kFieldHeaderText, .kind = FieldKind::kMultiLine, .columns = 80, .lines = 16});
}

void CMessageHeaderPage::DoDataExchange(CConsoleExchange& dx) { DDX_Text(dx, kFieldHeaderText, m_text); }

CMessagePropertySheet::CMessagePropertySheet(unsigned captionId) : CPropertySheetModel(captionId) {
  AddPage(headerPage);
}

}  // namespace console
