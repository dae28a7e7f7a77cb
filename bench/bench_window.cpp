// The real program on an X display under a window manager (it runs itself
// through tests/on_display.sh), against the simulated devices on a
// pseudo-terminal, whose console it polls every tick:
// - the start: from exec to the greeting "q\r" at the device, and the peak
//   resident memory once the window has opened (goal: under 100 ms and
//   under 40 MB), beside the floor: a bare Qt 6 window showing a label
//   (velorn_bare_window), started and ended the same way, its starts taken
//   in turn with the program's so that both meet the same load;
// - idle, shown (no tray host: the window stays on the screen) and hidden
//   (a tray host, trayer, takes the icon and the window leaves the screen),
//   each beside the service (the same engine without a window, on a
//   simulated device of its own) measured over the same rounds: processor
//   time as a ratio to the service's (median of the rounds; goal: within
//   2 shown and 1.3 hidden), as a share of one core, and resident memory
//   (goal: under 80 MB). A hidden round is 40 seconds, two scan intervals;
//   a shown one 20 seconds, one scan interval.
// The machine's load average is printed at the start and at the end: other
// builds on the machine raise every figure; the ratios hold better.
// Figures, not tests: it prints them and exits 0 unless it could not run.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/notify_socket.h"
#include "tests/support/tempdir.h"
#include "tools/devsim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kShownRound = 20s, kHiddenRound = 40s;
constexpr int kStarts = 7, kRounds = 3;
constexpr double kGoalStartMs = 100, kGoalStartMb = 40, kGoalShownRatio = 2.0, kGoalHiddenRatio = 1.3,
                 kGoalIdleMb = 80;

// Processor time of every thread of a process, in nanoseconds.
double CpuNs(pid_t pid) {
  double sum = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    double onCpu = 0;
    if (in >> onCpu) sum += onCpu;
  }
  return sum;
}

// A "Vm...:" line of /proc/PID/status in MB.
double StatusMb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream s(line.substr(key.size() + 1));
      double kb = 0;
      s >> kb;
      return kb / 1024.0;
    }
  return -1;
}

