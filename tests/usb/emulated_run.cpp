// Runs a program against amplifiers emulated at the USB boundary, so that
// the tests of a program (the tool's) run over the USB backend unchanged:
// the amplifiers that TERVOLA_VIRTUAL describes become USB devices in an
// emulated sysfs (emulated_amplifier.h), TERVOLA_USB names them and
// TERVOLA_VIRTUAL is taken away; the program that TERVOLA_EMULATED_PROGRAM
// names runs with this program's arguments and umockdev's preload library.
// Its exit status is this program's; the stop signals go on to it, and one
// that is ignored here stays ignored there.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "emulated_amplifier.h"

namespace {

volatile sig_atomic_t child = 0;

void Forward(int number) {
  if (child > 0) kill(child, number);
}

}  // namespace

int main(int, char** argv) {
  const char* program = std::getenv("TERVOLA_EMULATED_PROGRAM");
  if (program == nullptr) {
    std::fprintf(stderr, "emulated_run: TERVOLA_EMULATED_PROGRAM is unset\n");
    return 2;
  }
  const char* virtual_settings = std::getenv("TERVOLA_VIRTUAL");
  const std::string settings = virtual_settings ? virtual_settings : "";
  unsetenv("TERVOLA_VIRTUAL");
  try {
    tervola::usb_testing::EmulatedAmplifiers emulated(settings);
    setenv("TERVOLA_USB", tervola::usb_testing::kDeviceIds, 1);
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      sigaction(number, nullptr, &current);
      if (current.sa_handler == SIG_IGN) continue;
      struct sigaction forward {};
      forward.sa_handler = Forward;
      sigaction(number, &forward, nullptr);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      argv[0] = const_cast<char*>(program);
      execv(program, argv);
      std::perror("emulated_run: exec");
      _exit(127);
    }
    if (pid < 0) return 2;
    child = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "emulated_run: %s\n", error.what());
    return 2;
  }
}
