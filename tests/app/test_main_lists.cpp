// The main window's lists, headless, over real record files in a folder of
// their own: an operator script acts on the top window each time a loop
// waits (the main window, or the task editor above it), on a recording port
// and a clock that stands still unless a step moves it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/globals.h"
#include "app/ui/main_lists.h"
#include "app/ui/main_window.h"
#include "app/ui/task_form.h"
#include "platform/msgbox.h"
#include "platform/stdtime.h"
#include "platform/text.h"
#include "platform/winproc.h"
#include "tests/app/form_operator.h"
#include "tests/engine/recording_port.h"
#include "tests/support/fake_clock.h"
#include "tests/support/icon_file.h"
#include "tests/support/loop_guard.h"
#include "tests/support/scripted.h"
#include "tests/support/task_list_orders.h"
#include "tests/support/tempdir.h"

namespace {

namespace pu = platform::ui;
namespace ui = app::ui;
namespace data = app::data;
using data::TasksRecord;
using platform::DateFromYmd;
using platform::TimeFromHms;
using Stored = testsupport::StoredTask;
using testsupport::AddTask;

// Every stored task in TAS:ID order.
std::vector<TasksRecord> Tasks() { return testsupport::StoredTasks(); }

// The fake clock stands at this day and kNine for the whole fixture. Tasks' DATUM_SPUSTENI and
// POSLEDNI_SPUSTENI are compared against it, as are the dates the list shows ("02.03.2026").
const platform::StdDate kDay = DateFromYmd(2026, 3, 2);  // a Monday
// A task stored at 8:59 is already past this time, so the tests that call ScanTasks directly
// expect the scan to run it.
const platform::StdTime kNine = TimeFromHms(9, 0, 0);
// The normal colour. It fills every part of a plain row's CellColors, and the coloured rows keep
// it in their second and fourth values.
constexpr int32_t N = pu::kNormalColor;

// The task list's columns, numbered from 1 as Cell, Colors, Icon and Column take them. The header
// texts the sort test lists ("A" … "Naposledy spuštěno") follow the same order.
enum Column { kA = 1, kCas, kOpakovani, kPrvni, kPopis, kNaposledy };
// Numbered from 1 like the columns, so the row's value sits at fields[kIdField - 1], index 27.
constexpr std::size_t kIdField = 28;  // TAS:ID in the row

// Native windows without widgets, worked by a script: each time a loop
// waits, the next step acts on the top window; boxes of aMessage and
// cMessage are noted and answered from a list ("?BUTTON1" the second
// button, "?BUTTON2" the first).
class Operator final : public pu::NativeHeadlessView {
 public:
  using Step = std::function<void(pu::Window&)>;
  // Run one per wait, in order, whenever the top window is not a box. Run appends a close-down
  // step after the test's own.
  std::vector<Step> steps;
  // The index of the next step. Run expects it to reach steps.size(), so every step, the closing
  // one included, must have run.
  std::size_t done = 0;
  // Boxes from both sources land here: the windows with ?UZIVATELSKY_TEXT seen in Pump, and the
  // platform's boxes that the fixture's SetBoxView notes. A test's box counts therefore cover
  // both.
  std::vector<std::string> boxes;  // "title: text"
  // Taken from the front, one per question box. Once the list is empty, each box gets "?BUTTON2".
  std::vector<std::string> answers;
  // Caps the number of waits, so a window that never settles ends the test instead of hanging it.
  // Run sets it to a fresh one before each run.
  testsupport::LoopGuard guard{10000, "the main window"};

  // The script stands in for a person at the window, so the view reports itself as interactive.
  bool Interactive() const override { return true; }
  // The checks come in a fixed order. Queued or newly posted events come first, then the guard,
  // then a box on top, then the next script step. With no steps left, the failure is reported and
  // every window is closed.
  void Pump(pu::EventQueue& q, uint64_t seen, std::optional<pu::TimePoint> deadline) override {
    pu::DispatchNativeMessages();
    // The queue is non-empty, or its generation has moved since `seen`. The loop still has events
    // to handle, so nothing is acted on until the window settles.
    if (q.Size() > 0 || q.Generation() != seen) return;
    if (guard.Ends()) return;
    // The top window is the thread's last one: a form or box opened over the main window comes
    // after it.
    pu::Window& w = *pu::ThreadWindows().back();
    // A window with this control is taken for a message box. It is noted as "caption: text" before
    // it is answered.
    if (w.Find("?UZIVATELSKY_TEXT") != nullptr) {
      boxes.push_back(w.Text() + ": " + w["?UZIVATELSKY_TEXT"].Text());
      // A box with only an OK button is acknowledged without using up an answer.
      if (w.Find("?BUTTON_OK") != nullptr) return w.Press("?BUTTON_OK");
      std::string a = "?BUTTON2";
      if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
      }
      return w.Press(a);
    }
    // Each step receives the top window, so a step meant for a form gets the form rather than the
    // main window.
    if (done < steps.size()) return steps[done++](w);
    // A wait with no step left to run is a failure. Posting CloseDown to every window lets Run
    // return instead of waiting on.
    ADD_FAILURE() << w.ProcedureName() << " still waits after the last step";
    for (pu::Window* each : pu::ThreadWindows()) each->Post(pu::EVENT::CloseDown);
    (void)deadline;
  }
};

using OutputRows = std::vector<std::pair<int32_t, std::string>>;

// Creates the outputs file and adds each (number, name) pair in turn. Create, Open and every Add
// must return 0; the first failure ends the helper at once.
void AddOutputs(const OutputRows& rows) {
  platform::rec::File<data::OutputsRecord> f(data::OutputsDecl());
  ASSERT_EQ(f.Create(), 0);
  ASSERT_EQ(f.Open(), 0);
  for (const auto& [n, name] : rows) {
    f.rec.CISLO = n;
    f.rec.NAZEV = name;
    ASSERT_EQ(f.Add(), 0);
  }
}

// Drops trailing blanks, as fixed-width text fields are padded.
std::string Trim(const std::string& s) { return std::string(platform::text::TrimRight(s)); }

// Every stored output in CISLO key order, with trailing blanks cut from the names. If the file
// does not open, the result is an empty list. The output-list test compares it row for row with
// its table.
std::vector<std::pair<int32_t, std::string>> Outputs() {
  platform::rec::File<data::OutputsRecord> f(data::OutputsDecl());
  std::vector<std::pair<int32_t, std::string>> out;
  if (f.Open() != 0) return out;
  // Key order by number, so "a number changed" (3 → 7) moves Sklad to the end of the read list.
  f.SetKeyOrder(data::OUT_KeyCislo);
  while (f.Next() == 0) out.emplace_back(f.rec.CISLO, std::string(platform::text::TrimRight(f.rec.NAZEV)));
  return out;
}

