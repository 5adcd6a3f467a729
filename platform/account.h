// platform/account.h - system accounts: checking an account's password
// through PAM, and starting a program as that account's user.
// Contract: nothing here changes the calling process's own user; a logon
// yields a record of the account that later calls use. No password is kept
// or logged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Decision: the PAM service is "corvane"; a machine without
// /etc/pam.d/corvane uses its "other" stack (on Debian the common-auth
// rules, i.e. the system's passwords).
inline constexpr const char* kPamService = "corvane";

// A system account that logged on.
struct SystemAccount {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string home;
};

struct LogonOptions {
  std::string pamService = kPamService;
  // PAM waits a little after a refused password to slow guessing; callers
  // that pace their own retries may turn that off.
  bool delayOnFailure = true;
};

// Authenticates the user with the password through PAM and checks the
// account is usable. true fills `out`; false puts the reason into `error`.
bool LogonSystemAccount(const std::string& user, const std::string& password, SystemAccount& out,
                        std::string& error, const LogonOptions& options = {});
// The account record of a user name without authenticating; false when
// there is no such user.
bool LookUpSystemAccount(const std::string& user, SystemAccount& out);

// The account of the user this process runs as.
bool CurrentSystemAccount(SystemAccount& out);

// Starts the program (argv[0] is its path; no shell) as the account's user:
// its supplementary groups, group and user are set in the child before the
// exec; `workingFolder` (when not empty) becomes its current folder. With
// `ownGroup` the program leads a process group of its own (its id is the
// pid), so that KillProgramGroup ends it with everything it started. The
// process id, or 0 with `error` set. Changing to another user needs root;
// running as one's own user always works.
uint32_t StartProgramAsUser(const SystemAccount& account, const std::vector<std::string>& argv,
                            const std::string& workingFolder, std::string& error, bool ownGroup = false);
// Kills (SIGKILL) every process of the group that the started program
// leads; the caller still reaps the program with WaitForProgram. false
// when no process of the group was left.
bool KillProgramGroup(uint32_t pid);
// Waits for a started program: true with its exit code (or 128 + signal)
// when it ended within the time-out.
bool WaitForProgram(uint32_t pid, uint32_t timeoutMs, int& exitCode);

}  // namespace platform
