// A private X server ends with the process that started it, however that
// process ends: test runs leave no servers behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "KitGL.h"

namespace {

// Waiting for an event, not timing it: the bound only keeps a broken run
// from hanging.
constexpr int kExitPolls = 6000;
constexpr useconds_t kExitPollMicros = 5000;

// True once the process has ended: gone, or a zombie no one has reaped yet.
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  stat >> pidText >> name >> state;
  return !stat || state == "Z";
}

bool EndsSoon(pid_t pid) {
  for (int i = 0; i < kExitPolls; i++) {
    if (Ended(pid)) return true;
    usleep(kExitPollMicros);
  }
  return false;
}

enum class Ending { Exit, Kill };
void PrintTo(Ending ending, std::ostream* out) { *out << (ending == Ending::Exit ? "_exit" : "SIGKILL"); }

class XvfbServerEndsWithItsProcess : public ::testing::TestWithParam<Ending> {};

TEST_P(XvfbServerEndsWithItsProcess, WithoutItsDestructor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server is never destroyed here: the process ends without unwinding.
    XvfbServer* server = new XvfbServer(64, 48);
    const pid_t serverPid = server->running() ? server->processId() : -1;
    if (write(fds[1], &serverPid, sizeof serverPid) != sizeof serverPid) _exit(2);
    if (GetParam() == Ending::Kill) raise(SIGKILL);
    _exit(0);
  }
  close(fds[1]);
  pid_t serverPid = -1;
  ASSERT_EQ(read(fds[0], &serverPid, sizeof serverPid), (ssize_t)sizeof serverPid);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(serverPid, 0) << "the server did not start";
  EXPECT_TRUE(EndsSoon(serverPid)) << "Xvfb " << serverPid << " outlived the process that started it";
  if (!Ended(serverPid)) kill(serverPid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Endings, XvfbServerEndsWithItsProcess, ::testing::Values(Ending::Exit, Ending::Kill),
                         [](const auto& info) { return info.param == Ending::Exit ? "Exit" : "Killed"; });

}  // namespace
