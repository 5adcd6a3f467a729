// processing/notice_hooks.cpp - the disk watchdog's and the flood
// detector's notices, sent through the composer.
#include "processing/notice_hooks.h"

#include <string>

#include "core/disk_watchdog.h"
#include "core/server_addresses.h"
#include "core/server_log.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "processing/message_text_reader.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "protocols/dos_detector.h"
#include "protocols/notice_templates.h"
#include "store/address.h"

namespace {

// Connects two lower-layer events, low disk space and a detected flood, to the message composer.
// Registration installs one callback for each; when called, it works out template, sender,
// recipient and text, and SendNotice opens a store and hands the notice over for queuing. Both
// callbacks answer true or false for queued or not, and log a failure to open the store or an
// exception.
constexpr unsigned kIdsDiskLowNotice = 152;

CAddress ToAddress(const CServerAddress& server) {
  CAddress address;
  address.SetAddress(server.m_box.c_str(), server.m_domain.c_str(), server.m_displayName.c_str());
  return address;
}

// One template notice in a store of its own; true when it was queued.
bool SendNotice(const ComposerStoreOpener& openStore, const std::string& templatePath, const CAddress& sender,
                const CAddress& recipient, const std::string& text) {
  // An empty opener is treated like one that returns null: logged, then false. The store is held
  // here and released when the notice is done.
  std::unique_ptr<IComposerStore> store = openStore ? openStore() : nullptr;
  if (!store) {
    LogWrite(kLogError, "Notice from " + templatePath + " not sent: the message store cannot be opened");
    return false;
  }
  std::string templateText;
  ReadNoticeTemplateFile(templatePath, templateText);
  CMessageTextReader reader(templateText);
  CAddressArray recipients;
  recipients.Add(recipient);
  return SendTemplateMessage(*store, sender, recipients, reader, nullptr, nullptr, text.c_str(), true,
                             kEnvelopeTypeServerNotice) != 0;
}

}  // namespace

int RegisterSystemMessageHooks(ComposerStoreOpener openStore) {
  // Both lambdas capture the opener by copy, because they run long after this call has returned.
  DiskWatchdogSetWarningSender(
      [openStore](const std::string& volume, uint64_t thresholdKb, uint64_t freeKb) {
        // Nothing may be thrown into the watchdog's thread, so an exception is logged and reported
        // as a notice not sent.
        try {
          std::string templatePath;
          GetProgramPath(templatePath, "disklow.tpl");
          const std::string text = platform::FormatStringResource(kIdsDiskLowNotice, {volume, thresholdKb, freeKb});
          return SendNotice(openStore, templatePath, ToAddress(GetMailDaemonCAddress()),
                            ToAddress(GetPostmasterCAddress()), text);
        } catch (...) {
          LogWrite(kLogError, "The low disk space notice failed on an internal error");
          return false;
        }
      });
  GetDoSDetector().SetNoticeSender([openStore](const DoSNotice& notice) {
    try {
      CAddress sender;
      CAddress recipient;
      // The detector supplies addresses as text, whereas the disk notice converts the server's own
      // address records with ToAddress.
      sender.SetInternetEmailAddress(notice.sender, 0);
      recipient.SetInternetEmailAddress(notice.recipient, 0);
      return SendNotice(openStore, notice.templateFile, sender, recipient, notice.text);
    } catch (...) {
      LogWrite(kLogError, "The flood notice failed on an internal error");
      return false;
    }
  });
  return 1;
}

int RegisterSystemMessageHooks() { return RegisterSystemMessageHooks(OpenServerComposerStore); }

// Empty functions take the place of both callbacks, so later events no longer reach the composer.
void UnregisterSystemMessageHooks() {
  DiskWatchdogSetWarningSender({});
  GetDoSDetector().SetNoticeSender({});
}
