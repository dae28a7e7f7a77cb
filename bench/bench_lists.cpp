// The main window's lists (app/ui/main_lists.h) refilled among 100,000 and
// among 1,000,000 stored tasks (and as many outputs): the task list in its
// key order and in every order its column headers give, each column
// ascending and descending, and multi-column orders of Ctrl+clicks, each
// with and without "Zobrazovat pouze aktivní"; the output list in its key
// order. A page of 30 rows with its middle row selected, as a tall list
// shows after a scheduler run.
//
// Per order: the refill (the median of a run of refills, as after a
// scheduler run or a filter change), its ratio to the key order's refill
// among 100,000 tasks (goal: within 3x) and the ratio of its figure among
// 1,000,000 to its own among 100,000 (goal: within 2x); "MISSES THE GOAL"
// where one is short. Also, for information, the first refill after the
// header click, which sorts the view once (again after the file changed).
// The files are made once per run in a temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "app/data/records.h"
#include "app/ui/main_lists.h"
#include "app/ui/main_window.h"
#include "bench/fill_tasks.h"
#include "platform/stdtime.h"
#include "tests/support/task_list_orders.h"

namespace {

namespace pu = platform::ui;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPage = 30;
constexpr int kRefills = 15;

struct Case {
  const char* order;  // "": the key order
  bool activeOnly;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    for (const char* o : testsupport::kTaskListOrders)
      for (const bool active : {false, true}) out.push_back({o, active});
    return out;
  }();
  return cases;
}

// Dates over a year, half with a last run, a tenth inactive, Czech
// descriptions; a hundredth without a time and a hundredth without a
// description.
void Fill(int n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> time(1, platform::kLastTime);
  const platform::StdDate first = platform::DateFromYmd(2026, 1, 1);
  const char* words[] = {"Hlášení", "čištění", "Oběd", "směna", "Údržba", "evakuace", "Zkouška", "řízení"};
  bench::FillTasks(n, [&](int i) {
    bench::Task t;
    t.active = i % 10 == 0 ? 0 : 1;
    t.time = rng() % 100 == 0 ? 0 : time(rng);
    t.name = rng() % 100 == 0 ? "" : std::string(words[rng() % 8]) + " " + std::to_string(rng() % 100000);
    t.date = first + static_cast<platform::StdDate>(rng() % 365);
    t.lastRun = rng() % 2 == 0 ? 0 : first + static_cast<platform::StdDate>(rng() % 365);
    return t;
  });
  sqlite3* db = nullptr;
  if (sqlite3_open_v2("Outputs.tps", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  sqlite3_create_collation_v2(db, "CZ_NOCASE", SQLITE_UTF8, nullptr, bench::CollateCz, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records (\"OUT:CISLO\", \"OUT:NAZEV\") VALUES (?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < n; ++i) {
    sqlite3_reset(ins);
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_text(ins, 2, ("Zóna " + std::to_string(i + 1)).c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

long ResidentKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

template <class F>
double Ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of kRefills calls.
template <class F>
double Median(F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < kRefills; ++i) ms.push_back(Ms(f));
  std::nth_element(ms.begin(), ms.begin() + kRefills / 2, ms.end());
  return ms[kRefills / 2];
}

struct Figure {
  double click = 0, refill = 0;
};

struct Run {
  std::vector<Figure> tasks;  // by case
  Figure outputs;
  long residentKb = 0;
};

Run Measure(int stored) {
  const fs::path dir = fs::temp_directory_path() / ("velorn-bench-lists-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  Run out;
  app::data::AttachThreadFiles();
  app::data::ThreadSetUpDataFiles();
  {
    auto& c = app::data::Controllers();
    for (app::data::Controller* ctl : {&c.OUTPUTS, &c.PRESET, &c.TASKS})
      if (ctl->Open() != 0) std::abort();
    Fill(stored);
    const long before = ResidentKb();
    pu::Window w("Main");
    for (const char* l : {"?LIST", "?LIST:2"}) w.Add(pu::ControlKind::List, l);
    w.Add(pu::ControlKind::DropList, "?PRE:NAZEV");
    for (const char* b : {"?INSERT", "?CHANGE", "?COPY", "?INSERT:2", "?CHANGE:2", "?DELETE:2"})
      w.Add(pu::ControlKind::Button, b);
    app::ui::MainLocals locals;
    app::ui::MainLists lists;
    lists.SetUp(w, locals, [](int, uint8_t) { return uint8_t{2}; });
    lists.SetUpRest(w);
    lists.Tasks().SetItems(kPage);
    lists.Tasks().Select(kPage / 2);
    lists.Outputs().SetItems(kPage);
    lists.Outputs().Select(kPage / 2);
    for (const Case& k : Cases()) {
      Figure f;
      lists.SetTaskFilter(k.activeOnly);
      f.click = Ms([&] { lists.TaskListSortHeader().ApplySortOrder(k.order); });
      f.refill = Median([&] { lists.RefreshTaskList(); });
      if (lists.Tasks().Rows() != kPage || lists.Tasks().Selected() == 0)
        std::fprintf(stderr, "unexpected page of %d rows, row %d selected\n", lists.Tasks().Rows(),
                     lists.Tasks().Selected());
      out.tasks.push_back(f);
    }
    out.outputs.refill = Median([&] { lists.Outputs().Refill(); });
    out.residentKb = ResidentKb() - before;
    for (app::data::Controller* ctl : {&c.OUTPUTS, &c.PRESET, &c.TASKS}) ctl->Close();
  }
  app::data::ReleaseDataFiles();
  app::data::DetachThreadFiles();
  fs::current_path(old);
  fs::remove_all(dir);
  return out;
}

bool Line(const char* list, const std::string& what, const Figure& a, const Figure& b, double keyOrder) {
  const double toKey = a.refill / keyOrder, toOwn = b.refill / a.refill;
  const bool short_ = toKey > 3.0 || toOwn > 2.0;
  std::printf("%s, %s: refill %.2f ms among 100000 (%.1fx key order), %.2f ms among 1000000 (%.1fx its 100000)%s;"
              " first refill after the click %.1f / %.1f ms\n",
              list, what.c_str(), a.refill, toKey, b.refill, toOwn, short_ ? " MISSES THE GOAL" : "", a.click, b.click);
  return !short_;
}

}  // namespace

int main() {
  const Run small = Measure(100000);
  const Run large = Measure(1000000);
  const double keyOrder = small.tasks.front().refill;
  int met = 0, all = 0;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const Case& k = Cases()[i];
    const std::string what = std::string(*k.order ? k.order : "key order TAS:KeyCas") +
                             (k.activeOnly ? ", active only" : ", every task");
    met += Line("task list", what, small.tasks[i], large.tasks[i], keyOrder) ? 1 : 0;
    ++all;
  }
  met += Line("output list", "key order OUT:KeyCislo", small.outputs, large.outputs, small.outputs.refill) ? 1 : 0;
  ++all;
  std::printf("lists: %d of %d orders within the goal (refill within 3x of key order among 100000, within 2x of "
              "that among 1000000)\n",
              met, all);
  std::printf("lists, resident memory taken: %ld kB among 100000 tasks, %ld kB among 1000000 tasks\n",
              small.residentKb, large.residentKb);
  return 0;
}