// The 1-minute load average.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// "median M ms of N (lowest .. highest)".
std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.1f ms of %zu (%.1f .. %.1f)", v[v.size() / 2], v.size(), v.front(),
                v.back());
  return text;
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Polls a shell command until its output is (or is not) empty.
bool AwaitShell(const std::string& command, bool wantOutput, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::string out;
    testsupport::Shell(command, &out);
    if (out.empty() != wantOutput) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Run {
  std::unique_ptr<testsupport::Child> child;
  double greetingMs = -1;
  double peakAtReadyMb = -1;
};

class Bench {
 public:
  bool Ready() {
    if (!sim_.Start()) return false;
    sim_.SetCommandListener([this](const devsim::Command& c) {
      if (c.text == "q\r" && greeting_.load() == Clock::time_point{}) greeting_ = Clock::now();
    });
    ::chmod(runtime_.path().c_str(), 0700);
    return serviceSim_.Start();
  }

  // The service in a data folder of its own, on a device of its own, once
  // it has started its work.
  std::unique_ptr<testsupport::Child> StartService() {
    testsupport::ChildOptions o;
    o.cwd = serviceFolder_.path();
    o.env = testsupport::ProgramEnv(runtime_.path());
    testsupport::SetEnv(o.env, "NOTIFY_SOCKET=" + notify_.path());
    testsupport::SetEnv(o.env, "SDL_AUDIODRIVER=dummy");
    testsupport::SetEnv(o.env, "VELORN_COM1=" + serviceSim_.SlavePath());
    auto c = std::make_unique<testsupport::Child>(
        VELORN_EXE, std::vector<std::string>{"SERVICEPATH=" + serviceFolder_.path()}, o);
    if (!serviceSim_.WaitForCommands(1, 20s)) {
      std::fprintf(stderr, "bench_window: the service did not greet its device\n%s", c->err().c_str());
      return nullptr;
    }
    return c;
  }

  // Starts the program in a fresh folder with velorn.ico and waits for its
  // window; the greeting's time from exec.
  Run Start() {
    Run r;
    auto folder = std::make_unique<testsupport::TempDir>();
    fs::copy_file(VELORN_ICON, folder->file("velorn.ico"));
    testsupport::ChildOptions o;
    o.cwd = folder->path();
    o.env = {"XDG_RUNTIME_DIR=" + runtime_.path(), "VELORN_MSGBOX_ANSWERS=", "NOTIFY_SOCKET=",
             "VELORN_UNIT_DIR=" + runtime_.path() + "/no-unit-folder", "SDL_AUDIODRIVER=dummy",
             "VELORN_COM1=" + sim_.SlavePath()};
    folders_.push_back(std::move(folder));
    greeting_ = Clock::time_point{};
    const auto t0 = Clock::now();
    r.child = std::make_unique<testsupport::Child>(VELORN_EXE, std::vector<std::string>{}, o);
    if (!r.child->WaitForOutput("velorn: ready", 20s)) {
      std::fprintf(stderr, "bench_window: the program did not open its window\n%s", r.child->err().c_str());
      r.child.reset();
      return r;
    }
    r.peakAtReadyMb = StatusMb(r.child->pid(), "VmHWM");
    const auto deadline = Clock::now() + 5s;
    while (greeting_.load() == Clock::time_point{} && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (greeting_.load() != Clock::time_point{})
      r.greetingMs = std::chrono::duration<double, std::milli>(greeting_.load() - t0).count();
    return r;
  }

  // The floor: the bare window, from exec to its ready line, and its peak
  // resident memory then.
  static Run StartBare() {
    Run r;
    testsupport::ChildOptions o;
    const auto t0 = Clock::now();
    r.child = std::make_unique<testsupport::Child>(VELORN_BARE_WINDOW, std::vector<std::string>{}, o);
    if (!r.child->WaitForOutput("bare: ready", 20s)) {
      std::fprintf(stderr, "bench_window: the bare window did not show\n%s", r.child->err().c_str());
      r.child.reset();
      return r;
    }
    r.greetingMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.peakAtReadyMb = StatusMb(r.child->pid(), "VmHWM");
    return r;
  }

  static void End(Run& r) {
    if (!r.child) return;
    r.child->Signal(SIGTERM);
    r.child->Wait(10s);
    r.child.reset();
  }

  // Idle cost in rounds side by side with the service: the ratio of the
  // program's processor time to the service's (median of the rounds), the
  // share of one core of each (medians) and the program's resident MB.
  static void Idle(const char* what, std::chrono::seconds round, double goalRatio, Run& r,
                   testsupport::Child& service) {
    const pid_t pid = r.child->pid(), servicePid = service.pid();
    std::vector<double> ratios, percents, servicePercents;
    for (int i = 0; i < kRounds; ++i) {
      const double cpu0 = CpuNs(pid), service0 = CpuNs(servicePid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(round);
      const double cpu = CpuNs(pid) - cpu0, serviceCpu = CpuNs(servicePid) - service0;
      const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      ratios.push_back(serviceCpu > 0 ? cpu / serviceCpu : 0);
      percents.push_back(100.0 * cpu / wallNs);
      servicePercents.push_back(100.0 * serviceCpu / wallNs);
    }
    const double ratio = Median(ratios), rss = StatusMb(pid, "VmRSS");
    std::string each;
    for (double q : ratios) each += (each.empty() ? "" : ", ") + std::to_string(q).substr(0, 4);
    std::printf("bench_window: idle, %s: %.2f x the service's processor time (median of %d rounds of %lld s: %s); "
                "%.3f %% of one core, the service %.3f %%; %.1f MB resident (goal: within %.1f x and under "
                "%.0f MB)%s\n",
                what, ratio, kRounds, static_cast<long long>(round.count()), each.c_str(), Median(percents),
                Median(servicePercents), rss, goalRatio, kGoalIdleMb,
                ratio <= goalRatio && rss < kGoalIdleMb ? "" : "  MISSES THE GOAL");
  }

 private:
  devsim::DeviceSimulator sim_, serviceSim_;
  testsupport::TempDir serviceFolder_;
  testsupport::NotifySocket notify_;
  std::atomic<Clock::time_point> greeting_{};
  testsupport::TempDir runtime_;
  std::vector<std::unique_ptr<testsupport::TempDir>> folders_;
};

int Inner() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench b;
  if (!b.Ready()) {
    std::fprintf(stderr, "bench_window: the simulated devices did not start\n");
    return 1;
  }
  std::printf("bench_window: machine load (1-minute average) at the start: %.2f\n", LoadAverage());
  auto service = b.StartService();
  if (!service) return 1;
  // Starts without a tray host, each in an empty folder, each after one of
  // the floor's; the last one stays for the idle figure.
  std::vector<double> ms, mb, floorMs, floorMb;
  Run last;
  for (int i = 0; i < kStarts; ++i) {
    Run bare = Bench::StartBare();
    if (!bare.child) return 1;
    floorMs.push_back(bare.greetingMs);
    floorMb.push_back(bare.peakAtReadyMb);
    Bench::End(bare);
    Run r = b.Start();
    if (!r.child) return 1;
    ms.push_back(r.greetingMs);
    mb.push_back(r.peakAtReadyMb);
    if (i + 1 < kStarts)
      Bench::End(r);
    else
      last = std::move(r);
  }
  const double medianMs = Median(ms), worstMb = Highest(mb);
  std::printf("bench_window: the floor, a bare Qt 6 window showing a label, started and ended alike: shown in %s; "
              "peak resident memory up to %.1f MB\n",
              Spread(floorMs).c_str(), Highest(floorMb));
  std::printf("bench_window: start, exec to \"q\\r\" at the device: %s, %.2f x the floor; peak resident memory "
              "at the window's opening: up to %.1f MB, %.2f x the floor (goal: under %.0f ms and %.0f MB)%s\n",
              Spread(ms).c_str(), medianMs / Median(floorMs), worstMb, worstMb / Highest(floorMb), kGoalStartMs,
              kGoalStartMb, medianMs < kGoalStartMs && worstMb < kGoalStartMb ? "" : "  MISSES THE GOAL");
  // The window stays on the screen without a tray host.
  std::this_thread::sleep_for(1s);
  Bench::Idle("shown (no tray host)", kShownRound, kGoalShownRatio, last, *service);
  Bench::End(last);

  // With a tray host: the window hides once its icon is in the tray.
  testsupport::ChildOptions o;
  o.pipeStdin = false;
  testsupport::Child trayer("/usr/bin/trayer",
                            {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                             "--SetDockType", "true"},
                            o);
  if (!AwaitShell(std::string(VELORN_DISPLAY_TOOL) + " tray >/dev/null 2>&1 && echo there", true, 10s)) {
    std::fprintf(stderr, "bench_window: trayer did not become the tray host\n");
    return 1;
  }
  Run r = b.Start();
  if (!r.child) return 1;
  if (!AwaitShell("xdotool search --all --onlyvisible --pid " + std::to_string(r.child->pid()) + " --name 'vELORN v\\.'",
                  false, 10s)) {
    std::fprintf(stderr, "bench_window: the window did not leave the screen\n");
    Bench::End(r);
    return 1;
  }
  std::this_thread::sleep_for(1s);
  Bench::Idle("hidden (icon in trayer)", kHiddenRound, kGoalHiddenRatio, r, *service);
  Bench::End(r);
  trayer.Signal(SIGTERM);
  trayer.Wait(5s);
  service->Signal(SIGTERM);
  service->Wait(10s);
  std::printf("bench_window: machine load (1-minute average) at the end: %.2f\n", LoadAverage());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--on-display") return Inner();
  if (::access("/usr/bin/trayer", X_OK) != 0) {
    std::printf("bench_window: trayer is missing (scripts/setup-deps.sh installs it)\n");
    return 0;
  }
  // On a display of its own, so that nobody's desktop is disturbed.
  ::setenv("VELORN_X_LIMIT", "300", 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ::execl(VELORN_ON_DISPLAY, VELORN_ON_DISPLAY, self.c_str(), "--on-display", static_cast<char*>(nullptr));
  std::perror("bench_window: on_display.sh");
  return 1;
}
