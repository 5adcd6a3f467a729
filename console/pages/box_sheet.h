// console/pages/box_sheet.h - what every box property sheet shares: the
// sheet that owns the edited box, the page that edits it, the general
// (first) page with the domain, box name and comment, and the auto-reply
// and signature pages that several sheets embed.
// Contract: user-interface thread only. A sheet owns its store object and
// the box it edits (given back through that store when the sheet goes); a
// sheet opened without a box gets one from its general page's apply, and
// the pages after it in the same apply find it there. A page that stores
// nothing never reports success: a refused add or replace shows its
// message and keeps the sheet open on that page. Nothing throws.
#pragma once
#include <functional>
#include <string>

#include "console/console_context.h"
#include "console/property_sheet.h"
#include "console/store_controls.h"
#include "store/store_hold.h"

class CMessageBox;
class CMessageDomain;

namespace console {

class CBoxSheet : public CPropertySheetModel {
 public:
  CBoxSheet(unsigned captionId, unsigned kind) : CPropertySheetModel(captionId), m_kind(kind) {}
  // The box is released before the store object it came from.
  ~CBoxSheet() override;

  // The kind of box the sheet creates.
  unsigned Kind() const { return m_kind; }
  // The sheet's own store object, opened through the context on first use;
  // null when it cannot be opened.
  CMessageStore* Store();
  // Opens the box with the id in the sheet's store (a context must be set);
  // false when the store has no such box.
  bool OpenBox(double id);
  // Takes the box (an object of Store()) over; the previous one is given
  // back. Null clears.
  int SetBox(CMessageBox* box);
  CMessageBox* Box() const { return m_box.get(); }
  // The id of the box the sheet made (0: none was made).
  double CreatedBoxId() const { return m_createdId; }
  void NoteCreated(double id) { m_createdId = id; }

  // The domain preselected for a new box.
  int SetDefaultDomain(const std::string& name) {
    m_defaultDomain = name;
    return 1;
  }
  const std::string& DefaultDomain() const { return m_defaultDomain; }

  // The Help of the pages that have it: the box sheets' section of the
  // console's README.
  std::string HelpLocation() const override { return ConsoleHelpSection("the-box-property-sheets"); }

 private:
  unsigned m_kind;
  StorePtr m_store;
  StoreHold<CMessageBox> m_box;
  std::string m_defaultDomain;
  double m_createdId = 0;
};

// A page of a box sheet.
class CBoxPage : public CPropertyPageModel {
 public:
  using CPropertyPageModel::CPropertyPageModel;
  CBoxSheet* BoxSheet() const;
  CMessageBox* Box() const;
  CMessageStore* Store() const;

 protected:
  // The box's domain (null when the box or its domain is gone).
  StoreHold<CMessageDomain> BoxDomain() const;
  // Writes the box back (through its domain); a refusal shows the message
  // (text given, else string 915) and answers false so the sheet stays.
  bool ReplaceBoxOrStay(const std::string& refusal = std::string());
  // Shows a string resource as an exclamation.
  void Warn(unsigned stringId);
};

// The general page: domain list, box name and comment, and the add or
// replace of the box.
class CGeneralBoxPage : public CBoxPage {
 public:
  enum : int { kFieldDomain = 1, kFieldBoxName = 2, kFieldComment = 3 };
  CGeneralBoxPage(unsigned templateId, unsigned captionId);

  bool OnInitDialog() override;
  std::string m_boxName;
  std::string m_comment;
  CDomainCombo m_domains{nullptr};

 protected:
  // Loads name and comment (with a box), fills and selects the domain list.
  void LoadIdentity();
  // The identity's exchange: domain choice, box name (checked, message
  // m_nameMessage), comment.
  void ExchangeIdentity(CConsoleExchange& dx);
  // The selected domain, by the entry's id or its text.
  StoreHold<CMessageDomain> SelectedDomain(bool byName);
  // Makes a new box of the sheet's kind or takes the sheet's box, lets
  // `fill` set the kind's fields after the name and comment, then adds the
  // new box to the domain or writes the old one back. false (the sheet
  // stays) when there is no domain, the store gives no box, `fill` refuses,
  // or the store refuses the add (message 501 or `addRefusal`) or the
  // replace (message 915 or `replaceRefusal`).
  bool ApplyBox(bool domainByName, const std::function<bool(CMessageBox&, bool isNew)>& fill,
                const std::string& addRefusal = std::string(), const std::string& replaceRefusal = std::string());
  int32_t m_domainIndex = -1;
  bool m_domainEditable = true;
  bool m_nameEditable = true;
  unsigned m_nameMessage;  // the box name's refusal (522 unless a page says)
};

// The mailing lists of the store in a page's drop-down list: fills the
// combo with every list box, selects the one with the id and shows them in
// the field. The id of the chosen list, 0 when none is chosen.
void ShowListChoice(CDialogModel& page, int field, CMailboxCombo& lists, double listId);
double ChosenListId(CDialogModel& page, int field, CMailboxCombo& lists);

// The auto-reply: on or off, a subject (at most 80 characters) and a body,
// stored as one template: subject, CR LF, body.
class CAutoRepyPage : public CBoxPage {
 public:
  enum : int { kFieldEnabled = 1, kFieldSubject = 2, kFieldBody = 3 };
  CAutoRepyPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  int32_t m_enabled = 0;
  std::string m_subject;
  std::string m_body;

 protected:
  void DoDataExchange(CConsoleExchange& dx) override;
};

// The signature: its status by three radio buttons (none, and the two ways
// of adding it) and its text, stored with LF line ends.
class CAutoSigPage : public CBoxPage {
 public:
  enum : int { kFieldNone = 1, kFieldSecond = 2, kFieldThird = 3, kFieldText = 4 };
  CAutoSigPage();
  bool OnInitDialog() override;
  bool OnApply() override;
  void OnFieldChanged(int id) override;
  // The three radio flags: first = no signature (0), second = status 2,
  // third = status 1.
  int32_t m_flags[3] = {1, 0, 0};
  std::string m_text;
};

// The password typed twice, trimmed at the right; an over-long one is
// refused by the store, and then the page stays with a message.
bool SetBoxPasswordOrWarn(CBoxPage& page, CMessageBox& box, const std::string& password);

}  // namespace console
