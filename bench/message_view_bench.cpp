// bench/message_view_bench.cpp - the console's message list on a big box:
// the time to list a box of MESSAGES messages, then to delete CHANGED of
// them, move CHANGED more to another box, and delete all that are left,
// each as the administrator does it in the list (rows selected, the
// command confirmed). bench/big_box_bench.py runs it beside the POP3
// figures of the same box sizes.
// Usage: message_view_bench MESSAGES [CHANGED [FOLDER]]; the store and its
// settings are made in a new folder under FOLDER (default: the system's
// temporary folder) and removed at the end. The box is filled without
// syncs (the fill is not what is measured); the commands sync as always.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/server_control.h"
#include "console/shell/message_dialogs.h"
#include "console/shell/message_view.h"
#include "console/shell/status_view.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "store/box_types.h"
#include "store/message.h"
#include "store/message_box.h"
#include "store/message_domain.h"
#include "store/message_envelope.h"
#include "store/message_store.h"
#include "store/store_hold.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Says yes to every question and chooses the target folder for a move.
class BenchUi : public console::IConsoleUi {
 public:
  double target = 0;
  int MessageBox(const std::string&, unsigned) override { return console::kIdYes; }
  int RunModal(console::CDialogModel& dialog) override {
    if (auto* move = dynamic_cast<console::CMoveFolderDlg*>(&dialog)) move->m_folderId = target;
    return console::kIdOk;
  }
  int RunSheet(console::CPropertySheetModel&) override { return console::kIdOk; }
  void ShowModeless(console::CDialogModel&) override {}
  bool ChooseFolder(const std::string&, std::string&) override { return false; }
  bool ChooseFile(bool, const std::string&, std::string&) override { return false; }
};

// A user box of the domain with its "Inbox"; the box's id and the folder's.
bool AddUserBox(CMessageStore* store, CMessageDomain* domain, const std::string& name, double& inboxId) {
  StoreHold<CMessageBox> box(store, store->NewBox(kBoxTypeUser));
  if (!box) return false;
  box->SetBox(name);
  if (!domain->AddBox(box.get(), false)) return false;
  StoreHold<CMessageFolder> inbox(store, box->FindFolder(std::string("Inbox")));
  if (!inbox) return false;
  inboxId = inbox->GetID();
  return true;
}

bool Fill(CMessageStore* store, double inboxId, long messages) {
  StoreHold<CMessageFolder> inbox(store, store->FindFolder(inboxId));
  if (!inbox) return false;
  const std::string body(400, 'x');
  for (long m = 0; m < messages; ++m) {
    StoreHold<CMessage> message(store, store->NewMessage());
    if (!message) return false;
    message->Header() = "From: bench@example.org\r\nSubject: message " + std::to_string(m) + "\r\n\r\n";
    bool ok = message->Create() && message->Write(body + "\r\n");
    message->Close();
    message->SetWhoFrom("bench@example.org");
    ok = ok && store->AddMessage(message.get());
    StoreHold<CMessageEnvelope> envelope(store, ok ? inbox->NewEnvelope(message.get()) : nullptr);
    if (!envelope || !envelope->SetInternetEmailAddress("user@example.test") || !inbox->AddEnvelope(envelope.get()))
      return false;
  }
  return true;
}

// Selects `count` rows spread over the list (every k-th), or all.
void Select(console::CMessageView& view, long count) {
  const size_t rows = view.rows.size();
  const size_t step = count <= 0 || static_cast<size_t>(count) >= rows ? 1 : rows / static_cast<size_t>(count);
  long chosen = 0;
  for (size_t i = 0; i < rows; ++i) {
    view.rows[i].selected = (count <= 0 || (i % step == 0 && chosen < count));
    if (view.rows[i].selected) ++chosen;
  }
}

void Show(console::CMessageView& view, double folderId) {
  console::MailboxTreeItem record;
  record.folderId = folderId;
  view.OnUpdate(console::kHintSelectedItem, &record);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: message_view_bench MESSAGES [CHANGED [FOLDER]]\n");
    return 2;
  }
  const long messages = std::atol(argv[1]);
  const long changed = argc > 2 ? std::atol(argv[2]) : 100;
  const std::filesystem::path under = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  if (messages < 1 || changed < 1 || 2 * changed > messages) return 2;
  std::string folder = (under / "viewbenchXXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  int rc = 1;
  {
    platform::SetRegistryFilePath(folder + "/corvane.reg");
    const std::string spool = folder + "/store/";
    const std::string spoolText = spool;
    double inboxId = 0, targetId = 0;
    platform::SetSyncHookForTest([](const std::string&) { return -1; });
    bool filled = RegWriteSetting("General", "SpoolDir", kRegString, spoolText.c_str(),
                                  static_cast<uint32_t>(spoolText.size() + 1)) == 1;
    {
      StoreRootHold store = filled ? OpenStoreRoot(spool) : StoreRootHold();
      filled = store && store->CreateNewMessageStore(spool) == 1;
      StoreHold<CMessageDomain> domain(store.get(), filled ? store->NewDomain() : nullptr);
      if (domain) {
        domain->SetName("example.test");
        filled = store->AddDomain(domain.get()) == 1 && AddUserBox(store.get(), domain.get(), "user", inboxId) &&
                 AddUserBox(store.get(), domain.get(), "other", targetId) && Fill(store.get(), inboxId, messages);
      } else {
        filled = false;
      }
    }
    platform::SetSyncHookForTest({});
    if (filled) {
      console::CNoServerControl server;
      BenchUi ui;
      ui.target = targetId;
      console::CConsoleContext context(server, ui, false);
      console::CMessageView view(context);
      Clock::time_point start = Clock::now();
      Show(view, inboxId);
      const double listing = Seconds(start);
      const size_t listed = view.rows.size();
      Select(view, changed);
      start = Clock::now();
      view.DeleteSelected();
      const double deleted = Seconds(start);
      Select(view, changed);
      start = Clock::now();
      view.MoveToFolder();
      const double moved = Seconds(start);
      const size_t left = view.rows.size();
      Select(view, 0);
      start = Clock::now();
      view.DeleteSelected();
      const double deletedAll = Seconds(start);
      std::printf("box of %ld: listed %zu rows in %.3f s; deleted %ld in %.3f s; moved %ld in %.3f s; "
                  "deleted the %zu left in %.3f s (%.1f us each); %zu rows remain\n",
                  messages, listed, listing, changed, deleted, changed, moved, left, deletedAll,
                  left > 0 ? deletedAll * 1e6 / static_cast<double>(left) : 0.0, view.rows.size());
      rc = listed == static_cast<size_t>(messages) && view.rows.empty() ? 0 : 1;
    } else {
      std::fprintf(stderr, "message_view_bench: the store could not be made\n");
    }
    platform::SetRegistryFilePath("");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
