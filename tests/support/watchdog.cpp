// Bounds of their own on the tests of a GoogleTest suite, linked in as an object. A
// decoder or renderer that loops would otherwise spin until CTest's timeout: the test
// program is stopped once a test has used more than PICTYR_TEST_CPU_SECONDS of CPU
// time, naming the test (CPU time, so that a loaded machine cannot trip it). And a test
// that writes a file past the file-size limit is killed by SIGXFSZ even where CTest was
// started with that signal ignored (tools/test-all does, so that CTest outlives a flood).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#ifndef PICTYR_TEST_CPU_SECONDS
#error "PICTYR_TEST_CPU_SECONDS must give the CPU seconds a test may use"
#endif

namespace {

// The message the handler writes, prepared at each test's start: a signal handler
// may only write bytes that are already there.
char message[512];
size_t messageLength = 0;

void Expired(int) {
  ssize_t ignored = write(STDERR_FILENO, message, messageLength);
  (void)ignored;
  _exit(1);
}

void Arm(long seconds) {
  struct itimerval t {};
  t.it_value.tv_sec = seconds;  // once: the handler ends the program
  setitimer(ITIMER_PROF, &t, nullptr);
}

struct Watchdog : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const int n = std::snprintf(message, sizeof message,
                                "\n[ WATCHDOG ] %s.%s used more than %d s of CPU time (a decoding "
                                "or drawing loop that never ends?): the test program is stopped\n",
                                test.test_suite_name(), test.name(), PICTYR_TEST_CPU_SECONDS);
    messageLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof message - 1);
    struct sigaction sa {};
    sa.sa_handler = Expired;
    sigaction(SIGPROF, &sa, nullptr);
    Arm(PICTYR_TEST_CPU_SECONDS);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { Arm(0); }
};

// Registered before main: gtest_main keeps the listeners it finds.
[[maybe_unused]] const bool registered = [] {
  signal(SIGXFSZ, SIG_DFL);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