// The main window; `accepted` sees each accepted control before the
// window's own handling, `consume` may take it instead.
class Main : public ui::MainWindow {
 public:
  explicit Main(app::engine::PortOps ops) : MainWindow(std::move(ops)) {}
  // Sees the label of each accepted control, before `consume` and before the window's own handler.
  // The preset test uses it to read the preset buffer at the moment of choice.
  std::function<void(Main&, const std::string& label)> accepted;
  // Handles an accepted control in place of the window when it answers true.
  std::function<bool(Main&, const std::string& label)> consume;
  // When Accepted() names a control, its label goes to `accepted` and then to `consume`. If
  // `consume` answers true, kConsumed is returned and MainWindow's handling is skipped; in every
  // other case MainWindow::OnControlAccepted runs as usual.
  int OnControlAccepted() override {
    if (Win().Accepted() != 0) {
      const std::string label = Win().At(Win().Accepted())->Label();
      if (accepted) accepted(*this, label);
      if (consume && consume(*this, label)) return pu::kConsumed;
    }
    return MainWindow::OnControlAccepted();
  }
  ui::TaskList& List() { return Lists().Tasks(); }
  // Accepts a control as a press would (the controls of a tab that is not
  // shown included).
  void Accept(const char* label) { Win().Post(pu::EVENT::Accepted, Win().Number(label)); }
  // What ?COPY does (the window's commands): an insert that copies.
  void Copy() {
    // Both flags that the window's ?COPY sets before the insert. The copy tests check that both
    // are back to 0 once the main window is on top again.
    ui::CopyTaskPending = 1;
    Locals().CopyKeepsRecord = 1;
    Accept("?INSERT");
  }
  // 0 when no row is selected; otherwise the TAS:ID carried in the selected row's field 28.
  int32_t SelectedId() {
    const int sel = List().Selected();
    return sel == 0 ? 0 : static_cast<int32_t>(pu::ValueNumber(List().Row(sel).fields[kIdField - 1]));
  }
  // The description cells from the top row down, which is the order the list shows.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int r = 1; r <= List().Rows(); ++r) out.push_back(List().Cell(r, kPopis));
    return out;
  }
};

// Each test runs with the Operator as the thread's view, the thread's record files attached, and
// the fake clock in place. TearDown undoes these in reverse.
class MainListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any window is built, so the main window's loops pump through op_.
    pu::SetThreadView(&op_);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Attached before any test opens a record file. TearDown releases and detaches them.
    data::AttachThreadFiles();
    app::GCU = 0;
    app::CaptionText = " vELORN v. 1.0";
    // The icon file is written into the temporary folder before any window is opened.
    testsupport::WriteFile(dir_.file("velorn.ico"), testsupport::IconFile());
    // The platform's boxes are noted; a question is answered Yes.
    platform::SetBoxView(
        [this](std::string_view text, std::string_view caption, platform::BoxIcon, unsigned buttons, unsigned) {
          // Platform boxes are recorded in the same list as window boxes.
          op_.boxes.push_back(std::string(caption) + ": " + std::string(text));
          // Yes when the box offers it, otherwise OK. The cancelled change's "Opravdu chcete
          // stornovat operaci?" is therefore confirmed, and the edit is dropped.
          return unsigned{(buttons & platform::BoxYes) != 0 ? platform::BoxYes : platform::BoxOk};
        });
  }
  // CopyTaskPending is a global that outlives the window, so it is reset here for the next test.
  void TearDown() override {
    platform::SetBoxView(nullptr);
    pu::SetThreadView(nullptr);
    data::ReleaseDataFiles();
    data::DetachThreadFiles();
    ui::CopyTaskPending = 0;
  }
  // Runs the main window through the steps; closes it down after them.
  void Run(Main& m, std::vector<Operator::Step> steps) {
    // The test's steps plus a final CloseDown. The run counts as complete only when done equals
    // the full step count.
    op_.steps = std::move(steps);
    op_.steps.push_back([](pu::Window& w) { w.Post(pu::EVENT::CloseDown); });
    op_.done = 0;
    // A fresh guard for each run, so an earlier run's waits do not shorten this one.
    op_.guard = {10000, "the main window"};
    m.Run();
    EXPECT_EQ(op_.done, op_.steps.size());
  }
  // A step on the main window (asserted to be the top window).
  static Operator::Step OnMain(std::function<void()> f) {
    // Wraps a step meant for the main window. The check catches a form or box that is still open
    // when the script expects the main window.
    return [f = std::move(f)](pu::Window& w) {
      EXPECT_EQ(w.ProcedureName(), "Main");
      f();
    };
  }

  // Declared first, so it outlives the other members while they are destroyed.
  Operator op_;
  // The temporary folder the tests run in. Files opened by relative name, such as "Tasks.tps", are
  // found there.
  testsupport::TempDir dir_{true};
  // Stands at kDay, 9:00:00, and moves only when a step moves it.
  testsupport::FakeClock clock_{kDay, kNine};
  // Keeps the fake clock in force for the fixture's lifetime.
  testsupport::ClockGuard guard_{&clock_};
  testsupport::RecordingPort port_;
};

