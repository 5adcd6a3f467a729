// platform/account.cpp - PAM conversation with a fixed password, and fork,
// setgroups, setgid, setuid, exec for programs run as a user.
#include "platform/account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/thread.h"

namespace platform {
namespace {

// Answers every password prompt with the password; PAM frees the answers.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  // Linux-PAM sends at most PAM_MAX_NUM_MSG messages in one call, so a count outside 1 to that
  // limit is refused before it sizes the allocation.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // calloc: PAM releases the answers with free().
  auto* answers = static_cast<struct pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < count; ++i) {
    int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      // Each answer needs its own heap copy because PAM frees them one by one. Messages of other
      // styles, such as notices, keep the null answer that calloc left.
      answers[i].resp = strdup(password);
      if (answers[i].resp == nullptr) {
        // Once an error is returned PAM takes over nothing, so the earlier copies are released
        // here. Entries that were not prompts are null, which free() accepts.
        for (int j = 0; j < i; ++j) free(answers[j].resp);
        free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// Given to PAM as its delay function: PAM calls this in place of sleeping, and returning at once
// removes the wait.
void NoDelay(int, unsigned, void*) {}

struct PamEnd {
  // A pointer, not a copy: pam_end must get the status of the last PAM call, which is known only
  // when the handle is released.
  int* status;
  void operator()(pam_handle_t* handle) const { pam_end(handle, *status); }
};

// Copies the strings out, since the passwd fields point into the calling function's buffer, which
// is gone when that function returns.
bool FillAccount(const struct passwd& pw, SystemAccount& out) {
  out.name = pw.pw_name;
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  out.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
  return true;
}

}  // namespace

bool LookUpSystemAccount(const std::string& user, SystemAccount& out) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r returns 0 for an unknown user too and only leaves `found` null, so both are tested.
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  return FillAccount(pw, out);
}

bool CurrentSystemAccount(SystemAccount& out) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  return FillAccount(pw, out);
}

bool LogonSystemAccount(const std::string& user, const std::string& password, SystemAccount& out,
                        std::string& error, const LogonOptions& options) {
  if (user.empty()) {
    error = "no account name";
    return false;
  }
  // PAM keeps this pointer to the caller's password until pam_end. The parameter outlives
  // `handle`, and Converse only reads through the pointer, which makes the const_cast harmless.
  struct pam_conv conversation {
    Converse, const_cast<char*>(password.c_str())
  };
  pam_handle_t* raw = nullptr;
  int status = pam_start(options.pamService.c_str(), user.c_str(), &conversation, &raw);
  if (status != PAM_SUCCESS) {
    error = "cannot start PAM for service " + options.pamService;
    if (raw != nullptr) pam_end(raw, status);
    return false;
  }
  // Declared after `status`, so it is destroyed first and the deleter still reads a live variable
  // on every return below.
  std::unique_ptr<pam_handle_t, PamEnd> handle(raw, PamEnd{&status});
  if (!options.delayOnFailure) pam_set_item(raw, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoDelay));
  // PAM_DISALLOW_NULL_AUTHTOK refuses accounts with an empty password. The account check, for
  // expiry and the like, runs only after the password was accepted, and its result replaces
  // `status`.
  status = pam_authenticate(raw, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(raw, PAM_SILENT);
  if (status != PAM_SUCCESS) {
    error = "logon of " + user + " refused: " + pam_strerror(raw, status);
    return false;
  }
  // `out` is written only here, after both PAM checks, so a refused logon leaves the caller's
  // record as it was.
  if (!LookUpSystemAccount(user, out)) {
    error = "account " + user + " has no user record";
    return false;
  }
  return true;
}

