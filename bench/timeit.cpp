// Times whole processes: pictyr-timeit RUNS CMD [ARG...] [-- CMD [ARG...]]...
// runs each command once to warm up, then RUNS rounds in which every command runs
// once in turn (so that a change in the machine's load falls on all of them alike),
// with standard input and output on /dev/null. Prints one line per command:
// "MEDIAN_MS MIN_MS PEAK_RSS_KIB": wall-clock milliseconds and the largest peak
// resident size of any of its runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One run; returns false if the command could not run or was killed.
bool RunOnce(char** argv, double& ms, long& rssKib) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return false;
  ms = Now() - start;
  rssKib = use.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

struct Command {
  std::vector<char*> argv;  // null-terminated
  std::vector<double> times;
  long peak = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) < 1) {
    std::fputs("use: pictyr-timeit RUNS CMD [ARG...] [-- CMD [ARG...]]...\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Command> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
      continue;
    }
    commands.back().argv.push_back(argv[i]);
  }
  for (Command& c : commands) {
    if (c.argv.empty()) {
      std::fputs("pictyr-timeit: empty command\n", stderr);
      return 2;
    }
    c.argv.push_back(nullptr);
  }
  for (int round = -1; round < runs; ++round) {
    for (Command& c : commands) {
      double ms = 0;
      long rss = 0;
      if (!RunOnce(c.argv.data(), ms, rss)) {
        std::fprintf(stderr, "pictyr-timeit: %s did not run\n", c.argv[0]);
        return 1;
      }
      if (round < 0) continue;  // the warm-up
      c.times.push_back(ms);
      c.peak = std::max(c.peak, rss);
    }
  }
  for (Command& c : commands) {
    std::sort(c.times.begin(), c.times.end());
    const double median =
        runs % 2 ? c.times[runs / 2] : (c.times[runs / 2 - 1] + c.times[runs / 2]) / 2;
    std::printf("%.2f %.2f %ld\n", median, c.times[0], c.peak);
  }
  return 0;
}