// Each stored task's row is checked cell by cell against the table. The table covers the repeat
// text, the colour by state, the icon, the time picture, the last-run date, and the TAS:ID carried
// in the row.
TEST_F(MainListsTest, TaskRowsShowRepeatColoursAndIconOfTheStoredTasks) {
  struct Row {
    Stored in;
    const char* opakovat;
    pu::CellColors colours;  // each of the five text columns
    int icon;
    const char* lastRun;
  };
  // Four values per cell. Red and orange differ from each other only in the first value, the one
  // the filter test reads as `.fg`.
  const pu::CellColors plain{N, N, N, N};
  const pu::CellColors red{0xFF, N, 0xFFFFFF, N};
  const pu::CellColors orange{0x80FF, N, 0xFFFFFF, N};
  // In time order, as the list shows them.
  const std::vector<Row> table = {
      {{"Po a St", TimeFromHms(6, 0, 0), 1, 0, "0A"}, "ANO", plain, 1, ""},
      {{"bez dnů", TimeFromHms(6, 30, 0), 1, 0, "00"}, "NE", plain, 1, ""},
      {{"prázdná maska", TimeFromHms(7, 0, 0), 1, 0, ""}, "NE", plain, 1, ""},
      {{"neaktivní mazaná", TimeFromHms(7, 30, 0), 0, 1, "7F"}, "ANO", red, 2, ""},
      {{"neaktivní", TimeFromHms(8, 0, 0), 0, 0, "00"}, "NE", red, 2, ""},
      {{"mazaná", TimeFromHms(8, 30, 0), 1, 1, "00", DateFromYmd(2026, 2, 27)}, "NE", orange, 1, "27.02.2026"},
      {{"aktivní 2", TimeFromHms(9, 30, 0), 2, 0, "40"}, "ANO", plain, 2, ""},
      {{"aktivní 2 mazaná", TimeFromHms(10, 0, 0), 2, 1, "00"}, "NE", orange, 2, ""},
  };
  // Kept in table order, so ids[i] is the TAS:ID that row i + 1 must carry.
  std::vector<int32_t> ids;
  for (const Row& r : table) ids.push_back(AddTask(r.in));
  Main m(port_.Ops());
  Run(m, {OnMain([&] {
        ui::TaskList& l = m.List();
        // Every stored task has a time, so every one of them shows; none is left out.
        ASSERT_EQ(l.Rows(), static_cast<int>(table.size()));
        EXPECT_EQ(l.Icons(), (std::vector<std::string>{"~Tag.ico", "~Untag.ico"}));
        for (std::size_t i = 0; i < table.size(); ++i) {
          const Row& r = table[i];
          const int row = static_cast<int>(i) + 1;
          SCOPED_TRACE(r.in.name);
          EXPECT_EQ(l.Cell(row, kPopis), r.in.name);
          // The time cell is the @t7 picture of the stored time, with trailing blanks cut.
          EXPECT_EQ(l.Cell(row, kCas),
                    platform::text::TrimRight(pu::FormatPicture("@t7", pu::Value(int64_t{r.in.time}))));
          // In the table, "ANO" goes with the masks "0A", "7F" and "40". "NE" goes with "00" and
          // the empty mask.
          EXPECT_EQ(l.Cell(row, kOpakovani), r.opakovat);
          EXPECT_EQ(l.Cell(row, kNaposledy), r.lastRun);
          EXPECT_EQ(l.Cell(row, kA), std::to_string(r.in.active));
          EXPECT_EQ(l.Icon(row, kA), r.icon);
          // The A column keeps plain colours, even on the red and orange rows.
          EXPECT_EQ(l.Colors(row, kA), plain);
          for (int c : {kCas, kOpakovani, kPrvni, kPopis, kNaposledy}) EXPECT_EQ(l.Colors(row, c), r.colours) << c;
          EXPECT_EQ(pu::ValueNumber(l.Row(row).fields[kIdField - 1]), ids[i]) << "TAS:ID travels with the row";
        }
      })});
}

// The task is run by the scan for the last time and set inactive. It then drops out of the
// filtered list when the scan refills it, while the selection stays on the row number it had. Once
// the filter is cleared, the task shows again in the inactive colour.
TEST_F(MainListsTest, WithTheFilterATaskTheSchedulerSetsInactiveIsGoneAfterTheRefill) {
  using Names = std::vector<std::string>;
  AddTask({"ranní", TimeFromHms(6, 0, 0)});
  AddTask({"vypnutá", TimeFromHms(7, 0, 0), 0});
  // Weekly, every day, one run left, not deleting itself: the run sets it
  // inactive.
  const int32_t due = AddTask({"poslední běh", TimeFromHms(8, 59, 0), 1, 0, "7F", 0, 1});
  AddTask({"večerní", TimeFromHms(20, 0, 0)});
  Main m(port_.Ops());
  Run(m, {OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"ranní", "vypnutá", "poslední běh", "večerní"}));
            // What ?FILTR_ZOBRAZENI does when checked.
            m.Lists().SetTaskFilter(true);
            m.Refresh(1);
            EXPECT_EQ(m.Names(), (Names{"ranní", "poslední běh", "večerní"}));
            // Row 2 of the filtered list is "poslední běh", the due task.
            m.Win().Choose("?LIST", 2);
          }),
          OnMain([&] {
            EXPECT_EQ(m.SelectedId(), due);
            // The scan is called directly from the step, not through the window's loop. Its refill
            // is already visible in the checks that follow.
            m.Engine().scheduler.ScanTasks();
            const auto stored = Tasks();
            ASSERT_EQ(stored.size(), 4u);
            EXPECT_EQ(stored[2].AKTIVNI, 0) << "the scan ran it for the last time";
            EXPECT_EQ(stored[2].POSLEDNI_SPUSTENI, kDay);
            EXPECT_EQ(m.Names(), (Names{"ranní", "večerní"})) << "the scan's refill";
            EXPECT_EQ(m.List().Cell(m.List().Selected(), kPopis), "večerní") << "the selection stays on its row";
            // Cleared.
            m.Lists().SetTaskFilter(false);
            m.Refresh(1);
            EXPECT_EQ(m.Names(), (Names{"ranní", "vypnutá", "poslední běh", "večerní"}));
            // Row 3 is "poslední běh" once more. It is shown in the inactive colour, with today as
            // its last run.
            EXPECT_EQ(m.List().Colors(3, kPopis).fg, ui::kInactiveColor);
            EXPECT_EQ(m.List().Cell(3, kNaposledy), "02.03.2026");
          })});
}

