// Times whole processes: pictyr-timeit RUNS CMD [ARG...] [-- CMD [ARG...]]...
// runs each command once to warm up, then RUNS rounds in which every command runs
// once, in an order shuffled afresh each round (so that a change in the machine's load,
// and whatever one command leaves in the caches for the next, falls on all of them
// alike), with standard input and output on /dev/null. Prints one line per command:
// "MEDIAN_MS MIN_MS PEAK_RSS_KIB MINOR_FAULTS": wall-clock milliseconds, the largest
// peak resident size of any of its runs and the median count of minor page faults.
// The shuffle's seed is SEED from the environment (default 1), so a run can be repeated.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One run; returns false if the command could not run or was killed.
bool RunOnce(char** argv, double& ms, long& rssKib, long& faults) {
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
  faults = use.ru_minflt;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

struct Command {
  std::vector<char*> argv;  // null-terminated
  std::vector<double> times;
  std::vector<long> faults;
  long peak = 0;
};

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
  const char* seed = std::getenv("SEED");
  std::mt19937 random(seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 1u);
  std::vector<size_t> order(commands.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = -1; round < runs; ++round) {
    if (round >= 0) std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) {
      Command& c = commands[i];
      double ms = 0;
      long rss = 0, faults = 0;
      if (!RunOnce(c.argv.data(), ms, rss, faults)) {
        std::fprintf(stderr, "pictyr-timeit: %s did not run\n", c.argv[0]);
        return 1;
      }
      if (round < 0) continue;  // the warm-up
      c.times.push_back(ms);
      c.faults.push_back(faults);
      c.peak = std::max(c.peak, rss);
    }
  }
  for (const Command& c : commands)
    std::printf("%.2f %.2f %ld %ld\n", Median(c.times),
                *std::min_element(c.times.begin(), c.times.end()), c.peak, Median(c.faults));
  return 0;
}
