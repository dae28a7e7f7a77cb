#include "tests/support/test_guard.h"

#include "tests/support/tempdir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

constexpr int kFailureLimit = 1000;
constexpr int kDefaultLimit = 60;  // seconds

// What the time limit writes when it runs out, made at each test's start.
char gLine[512];
std::size_t gLineSize = 0;
timer_t gTimer{};
bool gHaveTimer = false;

// On the timer's signal: only what may run in a signal handler.
void Expired(int) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, gLine, gLineSize);
  ::_exit(1);
}

int Limit() {
  const char* v = std::getenv("VELORN_CASE_LIMIT");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : kDefaultLimit;
}

void Arm(int seconds) {
  if (!gHaveTimer) return;
  itimerspec t{};
  t.it_value.tv_sec = seconds;
  timer_settime(gTimer, 0, &t, nullptr);
}

// The mark this program's children inherit; set once at the start.
constexpr const char* kMarkName = "VELORN_TEST_RUN";
std::string gMark;
bool gLeftSome = false;

// The processes but this one whose environment holds the mark (a zombie's
// reads empty: it is over).
std::vector<pid_t> Marked() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const std::string entry = gMark + '\0';
  while (const dirent* d = ::readdir(proc)) {
    const pid_t pid = std::atoi(d->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string env = '\0' + testsupport::ReadFile(std::string("/proc/") + d->d_name + "/environ");
    if (env.find('\0' + entry) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// After a test: a process it started still there 5 s later is named and
// killed, and the program's status is a failure.
void CheckLeftovers(const std::string& test) {
  auto left = Marked();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = Marked();
  }
  for (const pid_t pid : left) {
    std::string args = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : args)
      if (c == '\0') c = ' ';
    std::fprintf(stderr, "[ LEFTOVER ] %s left a process: %d %s\n", test.c_str(), static_cast<int>(pid), args.c_str());
    ::kill(pid, SIGKILL);
    gLeftSome = true;
  }
}

class Guard final : public testing::EmptyTestEventListener {
 public:
  explicit Guard(int limit) : limit_(limit) {}

  void OnTestStart(const testing::TestInfo& t) override {
    failures_ = 0;
    name_ = std::string(t.test_suite_name()) + "." + t.name();
    std::snprintf(gLine, sizeof gLine, "\n[  GUARD   ] %s did not end within %d s: stopped\n", name_.c_str(), limit_);
    gLineSize = std::strlen(gLine);
    Arm(limit_);
  }
  void OnTestPartResult(const testing::TestPartResult& r) override {
    if (!r.failed() || ++failures_ < kFailureLimit) return;
    std::fflush(stdout);
    std::fprintf(stderr, "\n[  GUARD   ] %s: %d failures and still failing (a loop that never ends): stopped\n",
                 name_.c_str(), failures_);
    std::fflush(stderr);
    std::_Exit(1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    Arm(0);
    CheckLeftovers(name_);
  }

 private:
  const int limit_;
  int failures_ = 0;
  std::string name_;
};

}  // namespace

void InstallTestGuard() {
  gMark = std::string(kMarkName) + "=" + std::to_string(::getpid()) + "-" +
          std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  ::setenv(kMarkName, gMark.c_str() + std::strlen(kMarkName) + 1, 1);
  // A real-time signal of its own: SIGALRM is the tests' (fake_programs.h),
  // and the program's threads block the usual ones.
  const int signal = SIGRTMIN + 3;
  struct sigaction a {};
  a.sa_handler = Expired;
  sigemptyset(&a.sa_mask);
  ::sigaction(signal, &a, nullptr);
  sigevent e{};
  e.sigev_notify = SIGEV_SIGNAL;
  e.sigev_signo = signal;
  gHaveTimer = timer_create(CLOCK_MONOTONIC, &e, &gTimer) == 0;
  testing::UnitTest::GetInstance()->listeners().Append(new Guard(Limit()));
}

int WithLeftoverCheck(int result) {
  return result == 0 && gLeftSome ? 1 : result;
}

}  // namespace testsupport