TEST_F(MainListsTest, ACopyKeepsDescriptionFileAndLengthAndTakesEveryDefaultAndTheNextNumber) {
  // The same copy is made twice. In the first pass the copy comes at once; in the second, after a
  // scan has refilled the list. Each pass empties the task file first, so the IDs and the stored
  // count are the same in both.
  for (const bool afterScan : {false, true}) {
    SCOPED_TRACE(afterScan ? "after a scan refilled the list" : "at once");
    {
      platform::rec::File<TasksRecord> f(data::TasksDecl());
      ASSERT_EQ(f.Create(), 0);
      ASSERT_EQ(f.Open(), 0);
      // In file order every record is visited once, and each one is deleted, leaving the file
      // empty.
      f.SetFileOrder();
      while (f.Next() == 0) ASSERT_EQ(f.Delete(), 0);
    }
    // Due now and run by the scan; the copied task later, with every
    // field away from its default.
    AddTask({"ranní hlášení", TimeFromHms(8, 59, 0), 1, 0, "7F", 0, 3});
    // Every field differs from its default, so the checks below show which fields the copy keeps
    // (name, file and length) and which it resets.
    Stored source{"Zvonění", TimeFromHms(10, 0, 0), 1, 0, "7F", DateFromYmd(2026, 2, 23), 5, TimeFromHms(0, 5, 0)};
    const int32_t sourceId = AddTask(source);
    Main m(port_.Ops());
    // ?COPY as the window's command does it, in place of it.
    m.consume = [](Main& main, const std::string& label) {
      if (label != "?COPY") return false;
      main.Copy();
      return true;
    };
    int32_t next = 0;
    platform::StdTime opened = 0;
    // The one question box the copy raises gets "?BUTTON1", which answers it "OK".
    op_.answers = {"?BUTTON1"};  // no output chosen: "OK"
    Run(m, {OnMain([&] { m.Win().Choose("?LIST", 2); }), OnMain([&] {
              ASSERT_EQ(m.SelectedId(), sourceId);
              if (afterScan) {
                m.Engine().scheduler.ScanTasks();
                EXPECT_EQ(Tasks()[0].POSLEDNI_SPUSTENI, kDay) << "the scan ran the first task";
              }
              // The buffer holds another task (as a form or a command may
              // leave it).
              data::Files().TASKS.rec.NAZEV = "jiná";
              // The buffer now holds other values. The form must still show "Zvonění" and 0:05:00,
              // so the copy takes the selected task rather than whatever is in the buffer.
              data::Files().TASKS.rec.DELKA_SOUBORU = TimeFromHms(0, 0, 7);
              // Once through the popup item, which presses ?COPY.
              if (afterScan)
                m.List().ChoosePopup(1);
              else
                m.Copy();
            }),
            [&](pu::Window& w) {
              ASSERT_EQ(w.ProcedureName(), "Editace_uloh");
              EXPECT_EQ(w.Text(), "Přidání úlohy");
              const TasksRecord& t = data::Files().TASKS.rec;
              // The number the form gave the new record. It must match both the stored copy and
              // the selection afterwards.
              next = t.ID;
              opened = t.CAS_SPUSTENI;
              // The start time is the clock's own time, not the source's 10:00.
              EXPECT_EQ(t.CAS_SPUSTENI, clock_.ClockTime()) << "now";
              EXPECT_EQ(t.NAZEV, "Zvonění");
              EXPECT_EQ(t.DELKA_SOUBORU, TimeFromHms(0, 5, 0));
              w.Press("?OK");
            },
            OnMain([&] {
              EXPECT_EQ(ui::CopyTaskPending, 0);
              EXPECT_EQ(m.Locals().CopyKeepsRecord, 0);
              // After the form is confirmed, the list selects the new record.
              EXPECT_EQ(m.SelectedId(), next) << "the list shows the copy";
            })});
    const auto stored = Tasks();
    ASSERT_EQ(stored.size(), 3u);
    const TasksRecord& copy = stored[2];
    // The copy's number is the one after the source's, the highest number stored.
    EXPECT_EQ(copy.ID, sourceId + 1);
    EXPECT_EQ(next, copy.ID);
    EXPECT_EQ(copy.NAZEV, "Zvonění");
    EXPECT_EQ(copy.PREHRAT, "/nikde/Zvonění.wav");
    EXPECT_EQ(copy.DELKA_SOUBORU, TimeFromHms(0, 5, 0));
    EXPECT_EQ(copy.DATUM_SPUSTENI, kDay);
    // The low two digits are dropped, keeping whole seconds. For example, an opened value of
    // 3240051 gives 3240050 / 100 * 100 + 1 = 3240001.
    EXPECT_EQ(copy.CAS_SPUSTENI, (opened - 1) / 100 * 100 + 1) << "now, in whole seconds as the entry holds it";
    EXPECT_EQ(copy.AKTIVNI, 1);
    // From here on the source's values do not carry over: repeat mask, count, last run and
    // auto-delete take their defaults.
    EXPECT_EQ(copy.OPAKOVANI, "00");
    EXPECT_EQ(copy.OPAKOVANI_POCET, 0);
    EXPECT_EQ(copy.POSLEDNI_SPUSTENI, 0);
    EXPECT_EQ(copy.AUTOMATICKY_SMAZAT, 1);
    for (const std::string* v : {&copy.VYSTUP1_5, &copy.VYSTUP2_5, &copy.VYSTUP3_5, &copy.VYSTUP4_5, &copy.VYSTUP5_5})
      EXPECT_EQ(*v, "00");
    // The source record is unchanged, its count of 5 included.
    EXPECT_EQ(stored[1].NAZEV, "Zvonění") << "the source stays";
    EXPECT_EQ(stored[1].OPAKOVANI_POCET, 5);
    // Cleared so each pass starts with an empty box list.
    op_.boxes.clear();
  }
}

// With an empty list, the copy's ?INSERT opens no form. The next wait finds the main window again,
// both flags are cleared, and no task has been written.
TEST_F(MainListsTest, ACopyWithoutASelectedTaskOpensNothing) {
  Main m(port_.Ops());
  Run(m, {OnMain([&] {
            EXPECT_EQ(m.List().Rows(), 0);
            m.Copy();
          }),
          OnMain([&] {
            EXPECT_EQ(ui::CopyTaskPending, 0);
            EXPECT_EQ(m.Locals().CopyKeepsRecord, 0);
          })});
  EXPECT_TRUE(Tasks().empty());
}

// An insert confirmed in the task form writes one task. A change that is cancelled, once its
// question box is confirmed, leaves both the stored task and the list's row as they were.
TEST_F(MainListsTest, AnInsertConfirmedAddsATaskAndACancelledChangeWritesNothing) {
  // One output exists before the window opens.
  AddOutputs({{1, "Hala"}});
  Main m(port_.Ops());
  Run(m, {OnMain([&] {
            // With no task in the list, both the ?COPY button and the popup item are disabled.
            // Adding a task enables them again.
            EXPECT_FALSE(m.Win()["?COPY"].Enabled()) << "no task to copy";
            EXPECT_FALSE(m.List().PopupItems().at(0).enabled);
            EXPECT_EQ(m.List().PopupItems().at(0).text, "&Kopíruj úlohu");
            m.Accept("?INSERT");
          }),
          [&](pu::Window& w) {
            ASSERT_EQ(w.ProcedureName(), "Editace_uloh");
            EXPECT_EQ(w.Text(), "Přidání úlohy");
            w.Enter("?TAS:NAZEV", "Polední zvonění");
            w.Enter("?TAS:PREHRAT", "/zvuky/poledne.wav");
            // ?BUTTON_1 is pressed before OK. The stored VYSTUP1_5 is then checked as "08", and no
            // other box is expected besides the cancel question.
            w.Press("?BUTTON_1");
            w.Press("?OK");
          },
          OnMain([&] {
            ASSERT_EQ(m.List().Rows(), 1);
            EXPECT_EQ(m.List().Cell(1, kPopis), "Polední zvonění");
            EXPECT_TRUE(m.Win()["?COPY"].Enabled());
            EXPECT_TRUE(m.List().PopupItems().at(0).enabled);
            m.Accept("?CHANGE");
          }),
          [&](pu::Window& w) {
            ASSERT_EQ(w.ProcedureName(), "Editace_uloh");
            EXPECT_EQ(w.Text(), "Změna úlohy");
            // ?CHANGE opens the form with the selected task's record in the buffer.
            EXPECT_EQ(data::Files().TASKS.rec.NAZEV, "Polední zvonění");
            w.Enter("?TAS:NAZEV", "Jiný popis");
            w.Press("?CANCEL");
          },
          OnMain([&] { EXPECT_EQ(m.List().Cell(1, kPopis), "Polední zvonění"); })});
  const auto stored = Tasks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].NAZEV, "Polední zvonění");
  EXPECT_EQ(stored[0].PREHRAT, "/zvuky/poledne.wav");
  EXPECT_EQ(stored[0].VYSTUP1_5, "08");
  EXPECT_EQ(stored[0].DATUM_SPUSTENI, kDay);
  // Exactly one box was noted: the platform's cancel question. Nothing came from the insert.
  EXPECT_EQ(op_.boxes, (std::vector<std::string>{"Změny nebudou uloženy!: Opravdu chcete stornovat operaci?"}));
}