uint32_t StartProgramAsUser(const SystemAccount& account, const std::vector<std::string>& argv,
                            const std::string& workingFolder, std::string& error, bool ownGroup) {
  if (argv.empty()) {
    error = "no program";
    return 0;
  }
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<gid_t> groups(64);
  int groupCount = static_cast<int>(groups.size());
  // When the list is too small the call fails and stores the needed count: with 70 groups the 64
  // slots become 70 and the second call fills them. If that fails too, the child gets no
  // supplementary groups.
  if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &groupCount) < 0) {
    groups.resize(static_cast<size_t>(groupCount));
    if (getgrouplist(account.name.c_str(), account.gid, groups.data(), &groupCount) < 0) groupCount = 0;
  }
  groups.resize(static_cast<size_t>(groupCount));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Setting groups needs privilege even when nothing would change, so a program for the same user
  // skips all three calls and works without root.
  const bool sameUser = account.uid == getuid();
  int errorPipe[2];
  // Close-on-exec makes this pipe the success signal: a working execv closes the child's write end
  // and the parent reads end of file, while a failed step sends its number and errno.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return 0;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot fork: ") + std::strerror(errno);
    close(errorPipe[0]);
    close(errorPipe[1]);
    return 0;
  }
  if (pid == 0) {
    close(errorPipe[0]);
    int step = 0;
    if (ownGroup && setpgid(0, 0) != 0) step = 6;
    if (step == 0 && !sameUser) {
      // The user is changed last: setuid away from root gives up the privilege that setgroups and
      // setgid need.
      if (setgroups(groups.size(), groups.data()) != 0) step = 1;
      else if (setgid(account.gid) != 0) step = 2;
      else if (setuid(account.uid) != 0) step = 3;
    }
    if (step == 0 && !workingFolder.empty() && chdir(workingFolder.c_str()) != 0) step = 4;
    if (step == 0) {
      execv(args[0], args.data());
      step = 5;
    }
    // The first failing step skips all later ones, so errno still belongs to it.
    int report[2] = {step, errno};
    ssize_t ignored = write(errorPipe[1], report, sizeof report);
    (void)ignored;
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
    // buffers.
    _exit(127);
  }
  // The parent's own write end must be closed first, or the read below would never see end of
  // file.
  close(errorPipe[1]);
  // Set from both sides, so that the group exists before either goes on.
  if (ownGroup) setpgid(pid, pid);
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = read(errorPipe[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    static const char* const kSteps[] = {"", "set the groups", "set the group", "set the user",
                                         "enter the working folder", "run the program",
                                         "make a process group"};
    // Step 5 with ENOENT for /x as bob gives "cannot run the program for /x as bob: No such file
    // or directory".
    error = std::string("cannot ") + kSteps[report[0] >= 1 && report[0] <= 6 ? report[0] : 5] + " for " +
            argv[0] + " as " + account.name + ": " + std::strerror(report[1]);
    int ignored = 0;
    // The failed child is reaped here, as the caller gets 0 and has no pid to wait for.
    waitpid(pid, &ignored, 0);
    return 0;
  }
  return static_cast<uint32_t>(pid);
}

bool KillProgramGroup(uint32_t pid) {
  // kill() with 0 would signal the caller's own group.
  if (pid == 0) return false;
  return kill(-static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool WaitForProgram(uint32_t pid, uint32_t timeoutMs, int& exitCode) {
  const uint64_t start = TickCountMs();
  for (;;) {
    int raw = 0;
    // A finite time-out polls without blocking; the clock is checked after the look, so a time-out
    // of 0 still looks once.
    pid_t rc = waitpid(static_cast<pid_t>(pid), &raw, timeoutMs == kInfinite ? 0 : WNOHANG);
    if (rc == static_cast<pid_t>(pid)) {
      // A program ended by SIGKILL (9) gives 137.
      exitCode = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    // Any other failure, such as a child already reaped, ends the wait; an interrupted call is
    // repeated.
    if (rc < 0 && errno != EINTR) return false;
    if (timeoutMs != kInfinite && TickCountMs() - start >= timeoutMs) return false;
    if (rc == 0) SleepMs(2);
  }
}

}  // namespace platform
