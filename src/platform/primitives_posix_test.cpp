#include "platform/primitives_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace snstamp {
namespace {

// The system call that the thread |tid| waits in, as /proc shows it: its
// number and arguments, once it is |call|.
std::vector<unsigned long long> WaitUntilIn(pid_t tid, long call) {
  while (true) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::vector<unsigned long long> words;
    for (std::string word; file >> word;) words.push_back(std::strtoull(word.c_str(), nullptr, 0));
    if (!words.empty() && words[0] == static_cast<unsigned long long>(call)) return words;
    usleep(100);
  }
}

std::atomic<bool> interrupted_once{false};
void Interrupted(int /*signal_number*/) { interrupted_once = true; }

// A descriptor that takes nothing for now, as a stopped terminal left
// non-blocking by an earlier program does: a full pipe, non-blocking.
// WriteAll sleeps until it takes bytes again, through any interruption,
// and then writes every byte in order.
TEST(WriteAll, WaitsForAFullNonBlockingDescriptorThroughInterruptions) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  for (char block[4096]{}; write(ends[1], block, sizeof block) > 0;) filler.append(block, 4096);
  std::string text(200000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

  struct sigaction interrupted {};
  interrupted.sa_handler = Interrupted;  // no SA_RESTART: poll fails with EINTR
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &interrupted, &before), 0);
  std::atomic<pid_t> tid{0};
  std::string failure;
  std::thread writer([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    try {
      WriteAll(ends[1], text.data(), text.size());
    } catch (const PlatformError& error) {
      failure = "error " + std::to_string(error.code());
    }
    close(ends[1]);
  });
  while (tid == 0) usleep(100);
  // It sleeps with no timeout: it takes no time of the processor meanwhile.
  const std::vector<unsigned long long> poll_call = WaitUntilIn(tid, SYS_poll);
  ASSERT_GE(poll_call.size(), 4u);
  EXPECT_EQ(static_cast<int>(poll_call[3]), -1);
  interrupted_once = false;
  pthread_kill(writer.native_handle(), SIGUSR1);
  // Only once the wait is interrupted does the pipe take bytes again.
  while (!interrupted_once) usleep(100);
  std::string read_back;
  char buffer[65536];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
  writer.join();
  close(ends[0]);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(read_back.size(), filler.size() + text.size());
  EXPECT_TRUE(read_back == filler + text);
}

}  // namespace
}  // namespace snstamp