// The rows build on each other: each row's stored list is the result after that row's acts and all
// the acts of earlier rows. A refused number leaves the edit open, so the next row begins with
// Esc.
TEST_F(MainListsTest, OutputListEditsAreWrittenAtOnceAndATakenNumberOrZeroIsRefused) {
  using Rows = OutputRows;
  AddOutputs({{1, "Hala"}, {2, "Dvůr"}, {3, "Sklad"}});
  Main m(port_.Ops());
  ui::OutputList& l = m.Lists().Outputs();
  // These build the acts. Each returned lambda copies its own arguments, and reaches the list and
  // the window by reference; both outlive Run.
  const auto type = [&](int column, const char* text) { return [&l, column, text] { l.EditType(column, text); }; };
  const auto key = [&](int k) { return [&l, k] { l.EditKey(k); }; };
  const auto choose = [&](int row) { return [&m, row] { m.Win().Choose("?LIST:2", row); }; };
  const auto accept = [&](const char* label) { return [&m, label] { m.Accept(label); }; };
  // The ASCII carriage return (Enter), which ends an edit, and escape, which abandons it.
  constexpr int kEnter = 0x0D, kEsc = 0x1B;
  struct Row {
    const char* what;
    std::vector<std::function<void()>> acts;  // one step each
    Rows stored;
    bool editing;  // after the acts
    int boxes;     // error boxes shown
  };
  // In "a number taken", row 3 holds number 4 (Brána), since the list is in number order. Number 2
  // belongs to Dvorek, so nothing is written and one error box is shown.
  const std::vector<Row> table = {
      {"a new row",
       {accept("?INSERT:2"), type(1, "4"), type(2, "Brána"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvůr"}, {3, "Sklad"}, {4, "Brána"}},
       false,
       0},
      {"a name changed",
       {choose(2), accept("?CHANGE:2"), type(2, "Dvorek"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvorek"}, {3, "Sklad"}, {4, "Brána"}},
       false,
       0},
      {"a number changed",
       {choose(3), accept("?CHANGE:2"), type(1, "7"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvorek"}, {4, "Brána"}, {7, "Sklad"}},
       false,
       0},
      {"a number taken",
       {choose(3), accept("?CHANGE:2"), type(1, "2"), type(2, "Vrata"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvorek"}, {4, "Brána"}, {7, "Sklad"}},
       true,
       1},
      {"number 0",
       {key(kEsc), choose(1), accept("?CHANGE:2"), type(1, "0"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvorek"}, {4, "Brána"}, {7, "Sklad"}},
       true,
       0},
      {"a new row numbered 0",
       {key(kEsc), accept("?INSERT:2"), type(1, "0"), type(2, "Nula"), key(kEnter)},
       {{1, "Hala"}, {2, "Dvorek"}, {4, "Brána"}, {7, "Sklad"}},
       true,
       0},
      {"a delete", {key(kEsc), choose(2), accept("?DELETE:2")}, {{1, "Hala"}, {4, "Brána"}, {7, "Sklad"}}, false, 0},
  };
  // Each act becomes a step of its own, so the window handles each one in its own wait before the
  // row's check step runs.
  std::vector<Operator::Step> steps;
  for (const Row& row : table) {
    for (const auto& act : row.acts) steps.push_back(OnMain(act));
    steps.push_back(OnMain([&] {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(Outputs(), row.stored);
      EXPECT_EQ(l.Editing(), row.editing);
      ASSERT_EQ(static_cast<int>(op_.boxes.size()), row.boxes);
      if (row.boxes > 0) {
        EXPECT_NE(op_.boxes[0].find("40"), std::string::npos) << op_.boxes[0];
      }
      // A zero number is refused without any box. The edit stays open on column 1.
      if (std::string(row.what).find("numbered 0") != std::string::npos || std::string(row.what) == "number 0") {
        EXPECT_EQ(l.EditColumn(), 1) << "the edit stays on the number";
      }
      // Emptied so each row counts only its own boxes.
      op_.boxes.clear();
      // The rows shown are those stored.
      Rows shown;
      // The shown rows are compared only when no edit is open. An open edit may still show the
      // refused, typed values.
      for (int r = 1; r <= l.Rows(); ++r) shown.emplace_back(std::stoi(l.Cell(r, 1)), l.Cell(r, 2));
      if (!row.editing) {
        EXPECT_EQ(shown, row.stored);
      }
    }));
  }
  Run(m, std::move(steps));
}

// Two presets share the name "Vše". Each choice must load the record on its own row, known by its
// number, not the first record with that name. A preset deleted after the list was filled loads an
// empty buffer.
TEST_F(MainListsTest, APresetChosenAmongTwoOfTheSameNameLoadsItsOwnRecord) {
  {
    platform::rec::File<data::PresetRecord> f(data::PresetDecl());
    ASSERT_EQ(f.Create(), 0);
    ASSERT_EQ(f.Open(), 0);
    for (const auto& [name, mask] :
         std::vector<std::pair<std::string, std::string>>{{"Vše", "FF"}, {"Hala", "01"}, {"Vše", "0F"}}) {
      // The buffer is cleared, given its defaults and auto-numbered before each Add, so the
      // presets get numbers 1, 2 and 3 in this order.
      f.ClearBuffer();
      data::PrimePresetDefaults(f.rec);
      ASSERT_EQ(f.PrimeAutoNumber(), 0);
      f.rec.NAZEV = name;
      f.rec.VYSTUP1_5 = mask;
      ASSERT_EQ(f.Add(), 0);
    }
  }
  Main m(port_.Ops());
  std::vector<std::string> seen;
  // Runs before the window's handler, reading the preset buffer as the choice left it.
  m.accepted = [&](Main&, const std::string& label) {
    const data::PresetRecord& p = data::Files().PRESET.rec;
    if (label == "?PRE:NAZEV") seen.push_back(std::to_string(p.ID) + " " + Trim(p.NAZEV) + " " + p.VYSTUP1_5);
  };
  ui::PresetDropList& d = m.Lists().Presets();
  Run(m, {OnMain([&] {
            ASSERT_EQ(d.Rows(), 3);
            EXPECT_EQ(d.Cell(1, 1), "Vše");
            EXPECT_EQ(d.Cell(3, 1), "Vše");
            // The second column shows the preset's number: row 3 is the "Vše" with ID 3.
            EXPECT_EQ(d.Cell(3, 2), "3");
            m.Win().Choose("?PRE:NAZEV", 3);
          }),
          OnMain([&] { m.Win().Choose("?PRE:NAZEV", 1); }), OnMain([&] { m.Win().Choose("?PRE:NAZEV", 2); }),
          OnMain([&] {
            // A preset deleted since the list was filled: no preset.
            platform::rec::File<data::PresetRecord> f(data::PresetDecl());
            ASSERT_EQ(f.Open(), 0);
            f.rec.ID = 3;
            ASSERT_EQ(f.SetKeyFromBuffer(data::PRE_KeyId), 0);
            ASSERT_EQ(f.Next(), 0);
            ASSERT_EQ(f.Delete(), 0);
            m.Win().Choose("?PRE:NAZEV", 3);
          })});
  // The last entry, "0  ", is an empty buffer: number 0, an empty name and an empty mask.
  EXPECT_EQ(seen, (std::vector<std::string>{"3 Vše 0F", "1 Vše FF", "2 Hala 01", "0  "}));
}

// The tasks are stored out of time order. The list starts in time order. A header click sorts by
// description, case aside, with the Czech Č after C. A shift click returns to the time order and
// clears both the order text and the header mark.
TEST_F(MainListsTest, AHeaderClickSortsTheTaskListAndShiftClickGoesBackToTheTimeOrder) {
  using Names = std::vector<std::string>;
  AddTask({"Čas", TimeFromHms(8, 0, 0)});
  AddTask({"ahoj", TimeFromHms(12, 0, 0)});
  AddTask({"Beta", TimeFromHms(6, 0, 0)});
  Main m(port_.Ops());
  Run(m, {OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"Beta", "Čas", "ahoj"}));
            // A header click is a mouse down at row 0 of the column, followed by the region's
            // mouse up.
            m.List().MouseDown(ui::kMouseLeft, 0, kPopis, false);
            m.List().RegionMouse(pu::EVENT::MouseUp, true);
          }),
          OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"ahoj", "Beta", "Čas"}));
            EXPECT_EQ(m.List().OrderText(), "+UPPER(TAS:NAZEV)");
            EXPECT_EQ(m.List().Column(kPopis).header, "Popis úlohy[+]");
            m.List().MouseDown(ui::kShiftMouseLeft, 0, kPopis, false);
            m.List().RegionMouse(pu::EVENT::MouseUp, true);
          }),
          OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"Beta", "Čas", "ahoj"}));
            EXPECT_EQ(m.List().OrderText(), "");
            EXPECT_EQ(m.List().Column(kPopis).header, "Popis úlohy");
            // LastTaskSortOrder is 1 after the return to the time order.
            EXPECT_EQ(m.Locals().LastTaskSortOrder, 1);
          })});
}

