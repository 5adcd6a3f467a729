// console/shell/support_report.cpp - the support report.
#include "console/shell/support_report.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "console/console_context.h"
#include "console/console_resources.h"
#include "console/pages/setup_resources.h"
#include "console/pages/small_dialogs.h"
#include "console/server_control.h"
#include "core/server_addresses.h"
#include "core/settings.h"
#include "platform/string_resources.h"
#include "processing/store_composer.h"
#include "processing/system_messages.h"
#include "store/message_store.h"

namespace console {

namespace {

std::string Text(unsigned id) { return platform::LoadStringResource(id); }

// The version numbers after ".so." in a file name ("libc.so.6": 6).
bool VersionOfName(const std::string& name, unsigned (&version)[4]) {
  // Only digits after the first ".so." count: "libwx_gtk3u_core-3.2.so.0.2.2" gives 0, 2, 2, and
  // the 3.2 before it is ignored. A plain "libx.so" has no such mark and yields no version.
  const size_t so = name.find(".so.");
  if (so == std::string::npos) return false;
  std::istringstream parts(name.substr(so + 4));
  std::string part;
  int count = 0;
  while (count < 4 && std::getline(parts, part, '.')) {
    // The first empty or non-numeric part ends the version, and the numbers before it are kept:
    // "libx.so.1.2b" gives just 1. With none before it the name has no version.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return count > 0;
    // Nine digits at most reach stoul, and 999999999 fits an unsigned, so a very long number is
    // cut short and cannot throw or overflow.
    version[count++] = static_cast<unsigned>(std::stoul(part.substr(0, 9)));
  }
  return count > 0;
}

// The lowest loadable segment's address of the ELF image mapped at the
// address, read through the process's own memory file; 0 when it is no
// ELF image or cannot be read.
uint64_t PreferredBase(int memory, uint64_t address) {
  Elf64_Ehdr header{};
  // In the process's memory file the offset is the virtual address. Reading through it turns an
  // unreadable address into a short or failed read, where following a pointer would fault.
  if (pread(memory, &header, sizeof header, static_cast<off_t>(address)) != static_cast<ssize_t>(sizeof header))
    return 0;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return 0;
  // The table is read straight into an array of Elf64_Phdr, so its entry size must match the
  // struct. The limit of 256 entries bounds the allocation when the header holds nonsense.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 256) return 0;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  const ssize_t want = static_cast<ssize_t>(segments.size() * sizeof(Elf64_Phdr));
  // e_phoff is an offset from the start of the file, so the sum finds the table when the mapping
  // at `address` begins with the file's first byte.
  if (pread(memory, segments.data(), static_cast<size_t>(want), static_cast<off_t>(address + header.e_phoff)) != want)
    return 0;
  uint64_t lowest = UINT64_MAX;
  // Each loadable segment's address is rounded down to its alignment: 0x3d10 with alignment 0x1000
  // counts as 0x3000. An alignment of 0 or 1 leaves the address as it is.
  for (const Elf64_Phdr& s : segments)
    if (s.p_type == PT_LOAD) lowest = std::min<uint64_t>(lowest, s.p_vaddr & ~uint64_t(s.p_align > 1 ? s.p_align - 1 : 0));
  return lowest == UINT64_MAX ? 0 : lowest;
}

}  // namespace

// One pass merges the lines of each path into one module. `index` maps a path to its place in
// `modules`, and `executable` remembers which paths held code. The choice waits until the end
// because a file's first mapping is often read-only and its code comes in a later line.
std::vector<LoadedModule> ParseProcessMaps(const std::string& maps) {
  std::vector<LoadedModule> modules;
  std::map<std::string, size_t> index;
  std::map<std::string, bool> executable;
  std::istringstream in(maps);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    std::string path;
    // The rest of the line is the path, so a path with spaces stays whole. An anonymous mapping
    // has nothing here and leaves the path empty.
    std::getline(fields >> std::ws, path);
    if (path.empty() || path[0] != '/') continue;
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) continue;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    uint64_t start = 0, end = 0;
    // stoull throws on text that is no hexadecimal number or is too large. Such a line is skipped,
    // which keeps the promise that building the report does not throw.
    try {
      start = std::stoull(range.substr(0, dash), nullptr, 16);
      end = std::stoull(range.substr(dash + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    if (perms.size() >= 3 && perms[2] == 'x') executable[path] = true;
    auto it = index.find(path);
    if (it == index.end()) {
      LoadedModule m;
      m.path = path;
      m.name = path.substr(path.find_last_of('/') + 1);
      m.loadAddress = start;
      m.size = end - start;
      m.hasVersion = VersionOfName(m.name, m.version);
      // The place is noted before push_back, while size() is still the index the new module will
      // get.
      index[path] = modules.size();
      modules.push_back(m);
      continue;
    }
    LoadedModule& m = modules[it->second];
    // The old end is loadAddress + size, so it must be worked out before loadAddress is lowered.
    // Ranges 0x1000-0x2000 and 0x5000-0x6000 give size 0x5000: gaps between the mappings are
    // counted too.
    const uint64_t top = std::max(m.loadAddress + m.size, end);
    m.loadAddress = std::min(m.loadAddress, start);
    m.size = top - m.loadAddress;
  }
  // Files that were mapped only as data, such as locale tables, drop out here. The others keep the
  // order of their first mapping.
  std::vector<LoadedModule> code;
  for (const LoadedModule& m : modules)
    if (executable.count(m.path) != 0) code.push_back(m);
  return code;
}

std::vector<LoadedModule> LoadedModules(bool* available) {
  if (available != nullptr) *available = false;
  std::ifstream file("/proc/self/maps");
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  std::vector<LoadedModule> modules = ParseProcessMaps(text.str());
  // Set as soon as the maps text has been read, so the caller can tell an unreadable maps file
  // from an empty list. Failing to open the memory file below does not undo it.
  if (available != nullptr) *available = true;
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  // The list is still useful without the headers; the preferred bases then stay 0.
  if (memory < 0) return modules;
  for (LoadedModule& m : modules) m.preferredBase = PreferredBase(memory, m.loadAddress);
  close(memory);
  return modules;
}

std::string FormatModuleList(const std::vector<LoadedModule>& modules) {
  std::string out;
  for (const LoadedModule& m : modules) {
    out += "Module: " + m.name + " " + m.path + "\r\n";
    // The addresses print in hexadecimal and the size in decimal, so a size of 0x50000 reads
    // 327680.
    out += platform::FormatText("\tLoad Address: 0x%X ( 0x%X ) Size: %d", {m.loadAddress, m.preferredBase, m.size});
    if (m.hasVersion)
      out += platform::FormatText(" File Version: %d.%d.%d.%d", {m.version[0], m.version[1], m.version[2], m.version[3]});
    out += "\r\n";
  }
  return out;
}

bool ReadSystemName(SystemName& out) {
  utsname name{};
  if (uname(&name) != 0) return false;
  out.sysname = name.sysname;
  out.release = name.release;
  out.machine = name.machine;
  return true;
}

std::string DescribeSystem(const SystemName& name) {
  // Decision: the system has no emulated and underlying parts: one line
  // "OS: " names it from uname, its release read as major.minor.build and
  // printed as it stands (a kernel's 5.10 is not the 4.10 of the old
  // version numbers, which printed as "4.1").
  int numbers[3] = {0, 0, 0};
  // Reads up to three numbers separated by dots and stops at the first other character.
  // "6.1.0-18-amd64" gives 6, 1, 0 and ends at the "-"; "5.10.90" gives 5, 10, 90.
  size_t at = 0;
  for (int i = 0; i < 3 && at < name.release.size(); ++i) {
    size_t used = 0;
    try {
      // stoi throws when no number starts here or it is too large. The numbers not yet read then
      // stay 0, so the release "odd" prints as v0.0.
      numbers[i] = std::stoi(name.release.substr(at), &used);
    } catch (...) {
      break;
    }
    at += used;
    if (at >= name.release.size() || name.release[at] != '.') break;
    ++at;
  }
  std::string text = "OS: " + name.sysname + platform::FormatText(" v%d.%d", {numbers[0], numbers[1]});
  // A third number of 0 is left out, whether it was read as 0 or was absent. The full release at
  // the end of the line still shows which.
  if (numbers[2] != 0) text += platform::FormatText(" Build:%d", {numbers[2]});
  if (!name.machine.empty()) text += " (" + name.machine + ")";
  text += " " + name.release + "\n";
  return text;
}

std::string BuildSupportReport() {
  std::string report = Text(kStrTitle) + " " + FormatVersionString() + "\r\n";
  SystemName name;
  report += "\r\n";
  // A failed uname costs only this one line; the module list still follows.
  report += ReadSystemName(name) ? DescribeSystem(name) : std::string("Failed in call to uname\n");
  report += "\r\n";
  bool available = false;
  const std::vector<LoadedModule> modules = LoadedModules(&available);
  // Decision: the list is named as this system's modules are, shared
  // libraries.
  if (available) report += "\r\nCurrently loaded shared libraries:\r\n" + FormatModuleList(modules);
  return report;
}

std::string SupportAddress() {
  std::string address = kDefaultSupportAddress;
  ReadSettingTextInto("General", "SupportAddress", address);
  // An empty setting also falls back to the default, so Send has an address to mail to.
  return address.empty() ? std::string(kDefaultSupportAddress) : address;
}

// ------------------------------------------------------------------ dialog

CSupportReportDlg::CSupportReportDlg() : CDialogModel(kDlgSupportReport, kCapSupportReport) {
  AddEdit(kNote, kStrReportNote, 0, FieldKind::kMultiLine);
  AddEdit(kReport, kStrReportText, 0, FieldKind::kMultiLine);
  AddButton(kCopy, kStrReportCopy, 1);
  AddButton(kSend, kStrReportSend, 1);
  AddOkCancel(*this, false);
}

void CSupportReportDlg::DoDataExchange(CConsoleExchange& dx) {
  DDX_Text(dx, kNote, m_note);
  DDX_Text(dx, kReport, m_report);
}

bool CSupportReportDlg::OnInitDialog() {
  // The text is built before the base class sets up the dialog, so the report field can show it. A
  // report that was set beforehand is kept.
  if (m_report.empty()) m_report = BuildSupportReport();
  return CDialogModel::OnInitDialog();
}

std::string CSupportReportDlg::FullText() {
  // Brings the note and any edits of the report from the fields into the members first; without it
  // the text would lack what the user has just typed.
  UpdateData(true);
  return m_note + "\r\n" + m_report;
}

void CSupportReportDlg::OnButton(int id) {
  if (id == kCopy) {
    // Without a clipboard nothing is copied, and nothing said.
    const std::string text = FullText();
    if (Context() != nullptr) Context()->Ui().SetClipboardText(text);
    return;
  }
  if (id == kSend) Send();
}

void CSupportReportDlg::Send() {
  const std::string body = FullText();
  const std::string to = SupportAddress();
  // With no context, or a store that does not open, `sent` stays 0 and the failure message below
  // covers both cases.
  StorePtr store = Context() != nullptr ? Context()->OpenStore() : StorePtr();
  int sent = 0;
  if (store) {
    CStoreComposer composer(*store);
    sent = SendTextMessage(composer, to, GetPostmasterCAddress().Address(), "Support Report", body, 2);
  }
  // Send says whether the report was queued, and a failure keeps the
  // dialog open with the text, to be sent again or copied.
  if (sent == 0) {
    MessageBox(platform::FormatStringResource(kStrReportNotSent, {to}), kIconError);
    return;
  }
  // The route pass is asked for only once the message is queued, so that the pass has something to
  // find.
  if (Context() != nullptr) Context()->Server().RequestRoutePass();
  MessageBox(platform::FormatStringResource(kStrReportSent, {to}), kIconInformation);
}

void RunSupportReport(CConsoleContext& context) {
  CSupportReportDlg dialog;
  context.DoModal(dialog);
}

}  // namespace console
