// A refused entry never passes silently, through the window model: the
// table of tests/app/refused_entries.h over the task editor, the playback
// dialog and the live output choice, on record files in a test folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/ui/output_choice.h"
#include "app/ui/task_form.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/app/form_operator.h"
#include "tests/app/refused_entries.h"
#include "tests/support/fake_clock.h"
#include "tests/support/tempdir.h"

namespace app::ui {
namespace {

namespace pu = platform::ui;

// Fixture for the table-driven tests: each test gets a temporary folder with a sound file and a
// subfolder, record files with 32 output names and no presets, an open task controller, Yes for
// every box, and a count of beeps, so a refusal that only beeps is still seen.
class RefusedEntries : public testing::Test {
 protected:
  // guard_ takes the address of clock_; members are built in declaration order and clock_ is
  // declared before guard_, so the clock exists when the guard gets it.
  RefusedEntries() : clock_(platform::DateFromYmd(2024, 10, 15), platform::TimeFromHms(9, 30, 0)), guard_(&clock_) {
    testsupport::WriteFile(dir.file("hlaseni.wav"), "RIFF");
    ::mkdir(dir.file("slozka").c_str(), 0755);
    testsupport::FillFiles(testsupport::Names(32), {});
    EXPECT_EQ(data::Controllers().TASKS.Open(), 0);
    // The editor's cancel question: "Ano".
    platform::SetBoxView([](std::string_view, std::string_view, platform::BoxIcon, unsigned, unsigned) {
      return unsigned{platform::BoxYes};
    });
    // The lambda holds this, so the destructor must clear the view before the fixture goes.
    platform::SetBeepView([this](platform::BoxIcon) { ++beeps; });
  }
  // Views are cleared before the thread's data files are released, so no callback reaches a
  // fixture that is being torn down.
  ~RefusedEntries() override {
    platform::SetBeepView(nullptr);
    platform::SetBoxView(nullptr);
    data::ThreadReleaseDataFiles();
    data::DetachThreadFiles();
  }

  testsupport::TempDir dir{true};
  testsupport::WithOperator v;
  int beeps = 0;

 private:
  testsupport::FakeClock clock_;
  testsupport::ClockGuard guard_;
};

TEST_F(RefusedEntries, TheFieldShowsWhatItHoldsKeepsTheFocusAndOkUsesIt) {
  for (const testsupport::RefusedEntry& row : testsupport::RefusedEntries(dir.file("hlaseni.wav"), dir.file("slozka"))) {
    SCOPED_TRACE(row.what);
    // beeps and the operator are reset per row, so the counts and boxes of one row never reach the
    // next.
    beeps = 0;
    v.op = testsupport::FormOperator();
    testsupport::RefusedEntryEnd end;
    // look records the window's state: the focused control's label, or empty when Focus() is 0;
    // the beeps so far; the texts of the boxes seen; and, for a row with a field, both the text
    // shown and the bound value formatted by the field's picture, so a field that shows one thing
    // and holds another is caught.
    const auto look = [&](pu::Window& w, testsupport::RefusedEntrySeen& s) {
      s.open = w.IsOpen();
      s.focus = w.Focus() != 0 ? w.At(w.Focus())->Label() : "";
      s.beeps = beeps;
      for (const auto& b : v.op.boxes) s.boxes.push_back(b.text);
      if (row.field != nullptr) {
        s.shown = w[row.field].Text();
        s.held = pu::FormatPicture(w[row.field].PictureText(), w[row.field].Bound().Get());
      }
    };
    v.op.steps = {
        [&](pu::Window& w) {
          if (row.field != nullptr) w.Enter(row.field, row.typed);
          w.Press("?OK");
        },
        [&](pu::Window& w) {
          look(w, end.afterTyping);
          // Clearing here leaves afterOk with only the boxes the second OK raised.
          v.op.boxes.clear();
          w.Press("?OK");
        },
        [&](pu::Window& w) {
          look(w, end.afterOk);
          w.Press("?CANCEL");
        },
    };
    // The form runs over the row with the sound file; the recorded end is then compared with the
    // row's expectations.
    testsupport::RunRefusedEntryForm(row, dir.file("hlaseni.wav"), end);
    testsupport::ExpectRefusedEntryEnd(row, end);
  }
}

// A start time typed and Enter, through the window model (the view's Enter
// in an entry: the text taken, then the window's Enter).
TEST_F(RefusedEntries, ATypedTimeIsReadWithOrWithoutSeparatorsAndEnterStoresIt) {
  for (const testsupport::TypedTime& row : testsupport::TypedTimes()) {
    SCOPED_TRACE(row.typed);
    beeps = 0;
    v.op = testsupport::FormOperator();
    testsupport::RefusedEntrySeen seen;
    const char* field = "?TAS:CAS_SPUSTENI";
    v.op.steps = {
        [&](pu::Window& w) {
          w.Select(field);
          w.Enter(field, row.typed);
          w.PressKey(pu::kEnterKey);
        },
        [&](pu::Window& w) {
          seen.open = w.IsOpen();
          seen.shown = w[field].Text();
          seen.held = pu::FormatPicture(w[field].PictureText(), w[field].Bound().Get());
          seen.focus = w.At(w.Focus())->Label();
          seen.beeps = beeps;
          w.Press("?CANCEL");
        },
    };
    const uint8_t response = testsupport::RunTypedTimeForm(dir.file("hlaseni.wav"));
    testsupport::ExpectTypedTime(row, response, seen);
  }
}

// A description the field cannot hold whole is taken as it holds it and
// shown so: cut to its 50 characters, '?' for what Windows-1250 lacks.
TEST_F(RefusedEntries, ADescriptionIsTakenAndShownAsTheFieldHoldsIt) {
  {
    // The task is added inside its own block, so this file object is gone before the editor opens;
    // PrimeAutoNumber precedes Add so that f.rec.ID holds the new number handed to ReadTask.
    platform::rec::File<data::TasksRecord> f(data::TasksDecl());
    ASSERT_EQ(f.Open(), 0);
    f.rec = testsupport::RefusedEntriesTask(dir.file("hlaseni.wav"));
    ASSERT_EQ(f.PrimeAutoNumber(), 0);
    ASSERT_EQ(f.Add(), 0);
    testsupport::ReadTask(f.rec.ID);
  }
  // Worked numbers: typed is 10 characters and 50 x's, 60 in all; held puts '?' for the smiley and
  // keeps the prefix plus 40 x's. substr counts bytes, so the prefix's own byte size (its accented
  // letters take two bytes each in UTF-8) is used, and the cut still falls after the 40th x,
  // giving the 50 characters checked below.
  const std::string typed = "Hlášení ☺ " + std::string(50, 'x');
  const std::string held = ("Hlášení ? " + std::string(50, 'x')).substr(0, std::string("Hlášení ? ").size() + 40);
  std::string shown;
  v.op.steps = {[&](pu::Window& w) { w.Enter("?TAS:NAZEV", typed); },
                [&](pu::Window& w) {
                  shown = w["?TAS:NAZEV"].Text();
                  w.Press("?OK");
                }};
  pu::FormRequest = pu::ChangeRecord;
  Editace_uloh();
  EXPECT_EQ(pu::FormResponse, 1);
  EXPECT_EQ(platform::text::CharCount(held), 50u);
  EXPECT_EQ(shown, held);
  const auto stored = testsupport::StoredTasks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].NAZEV, held);
  EXPECT_EQ(beeps, 0);
}

}  // namespace
}  // namespace app::ui