// A descending description sort stays through the scan's refill and through the filter. Only a
// shift click, here on the time column, returns the list to time order, and the filter stays on.
TEST_F(MainListsTest, AHeaderSortStaysThroughTheScansRefillAndTheFilterUntilShiftClick) {
  using Names = std::vector<std::string>;
  AddTask({"večerní", TimeFromHms(20, 0, 0)});
  AddTask({"Ranní", TimeFromHms(6, 0, 0)});
  // Weekly, every day, one run left: the scan runs it and sets it inactive.
  AddTask({"poslední běh", TimeFromHms(8, 59, 0), 1, 0, "7F", 0, 1});
  AddTask({"Čtení", TimeFromHms(7, 0, 0), 0});
  Main m(port_.Ops());
  const auto headers = [&] {
    std::vector<std::string> out;
    for (int c = 1; c <= m.List().Columns(); ++c) out.push_back(m.List().Column(c).header);
    return out;
  };
  // The headers with no sort mark, in column order.
  const std::vector<std::string> plain = {"A", "Čas", "Opakování", "První spuštění", "Popis úlohy", "Naposledy spuštěno"};
  std::vector<std::string> sorted = plain;
  sorted[kPopis - 1] = "Popis úlohy[-]";
  Run(m, {OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"Ranní", "Čtení", "poslední běh", "večerní"}));
            EXPECT_EQ(headers(), plain);
            m.List().MouseDown(ui::kMouseLeft, 0, kPopis, false);
            // The first click sorts ascending; the second click on the same column sorts
            // descending and marks the header "[-]".
            m.List().RegionMouse(pu::EVENT::MouseUp, true);
          }),
          OnMain([&] {
            m.List().MouseDown(ui::kMouseLeft, 0, kPopis, false);
            m.List().RegionMouse(pu::EVENT::MouseUp, true);
          }),
          OnMain([&] {
            const Names descending{"večerní", "Ranní", "poslední běh", "Čtení"};
            EXPECT_EQ(m.Names(), descending);
            EXPECT_EQ(headers(), sorted);
            m.Engine().scheduler.ScanTasks();
            EXPECT_EQ(Tasks()[2].AKTIVNI, 0) << "the scan ran it for the last time";
            EXPECT_EQ(m.Names(), descending) << "the scan's refill keeps the order";
            m.Lists().SetTaskFilter(true);
            m.Refresh(1);
            // The filter leaves out "Čtení", stored inactive, and "poslední běh", set inactive by
            // the scan.
            EXPECT_EQ(m.Names(), (Names{"večerní", "Ranní"}));
            EXPECT_EQ(m.List().OrderText(), "-UPPER(TAS:NAZEV)");
            EXPECT_EQ(headers(), sorted);
            m.List().MouseDown(ui::kShiftMouseLeft, 0, kCas, false);
            m.List().RegionMouse(pu::EVENT::MouseUp, true);
          }),
          OnMain([&] {
            EXPECT_EQ(m.Names(), (Names{"Ranní", "večerní"})) << "the time order, still filtered";
            EXPECT_EQ(m.List().OrderText(), "");
            EXPECT_EQ(headers(), plain);
          })});
}

