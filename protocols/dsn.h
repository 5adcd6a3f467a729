// protocols/dsn.h - delivery status notifications: one multipart/report
// message per call, built from a template and a list of recipient
// statuses, that returns a message (or only reports on it) to its sender,
// to a given address or to the postmaster.
// Contract: CreateDsnFile / WriteDsnReport build the notification, add it
// to the store and put one in-box envelope of type kEnvelopeTypeDsn for
// its addressee. The template's variables are expanded by the notice
// composer, which the program installs with SetDsnComposer at start-up (it
// stands above this layer); without it no notification is made and the
// call fails. No notification answers a
// message whose envelope sender is null ("<>"). Nothing throws; failures
// are logged here. Any thread; the store object is the caller's.
#pragma once
#include <functional>
#include <list>
#include <string>

#include "store/address.h"
#include "store/envelope_codes.h"

class CMessage;
class CMessageStore;

// Actions of a recipient.
inline constexpr int kDsnActionFailed = 0;
inline constexpr int kDsnActionDelayed = 1;
inline constexpr int kDsnActionDelivered = 2;
inline constexpr int kDsnActionRelayed = 3;
inline constexpr int kDsnActionExpanded = 4;

// The template of returned mail, in the program folder.
inline constexpr const char* kFatalReturnTemplate = "fatalrtn.tpl";

// One recipient's status.
class CDsnRecipient {
 public:
  CDsnRecipient() = default;
  CDsnRecipient(const CDsnRecipient&) = default;
  CDsnRecipient& operator=(const CDsnRecipient& other);
  // The status as three numbers, e.g. 5.3.0.
  void SetStatus(int statusClass, int subject, int detail);

  CAddress m_address;
  double m_messageId = 0;
  std::string m_text;        // the command or explanation, for the readable part
  std::string m_diagnostic;  // the remote reply or an explanation (Diagnostic-Code)
  int m_action = kDsnActionFailed;
  int m_statusClass = 5;
  int m_statusSubject = 0;
  int m_statusDetail = 0;
  std::string m_remoteMta;  // Remote-MTA; empty: none
};
// Appended at the tail, reported in list order.
using CDsnRecipientList = std::list<CDsnRecipient>;

// What the notification needs of the notice composer (processing/): the
// template text (CR LF lines) expanded in place for the message (may be
// null), the sender, the reported recipients and the reason text, the
// recipient-list variables included.
struct DsnComposer {
  std::function<void(std::string& text, CMessage* message, const CAddress& sender, const CAddressArray& recipients,
                     const std::string& reason)>
      expandTemplate;
};
// Installs (or, with an empty composer, removes) the composer for the
// whole process. Any thread.
void SetDsnComposer(DsnComposer composer);
// true while a composer with its template step is installed.
bool HasDsnComposer();

// The machine-readable part (RFC 3464): the per-message field and one
// block per recipient, each preceded by an empty line. Lines end in CR LF.
std::string BuildDeliveryStatusText(const std::string& reportingMta, const CDsnRecipientList& recipients,
                                    const std::string& attemptDate);

// Reads the template file (the built-in text of its name when the file
// cannot be read; see notice_templates.h) and hands it to WriteDsnReport.
int CreateDsnFile(const std::string& templatePath, const CDsnRecipientList& recipients, CMessageStore* store,
                  CMessage* message, const char* leadText, const CAddress* explicitAddress);
// Builds, stores and queues the notification. 0 when no composer is
// installed, the message cannot be created, a part cannot be added or the
// message cannot be stored or queued; 1 otherwise, also when nothing was
// to be sent (an empty expansion, a null sender).
int WriteDsnReport(const std::string& templateText, const CDsnRecipientList& recipients, CMessageStore* store,
                   CMessage* message, const char* leadText, const CAddress* explicitAddress);
