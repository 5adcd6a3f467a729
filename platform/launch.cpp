// platform/launch.cpp - detached program start and locale number settings.
#include "platform/launch.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

LaunchResult FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return LaunchResult::kNotFound;
    case EACCES:
    case EPERM:
      return LaunchResult::kAccessDenied;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return LaunchResult::kNoResources;
    default:
      return LaunchResult::kFailed;
  }
}

}  // namespace

LaunchResult LaunchProgram(const std::vector<std::string>& argv, const std::string& folder) {
  if (argv.empty() || argv[0].empty()) return LaunchResult::kNotFound;
  std::vector<std::string> argCopy = argv;
  std::vector<char*> args;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  // The grandchild reports a failed chdir or exec through a close-on-exec
  // pipe: end of file without data means exec succeeded.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return LaunchResult::kNoResources;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return LaunchResult::kNoResources;
  }
  if (child == 0) {
    // The middle process ends at once, so the program is adopted by init
    // and never waits as a zombie of ours.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(1);
    }
    if (grandchild > 0) _exit(0);
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    execvp(args[0], args.data());
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return FromErrno(error);
  if (got != 0) return LaunchResult::kFailed;
  return LaunchResult::kStarted;
}

UserNumberFormat ReadUserNumberFormat() {
  UserNumberFormat format;
  locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return format;
  const char* decimal = nl_langinfo_l(RADIXCHAR, user);
  const char* group = nl_langinfo_l(THOUSEP, user);
  const char* grouping = nl_langinfo_l(GROUPING, user);
  if (decimal && *decimal) format.decimalSeparator = decimal;
  if (group) format.groupSeparator = group;
  if (grouping) format.grouping = grouping;
  freelocale(user);
  return format;
}

}  // namespace platform