// The tasks' numbers in a list's order (the key order for ""), by a full
// sort of the tasks in TAS:ID order (file order here): stable, Czech order
// without case for texts; the key order leaves out the tasks without a time.
std::vector<int32_t> FullSort(const std::vector<TasksRecord>& stored, const std::string& order, bool activeOnly) {
  // An empty order stands for the key order by start time. ParseOrderText reads the order the same
  // way the list's order text is written.
  const auto items = platform::rec::ParseOrderText(data::TasksDecl(), order.empty() ? "+TAS:CAS_SPUSTENI" : order);
  std::vector<TasksRecord> in;
  for (const TasksRecord& t : stored)
    if ((!activeOnly || t.AKTIVNI == 1) && (!order.empty() || t.CAS_SPUSTENI != 0)) in.push_back(t);
  // The sort is stable and `stored` is in TAS:ID order, so tasks equal on every item stay in ID
  // order.
  std::stable_sort(in.begin(), in.end(), [&](const TasksRecord& a, const TasksRecord& b) {
    for (const platform::rec::OrderItem& o : *items) {
      const auto& field = data::TasksDecl().fields[static_cast<std::size_t>(o.field)];
      const pu::Value va = field.get(&a), vb = field.get(&b);
      int c;
      // Text fields compare in Czech order without case, so "ahoj" sorts before "Beta". Every
      // other field compares by its numeric value.
      if (field.IsText())
        c = platform::text::CompareCzNoCase(std::get<std::string>(va), std::get<std::string>(vb));
      else
        c = pu::ValueNumber(va) < pu::ValueNumber(vb) ? -1 : pu::ValueNumber(va) > pu::ValueNumber(vb) ? 1 : 0;
      // Descending only reverses the comparison; tied tasks still keep their ID order.
      if (o.descending) c = -c;
      if (c != 0) return c < 0;
    }
    // Equal on every item: false, so the earlier task stays first.
    return false;
  });
  std::vector<int32_t> ids;
  for (const TasksRecord& t : in) ids.push_back(t.ID);
  return ids;
}

// Tasks with empty values, ties and Czech letters.
void AddSortingTasks(int n) {
  platform::rec::File<TasksRecord> f(data::TasksDecl());
  ASSERT_EQ(f.Create(), 0);
  ASSERT_EQ(f.Open(), 0);
  const char* names[] = {"čaj", "Cesta", "ČAS", "", "ahoj", "Áčko", "cesta", "Žába", "zima", "Ahoj", "řeka",
                         "Řím", "ŘÍM", "", "éra", "Eva", "dům", "Dum", "chata", "Hrad", "cihla", "Čaj"};
  for (int i = 0; i < n; ++i) {
    f.ClearBuffer();
    data::PrimeTaskDefaults(f.rec);
    ASSERT_EQ(f.PrimeAutoNumber(), 0);
    f.rec.NAZEV = names[i % 22];
    // AKTIVNI is 0 when i is a multiple of 4, and otherwise 2 when i is a multiple of 7. For
    // example, i = 7 gives 2, while i = 28 gives 0 because the 4 check comes first. All other
    // tasks get 1.
    f.rec.AKTIVNI = static_cast<uint8_t>(i % 4 == 0 ? 0 : i % 7 == 0 ? 2 : 1);
    // Five times (ties), and none.
    f.rec.CAS_SPUSTENI = i % 6 == 5 ? 0 : TimeFromHms(6 + (i * 7) % 5, 30, 0);
    // When i % 9 == 8 there is no date. Otherwise the month is 1 to 3 and the day 1 to 4; for
    // example, i = 2 gives month 3 and day 1 + 10 % 4 = 3.
    f.rec.DATUM_SPUSTENI = i % 9 == 8 ? 0 : DateFromYmd(2026, 1 + i % 3, 1 + (i * 5) % 4);
    // Odd tasks have a last run on 1 to 3 February. Even tasks have none.
    f.rec.POSLEDNI_SPUSTENI = i % 2 == 0 ? 0 : DateFromYmd(2026, 2, 1 + i % 3);
    ASSERT_EQ(f.Add(), 0);
  }
}

// The thread's data files for a test's length.
struct ThreadFiles {
  // The files are attached before they are set up. The destructor releases and detaches them in
  // the opposite order.
  ThreadFiles() {
    data::AttachThreadFiles();
    data::ThreadSetUpDataFiles();
  }
  ~ThreadFiles() {
    data::ReleaseDataFiles();
    data::DetachThreadFiles();
  }
  // Not copyable, so the files are released and detached exactly once.
  ThreadFiles(const ThreadFiles&) = delete;
  ThreadFiles& operator=(const ThreadFiles&) = delete;
};

// The main window's lists on a window of their controls.
struct BareLists {
  pu::Window w{"Main"};
  ui::MainLocals locals;
  ui::MainLists lists;
  BareLists() {
    for (const char* l : {"?LIST", "?LIST:2"}) w.Add(pu::ControlKind::List, l);
    w.Add(pu::ControlKind::DropList, "?PRE:NAZEV");
    for (const char* b : {"?INSERT", "?CHANGE", "?COPY", "?INSERT:2", "?CHANGE:2", "?DELETE:2"})
      w.Add(pu::ControlKind::Button, b);
    // The callback given to SetUp answers 2 whatever its arguments.
    lists.SetUp(w, locals, [](int, uint8_t) { return uint8_t{2}; });
    lists.SetUpRest(w);
  }
  // The TAS:IDs of the rows now shown, from the top row down.
  std::vector<int32_t> Page() {
    std::vector<int32_t> ids;
    ui::TaskList& l = lists.Tasks();
    for (int r = 1; r <= l.Rows(); ++r) ids.push_back(static_cast<int32_t>(pu::ValueNumber(l.Row(r).fields[kIdField - 1])));
    return ids;
  }
};

