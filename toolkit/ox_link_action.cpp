// toolkit/ox_link_action.cpp - running a link action.
#include "toolkit/ox_link_action.h"

#include "platform/string_resources.h"
#include "toolkit/shell.h"
#include "toolkit/toolkit_resources.h"

namespace toolkit {

// Execute uses this assignment to put the record back after a run, so a field added to the class
// has to be copied here as well. The defaulted copy constructor would pick it up by itself, and
// the restore would then quietly miss it.
COXLinkAction& COXLinkAction::operator=(const COXLinkAction& other) {
  if (this == &other) return *this;
  m_type = other.m_type;
  m_file = other.m_file;
  m_parameters = other.m_parameters;
  m_directory = other.m_directory;
  m_showCommand = other.m_showCommand;
  m_message = other.m_message;
  m_targetWindow = other.m_targetWindow;
  m_error = other.m_error;
  m_instance = other.m_instance;
  return *this;
}

// Works on the record in place and undoes its changes at the end. The switch either settles the
// result or picks a verb for the shell; afterwards the saved copy goes back and just the error and
// the instance are carried over. The two early returns skip the restore and leave m_instance at 0.
bool COXLinkAction::Execute(bool reportErrors) {
  COXLinkAction saved = *this;
  m_instance = 0;
  bool ok = false;
  bool decided = false;
  std::string verb;
  switch (m_type) {
    case kNone:
      m_error = kNoError;
      return true;
    case kMessage: {
      // The action record travels by address, as the window system's
      // message parameter does.
      intptr_t param = reinterpret_cast<intptr_t>(this);
      // A sent message counts as accepted when the window answers non-zero. A broadcast is only
      // posted, so its success says nothing about the receivers, and the record must stay alive at
      // this address until they have handled it.
      bool answered = m_targetWindow == kBroadcast
                          ? platform::PostMessageToAllWindows(m_message, 0, param)
                          : platform::SendMessage(m_targetWindow, m_message, 0, param) != 0;
      if (answered) {
        m_error = kNoError;
        return true;
      }
      m_error = kMessageRefused;
      decided = true;
      break;
    }
    case kOpen:
    case kSecondVerb:
    case kThirdVerb:
      // The verb strings must keep consecutive ids in the order of the enum: kThirdVerb (4) less
      // kOpen (2) loads kIdsVerbOpen + 2.
      verb = platform::LoadStringResource(kIdsVerbOpen + unsigned(m_type - kOpen));
      break;
    case kFormatted:
      verb = platform::LoadStringResource(kIdsVerbOpen);
      // Overwrites the field for this call alone; the restore below brings the plain target back.
      m_file = platform::FormatStringResource(kIdsFormattedTarget, {m_file});
      break;
    default:
      m_error = kBadType;
      decided = true;
      break;
  }
  if (!decided) {
    int result = Desktop().ShellExecute(verb, m_file, m_parameters, m_directory, m_showCommand);
    // The shell reports success with a value above 32, so 32 itself is still an error code.
    if (result <= 32) {
      m_error = result;
    } else {
      m_instance = result;
      ok = true;
    }
  }
  // Both results are taken out first because the assignment overwrites m_error and m_instance too.
  int error = m_error;
  intptr_t instance = m_instance;
  *this = saved;
  m_error = ok ? kNoError : error;
  m_instance = instance;
  if (!ok && reportErrors) ReportError();
  return ok;
}

std::string COXLinkAction::ErrorText() const {
  struct Entry {
    int error;
    unsigned id;
  };
  // Zero is a real shell failure here, which is why "no error" is -1. A code without an entry,
  // such as 12, ends in the generic text.
  static constexpr Entry kTexts[] = {
      {kBadType, kIdsLinkErrorBadType},
      {0, kIdsLinkErrorOutOfMemory},
      {2, kIdsLinkErrorFileNotFound},
      {3, kIdsLinkErrorPathNotFound},
      {5, kIdsLinkErrorAccessDenied},
      {8, kIdsLinkErrorNoMemory},
      {11, kIdsLinkErrorBadFormat},
      {26, kIdsLinkErrorShare},
      {27, kIdsLinkErrorAssociationIncomplete},
      {28, kIdsLinkErrorDdeTimeout},
      {29, kIdsLinkErrorDdeFailed},
      {30, kIdsLinkErrorDdeBusy},
      {31, kIdsLinkErrorNoAssociation},
      {32, kIdsLinkErrorDllNotFound},
  };
  if (m_error == kMessageRefused) {
    // The type names also follow the enum order, so a refused kMessage (1) loads the first id plus
    // 1.
    std::string typeName = platform::LoadStringResource(kIdsActionTypeNameFirst + unsigned(m_type));
    return platform::FormatStringResource(kIdsLinkErrorMessageRefused, {typeName});
  }
  for (const Entry& entry : kTexts)
    if (entry.error == m_error) return platform::LoadStringResource(entry.id);
  return platform::LoadStringResource(kIdsLinkErrorGeneric);
}

void COXLinkAction::ReportError() {
  if (m_error == kNoError) return;
  Desktop().MessageBeep(kMbOk);
  Desktop().MessageBox(ErrorText(), kMbIconHand);
}

}  // namespace toolkit
