// Times a whole process: pictyr-timeit RUNS CMD [ARG...] runs the command RUNS times
// (after one warm-up run), with standard input and output on /dev/null, and prints
// "MEDIAN_MS MIN_MS PEAK_RSS_KIB": wall-clock milliseconds and the largest peak
// resident size of any run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) < 1) {
    std::fputs("use: pictyr-timeit RUNS CMD [ARG...]\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  double ms = 0;
  long rss = 0, peak = 0;
  if (!RunOnce(argv + 2, ms, rss)) {
    std::fprintf(stderr, "pictyr-timeit: %s did not run\n", argv[2]);
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (!RunOnce(argv + 2, ms, rss)) return 1;
    times.push_back(ms);
    peak = std::max(peak, rss);
  }
  std::sort(times.begin(), times.end());
  const double median = runs % 2 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
  std::printf("%.2f %.2f %ld\n", median, times[0], peak);
  return 0;
}