// Every order the task list's headers give (each column both ways, and
// orders of several columns), with and without the active-only filter,
// over tasks with empty values, ties and Czech letters: the first page,
// the page after a page down, the last page and the page kept around a
// selected task are those of a full sort of the stored tasks (Czech order
// without case for the description, ties by file order), and the thumb
// stands where the page does.
TEST(TaskListOrders, EveryPageIsThatOfAFullSort) {
  testsupport::TempDir dir(true);
  ThreadFiles files;
  // 44 tasks, so each order fills several pages of 5 and the cycled names repeat.
  AddSortingTasks(44);
  const std::vector<TasksRecord> stored = Tasks();

  const auto sorted = [&](const std::string& order, bool activeOnly) { return FullSort(stored, order, activeOnly); };

  // Rows per page. The page checks and the clamping in `expect` depend on it.
  constexpr int kItems = 5;
  BareLists bare;
  pu::Window& w = bare.w;
  ui::MainLists& lists = bare.lists;
  ui::TaskList& list = lists.Tasks();
  list.SetItems(kItems);
  const auto page = [&] { return bare.Page(); };
  const auto selectedId = [&] {
    return list.Selected() == 0 ? 0 : static_cast<int32_t>(pu::ValueNumber(list.Row(list.Selected()).fields[kIdField - 1]));
  };
  // The page of a full sort from `start`, and its thumb.
  const auto expect = [&](const std::vector<int32_t>& all, int64_t start, const char* what) {
    SCOPED_TRACE(what);
    start = std::clamp<int64_t>(start, 0, std::max<int64_t>(static_cast<int64_t>(all.size()) - kItems, 0));
    const auto from = all.begin() + static_cast<std::ptrdiff_t>(start);
    EXPECT_EQ(page(), std::vector<int32_t>(from, from + std::min<std::ptrdiff_t>(kItems, all.end() - from)));
    EXPECT_EQ(list.ViewRecords(), static_cast<int64_t>(all.size()));
    EXPECT_EQ(list.RecordsBefore(), start);
  };

  // Runs the steps against the bare window, one per wait.
  testsupport::Scripted s(w);
  int n = 0;
  for (const char* order : testsupport::kTaskListOrders) {
    for (const bool activeOnly : {false, true}) {
      // The selected row cycles through 1 to 5 from one case to the next: n = 0 chooses row 1, and
      // n = 5 does again.
      const int row = 1 + n++ % kItems;
      const std::string what = std::string(order) + (activeOnly ? ", active only" : "");
      // Both sorts are computed once per case and copied into the steps, which run after the loop
      // has ended.
      const std::vector<int32_t> keyOrder = sorted("", activeOnly), all = sorted(order, activeOnly);
      // A task selected in the key order, on the second page.
      s.steps.push_back([&, activeOnly] {
        lists.SetTaskFilter(activeOnly);
        lists.TaskListSortHeader().ApplySortOrder("");
        list.Scroll(pu::EVENT::ScrollTop);
        list.Scroll(pu::EVENT::PageDown);
      });
      s.steps.push_back([&, row, keyOrder, what] {
        SCOPED_TRACE(what);
        expect(keyOrder, kItems, "the key order's second page");
        w.Choose("?LIST", row);
      });
      // The header click keeps it selected, on its row as far as the tasks
      // before it allow.
      s.steps.push_back([&, order, row, all, keyOrder, what] {
        SCOPED_TRACE(what);
        // The task on the chosen row of the key order's second page, at position kItems + row − 1.
        const int32_t chosen = keyOrder[static_cast<std::size_t>(kItems + row - 1)];
        lists.TaskListSortHeader().ApplySortOrder(order);
        const auto at = std::find(all.begin(), all.end(), chosen) - all.begin();
        // The selected task stays on its row. The page starts row − 1 tasks before it, clamped at
        // the ends: if the task is second in the new order and the row is 3, the start of −1
        // becomes 0.
        expect(all, at - (row - 1), "around the selection");
        EXPECT_EQ(selectedId(), chosen);
        list.Scroll(pu::EVENT::ScrollTop);
      });
      s.steps.push_back([&, all, what] {
        SCOPED_TRACE(what);
        expect(all, 0, "the first page");
        list.Scroll(pu::EVENT::PageDown);
      });
      s.steps.push_back([&, all, what] {
        SCOPED_TRACE(what);
        expect(all, kItems, "after a page down");
        list.Scroll(pu::EVENT::ScrollBottom);
      });
      s.steps.push_back([&, all, what] {
        SCOPED_TRACE(what);
        // The last full page starts at size − 5.
        expect(all, static_cast<int64_t>(all.size()) - kItems, "the last page");
      });
    }
  }
  s.Run();
  EXPECT_EQ(s.next, s.steps.size());
}

// The file's tables and indexes as the sqlite3 tool lists them, and the
// rows of its layout table.
std::vector<std::string> Schema() {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2("Tasks.tps", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master UNION ALL "
                               "SELECT name || ' = ' || value FROM velorn_meta WHERE name <> 'collation' ORDER BY 1",
                               -1, &st, nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A task file as an earlier build left it (no write-ahead log, no mark, no
// version of the collation, so it is reindexed at its open) opens, sorts
// and scans as before, and the lists add nothing to it: its tables, indexes
// and layout are those it had.
TEST(TaskListOrders, AnOlderFileOpensSortsAndScansAsBefore) {
  testsupport::TempDir dir(true);
  AddSortingTasks(30);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("Tasks.tps", &db), SQLITE_OK);
    // Turns the file back to what the test's comment describes: rollback journal, application id
    // 0, and no collation row.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; PRAGMA application_id=0; "
                           "DELETE FROM velorn_meta WHERE name = 'collation'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Taken before the program opens the file, so the final comparison covers everything the open,
  // the sorts and the scan might add.
  const std::vector<std::string> schema = Schema();
  ASSERT_FALSE(schema.empty());
  {
    ThreadFiles files;
    const std::vector<TasksRecord> stored = Tasks();
    BareLists bare;
    // 100 rows per page holds all 30 tasks, so Page shows each order in full.
    bare.lists.Tasks().SetItems(100);
    for (const char* order : {"", "+UPPER(TAS:NAZEV),-TAS:CAS_SPUSTENI", "-TAS:POSLEDNI_SPUSTENI"}) {
      SCOPED_TRACE(order);
      bare.lists.TaskListSortHeader().ApplySortOrder(order);
      // The selection is cleared before each refill, so the page starts at the top rather than
      // around a kept task.
      bare.lists.Tasks().Select(0);
      bare.lists.Tasks().Refill();
      EXPECT_EQ(bare.Page(), FullSort(stored, order, false));
    }
    // The scan's reading: active tasks by time, through TAS:KeyAkt_Cas.
    platform::rec::File<TasksRecord> scan(data::TasksDecl());
    ASSERT_EQ(scan.Open(), 0);
    // The key starts at the first active task with time 0. Reading stops at the first task whose
    // AKTIVNI is not 1.
    scan.rec.AKTIVNI = 1;
    scan.rec.CAS_SPUSTENI = 0;
    ASSERT_EQ(scan.SetKeyFromBuffer(data::TAS_KeyAkt_Cas), 0);
    std::vector<int32_t> due;
    while (scan.Next() == 0 && scan.rec.AKTIVNI == 1) due.push_back(scan.rec.ID);
    std::vector<int32_t> want;
    // With a non-empty order, FullSort keeps the tasks with time 0, and the key starts at time 0,
    // so in both lists those tasks come first, in ID order.
    for (int32_t id : FullSort(stored, "+TAS:CAS_SPUSTENI", true)) want.push_back(id);
    EXPECT_EQ(due, want);
  }
  // After the open with its reindex, the sorts and the scan, the file's tables, indexes and layout
  // rows are those it had before.
  EXPECT_EQ(Schema(), schema);
}

}  // namespace

