// `service` as launchd starts it: it holds the stop signals from its first
// instruction on and hands over to the service program installed beside it.
//
// A program's own code runs only once the dynamic loader has mapped and
// relocated its libraries (and, in an instrumented build, the sanitizer's
// runtime has set itself up): a stop request that came before killed the
// service with nothing logged and nothing cleaned up. This program is linked
// statically and blocks the signals before even the C library's start-up
// runs. The blocked mask, and a signal left pending, carry over the exec into
// the service, whose own early code then finds the request and stops cleanly.
// What remains is the kernel's own part of the exec, a few microseconds that
// only whoever starts the program can cover.
//
// It does nothing else: arguments, environment and descriptors pass unchanged.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

// Where an installed copy lives: there the service's install hardens the
// bundle to root, and a program that is not root's alone is refused.
#ifndef AMBERLYN_APPLICATIONS_FOLDER
#define AMBERLYN_APPLICATIONS_FOLDER "/Applications/"
#endif

namespace {

constexpr char kServiceProgram[] = "service-daemon";
constexpr char kApplications[] = AMBERLYN_APPLICATIONS_FOLDER;

void block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
}

int refuse(const char* what, const char* path, const char* why) {
  fprintf(stderr, "service: %s %s: %s\n", what, path, why);
  return 1;
}

}  // namespace

// The program's entry, ahead of the C library's start-up (which queries the
// processor and sets up thread storage, half a millisecond on a busy virtual
// machine): one rt_sigprocmask(SIG_BLOCK, {SIGINT, SIGTERM}) call, then the
// usual start with the registers as the kernel left them.
#if defined(__x86_64__) || defined(__aarch64__)
extern "C" [[gnu::used]] const unsigned long long service_launcher_stop_signals =
    (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
#if defined(__x86_64__)
asm(R"(
  .pushsection .text
  .globl service_launcher_entry
  .type service_launcher_entry, @function
service_launcher_entry:
  mov $14, %eax
  xor %edi, %edi
  lea service_launcher_stop_signals(%rip), %rsi
  xor %edx, %edx
  mov $8, %r10d
  syscall
  xor %edx, %edx
  jmp _start
  .popsection
)");
#else
asm(R"(
  .pushsection .text
  .globl service_launcher_entry
  .type service_launcher_entry, %function
service_launcher_entry:
  mov x8, #135
  mov x0, #0
  adrp x1, service_launcher_stop_signals
  add x1, x1, :lo12:service_launcher_stop_signals
  mov x2, #0
  mov x3, #8
  svc #0
  mov x0, #0
  b _start
  .popsection
)");
#endif
#endif

int main(int, char** argv) {
  // Already blocked where the entry above is built; elsewhere this is the
  // first code of our own.
  block_stop_signals();

  // The folder of this very file, never PATH or the working folder.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return refuse("cannot find", "its own path", strerror(errno));
  self[length] = '\0';
  char* slash = strrchr(self, '/');
  if (slash == nullptr) return refuse("cannot find", "its own folder", self);
  *slash = '\0';
  char program[PATH_MAX];
  const int written = snprintf(program, sizeof program, "%s/%s", self, kServiceProgram);
  if (written < 0 || static_cast<size_t>(written) >= sizeof program)
    return refuse("cannot run", kServiceProgram, strerror(ENAMETOOLONG));

  struct stat facts {};
  if (stat(program, &facts) != 0) return refuse("cannot run", program, strerror(errno));
  const bool installed = strncmp(self, kApplications, sizeof kApplications - 1) == 0;
  if (installed &&
      (!S_ISREG(facts.st_mode) || facts.st_uid != 0 || (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    return refuse("refusing to run", program, "not a file of root's that only root can write");

  execve(program, argv, environ);
  return refuse("cannot run", program, strerror(errno));
}
