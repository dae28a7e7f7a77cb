/*
 * Tests for the window model: display pictures that format and read typed text, controls looked up
 * by label and number, bound variables that move only on Display and Update, and the event loop
 * run by WindowController with a headless view standing in for the operator. BoundForm builds one
 * window whose controls are bound to its own fields. Form logs every selected, accepted and field
 * event, so the tests can check the exact order of dispatch. Stepper runs one scripted step each
 * time a window's loop waits for input. Placement tests route window positions through an
 * IniStore.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/locale_texts.h"
#include "platform/msgbox.h"
#include "platform/stdtime.h"
#include "tests/support/tempdir.h"

namespace platform::ui {
namespace {

// Zero shows as empty for time, date and B-suffixed number pictures, while kMidnight, a nonzero
// time, shows as 00:00:00. A number too wide for its picture shows as "###", and "@s3" counts
// characters, not bytes.
TEST(WindowPictures, FormatAndParse) {
  // Czech texts are removed so "@d4" spells the month in English ("March"), as both picture tests
  // expect.
  locale::UninstallCzechTexts();
  const StdTime t = TimeFromHms(8, 5, 9);
  const StdDate d = DateFromYmd(2024, 3, 7);
  struct Case {
    const char* picture;
    Value value;
    const char* shown;
  } cases[] = {
      {"@t7", int64_t{t}, "08:05:09"},
      {"@T4", int64_t{TimeFromHms(23, 59, 59, 99)}, "23:59:59"},
      {"@t1", int64_t{t}, "08:05"},
      {"@t7", int64_t{kMidnight}, "00:00:00"},
      {"@t7", int64_t{0}, ""},
      {"@d17", int64_t{d}, "07.03.2024"},
      {"@d17B", int64_t{0}, ""},
      {"@d17", int64_t{0}, ""},
      {"@d4", int64_t{d}, "March 7, 2024"},
      {"@s5", std::string("abcdefg"), "abcde"},
      {"@s3", std::string("čřž€x"), "čřž"},
      {"@n3", int64_t{42}, "42"},
      {"@n3", int64_t{1000}, "###"},
      {"@n3", int64_t{0}, "0"},
      {"@n3B", int64_t{0}, ""},
      {"@n-14", int64_t{-12345}, "-12345"},
      {"@N3", std::string("7"), "7"},
      {"", std::string("as is"), "as is"},
  };
  // The picture is printed on failure, because several cases share a value.
  for (const auto& c : cases) EXPECT_EQ(FormatPicture(c.picture, c.value), c.shown) << c.picture;
}

// Empty text reads as zero for time, date and number. Two-digit years land in 2000 ("24" gives
// 2024), invalid calendar dates and 1800 are refused, and "@n3" takes neither a fourth digit nor a
// minus sign, which "@n-4" allows.
TEST(WindowPictures, ParseTypedTexts) {
  locale::UninstallCzechTexts();
  struct Case {
    const char* picture;
    const char* typed;
    std::optional<Value> value;
  } cases[] = {
      {"@t7", "08:05:09", int64_t{TimeFromHms(8, 5, 9)}},
      {"@t7", "8:5", int64_t{TimeFromHms(8, 5, 0)}},
      {"@t7", " 17 ", int64_t{TimeFromHms(17, 0, 0)}},
      {"@t7", "00:00:00", int64_t{kMidnight}},
      {"@t7", "", int64_t{0}},
      {"@t7", "24:00:00", std::nullopt},
      {"@t7", "12:60", std::nullopt},
      {"@t7", "1:2:3:4", std::nullopt},
      {"@t7", "ab", std::nullopt},
      // Digits without separators: four HHMM, six HHMMSS; others are not
      // read as a time but as hours ("90" none).
      {"@t7", "1606", int64_t{TimeFromHms(16, 6, 0)}},
      {"@t7", "160600", int64_t{TimeFromHms(16, 6, 0)}},
      {"@t4", "075930", int64_t{TimeFromHms(7, 59, 30)}},
      {"@t7", "0000", int64_t{kMidnight}},
      {"@t7", "2400", std::nullopt},
      {"@t7", "1260", std::nullopt},
      {"@t7", "120060", std::nullopt},
      {"@t7", "160", std::nullopt},
      {"@t7", "16060", std::nullopt},
      {"@t7", "90", std::nullopt},
      {"@t7", "16 06", std::nullopt},
      {"@t7", "16:0600", std::nullopt},
      {"@d17", "07.03.2024", int64_t{DateFromYmd(2024, 3, 7)}},
      {"@d17", "7. 3. 2024", int64_t{DateFromYmd(2024, 3, 7)}},
      {"@d17", "1.2.24", int64_t{DateFromYmd(2024, 2, 1)}},
      {"@d17", "29.02.2023", std::nullopt},
      {"@d17", "1.1.1800", std::nullopt},
      {"@d17", "", int64_t{0}},
      {"@d4", "March 7, 2024", int64_t{DateFromYmd(2024, 3, 7)}},
      {"@s5", "abcdefgh", std::string("abcde")},
      {"@n3", "254", int64_t{254}},
      {"@n3", "1000", std::nullopt},
      {"@n3", "-1", std::nullopt},
      {"@n-4", "-12", int64_t{-12}},
      {"@n3", "1a", std::nullopt},
      {"@n3", "", int64_t{0}},
  };
  for (const auto& c : cases) {
    const auto got = ParsePicture(c.picture, c.typed);
    // ASSERT rather than EXPECT, so that *c.value is never read when only one side has a value.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.picture << " '" << c.typed << "'";
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.picture << " '" << c.typed << "'";
    }
  }
}

TEST(WindowPictures, FormattedValuesReadBack) {
  for (const char* pic : {"@t7", "@t4"})
    for (int h = 0; h < 24; ++h) {
      // The minutes and seconds vary with the hour. For h = 23: 23*7 = 161 gives 41 minutes and
      // 23*13 = 299 gives 59 seconds, so 23:41:59.
      const Value v = int64_t{TimeFromHms(h, (h * 7) % 60, (h * 13) % 60)};
      EXPECT_EQ(ParsePicture(pic, FormatPicture(pic, v)), v);
    }
  // The range crosses the year 1999/2000 and includes 29 February 2000, so leap-day and year
  // rollover must survive the format-and-parse round trip in both date pictures.
  for (StdDate d = DateFromYmd(1999, 12, 25); d < DateFromYmd(2000, 3, 5); ++d) {
    const Value v = int64_t{d};
    EXPECT_EQ(ParsePicture("@d17", FormatPicture("@d17", v)), v);
    EXPECT_EQ(ParsePicture("@d4", FormatPicture("@d4", v)), v);
  }
}

// Controls are numbered from 1 in the order they are added, whatever their parent. Number() gives
// 0 and Find() gives nullptr for an unknown label.
TEST(WindowControls, FoundByLabelInWindowOrderWithTheirProperties) {
  Window w("Main");
  // The setters return the control, so the calls below chain on what Add returns.
  Control& sheet = w.Add(ControlKind::Sheet, "?SHEET1");
  Control& tab = w.Add(ControlKind::Tab, "?TAB3", "Hlavní panel", &sheet);
  w.Add(ControlKind::Text, "?SYS_TIME", {}, &tab);
  w.Add(ControlKind::Text, "?INFO_TEXT", {}, &tab).SetBold(true).SetFontColor(0xFF);
  w.Add(ControlKind::Button, "?BUTTON_ZAPNI", "Hlášení", &tab).SetImage("sound.gif").SetTip("Zapne");
  Control& tab5 = w.Add(ControlKind::Tab, "?TAB5", "Servis", &sheet);
  w.Add(ControlKind::Text, "?INTLACITKA", {}, &tab5);
  // Hidden only after its child was added, so visibility of ?INTLACITKA must come from the tab,
  // not from its own flag.
  tab5.Hide();

  // Seven controls: the sheet, two tabs and four children.
  EXPECT_EQ(w.ControlCount(), 7);
  EXPECT_EQ(w.Number("?SHEET1"), 1);
  EXPECT_EQ(w.Number("?BUTTON_ZAPNI"), 5);
  EXPECT_EQ(w.Number("?NONE"), 0);
  EXPECT_EQ(w.Find("?NONE"), nullptr);
  EXPECT_EQ(w.At(5), &w["?BUTTON_ZAPNI"]);
  // Children lists only direct children in add order, not the controls on the tabs.
  EXPECT_EQ(sheet.Children(), (std::vector<Control*>{&tab, &tab5}));

  Control& b = w["?BUTTON_ZAPNI"];
  EXPECT_EQ(b.Text(), "Hlášení");
  EXPECT_EQ(b.Image(), "sound.gif");
  EXPECT_EQ(b.Tip(), "Zapne");
  EXPECT_EQ(b.Color(), kNormalColor);
  // Disable chains after SetColor just as the other setters do.
  b.SetColor(0xFF).Disable();
  EXPECT_EQ(b.Color(), 0xFF);
  EXPECT_FALSE(b.Enabled());
  // Setting kNormalColor brings back the default colour, which the test pins as -1.
  b.SetColor(kNormalColor).Enable();
  EXPECT_EQ(b.Color(), -1);
  EXPECT_TRUE(b.Enabled());
  EXPECT_TRUE(w["?INFO_TEXT"].Bold());
  EXPECT_EQ(w["?INFO_TEXT"].FontColor(), 0xFF);
  // A control on a hidden tab is not visible; showing the tab shows it.
  EXPECT_FALSE(w["?INTLACITKA"].Hidden());
  EXPECT_FALSE(w["?INTLACITKA"].Visible());
  tab5.Show();
  EXPECT_TRUE(w["?INTLACITKA"].Visible());
}

// A reused label or a lookup by operator[] of a missing label ends the process with the quoted
// message. Find is the non-fatal lookup.
TEST(WindowControlsDeathTest, DuplicateLabelIsAProgrammingError) {
  Window w;
  w.Add(ControlKind::Button, "?OK");
  EXPECT_DEATH(w.Add(ControlKind::Button, "?OK"), "label in use");
  EXPECT_DEATH(w["?MISSING"], "no control");
}

// Variables of several widths and string kinds, one per bindable control kind, bound to the
// controls of w.
struct BoundForm {
  int32_t time = 0;
  int32_t date = 0;
  std::string name;
  uint8_t count = 0;
  uint8_t active = 0;
  uint8_t endless = 0;
  std::string port;
  int32_t tabNo = 0;
  // w is declared after the variables its controls bind, so it is built after them and destroyed
  // before them.
  Window w;
  // The order of Add is the window order that the dispatch tests rely on: ?TIME is first and so
  // gets the focus at opening.
  BoundForm() {
    w.Add(ControlKind::Entry, "?TIME").SetPicture("@t7").Bind(time);
    w.Add(ControlKind::Entry, "?DATE").SetPicture("@d17").Bind(date);
    w.Add(ControlKind::Entry, "?NAME").SetPicture("@s5").Bind(name);
    // The range 0..254 is tighter than the picture's three digits. The binding and dispatch tests
    // use it to refuse or clamp 255.
    w.Add(ControlKind::Spin, "?COUNT").SetPicture("@n3").SetRange(0, 254).Bind(count);
    w.Add(ControlKind::Check, "?ACTIVE", " Aktivní").Bind(active);
    // The option group holds the bound variable, and each radio carries the value it stands for.
    Control& opt = w.Add(ControlKind::Option, "?OPAKOVANI", "Počet opakování");
    opt.Bind(endless);
    // Its value 1 makes it the first choice. RADIO2 below, with value 0, is choice 2.
    w.Add(ControlKind::Radio, "?OPAKOVANI:RADIO1", " Nekonečně", &opt).SetRadioValue(int64_t{1});
    w.Add(ControlKind::Radio, "?OPAKOVANI:RADIO2", {}, &opt).SetRadioValue(int64_t{0});
    // The bound string selects the matching entry of the choice list.
    w.Add(ControlKind::DropList, "?COM:PORT").SetChoices({"COM1", "COM2", "COM3"}).Bind(port);
    w.Add(ControlKind::Sheet, "?SHEET").Bind(tabNo);
  }
};

// Display formats each variable through its control's picture. Update parses every control back,
// and true means all texts fit.
TEST(WindowBinding, DisplayShowsVariablesAndUpdateReadsControls) {
  BoundForm f;
  f.time = TimeFromHms(12, 30, 0);
  f.date = DateFromYmd(2024, 1, 31);
  f.name = "Hlášení";
  f.count = 3;
  f.active = 1;
  f.endless = 0;
  f.port = "COM2  ";  // blank-padded as record fields are
  f.tabNo = 2;
  f.w.Display();
  EXPECT_EQ(f.w["?TIME"].Text(), "12:30:00");
  EXPECT_EQ(f.w["?DATE"].Text(), "31.01.2024");
  EXPECT_EQ(f.w["?NAME"].Text(), "Hláše");
  EXPECT_EQ(f.w["?COUNT"].Text(), "3");
  EXPECT_TRUE(f.w["?ACTIVE"].Checked());
  // endless is 0, which is RADIO2's value, so the second radio is chosen.
  EXPECT_EQ(f.w["?OPAKOVANI"].Choice(), 2);
  // "COM2  " still matches "COM2": the trailing blanks do not count.
  EXPECT_EQ(f.w["?COM:PORT"].Choice(), 2);
  EXPECT_EQ(f.w["?COM:PORT"].Text(), "COM2");
  EXPECT_EQ(f.w["?SHEET"].Choice(), 2);

  // Nothing moves into the variables until Update.
  f.w["?TIME"].SetText("7:00");
  f.w["?NAME"].SetText("abcdefgh");
  f.w["?COUNT"].SetText("200");
  f.w["?ACTIVE"].SetChecked(false);
  f.w["?OPAKOVANI"].SetChoice(1);
  f.w["?COM:PORT"].SetChoice(3);
  EXPECT_EQ(f.time, TimeFromHms(12, 30, 0));
  // Only now do the texts move: "200" fits the 0..254 range, and choosing RADIO1 makes endless 1.
  EXPECT_TRUE(f.w.Update());
  EXPECT_EQ(f.time, TimeFromHms(7, 0, 0));
  EXPECT_EQ(f.name, "abcde");
  EXPECT_EQ(f.count, 200);
  EXPECT_EQ(f.active, 0);
  EXPECT_EQ(f.endless, 1);
  EXPECT_EQ(f.port, "COM3");
}

// Each case builds a fresh form, so a refused text in one case cannot leave state for the next.
TEST(WindowBinding, ATextThatDoesNotFitLeavesTheVariable) {
  struct Case {
    const char* label;
    const char* typed;
  } cases[] = {
      {"?TIME", "25:00"},
      {"?DATE", "31.02.2024"},
      {"?COUNT", "255"},  // outside the spin box's range
      {"?COUNT", "x"},
  };
  for (const auto& c : cases) {
    BoundForm f;
    f.time = 5;
    f.date = 77000;
    f.count = 9;
    f.w.Display();
    f.w[c.label].SetText(c.typed);
    // Update with a label updates only that control, and returns false when its text does not fit.
    EXPECT_FALSE(f.w.Update(c.label)) << c.label << " " << c.typed;
    EXPECT_EQ(f.time, 5);
    EXPECT_EQ(f.date, 77000);
    EXPECT_EQ(f.count, 9);
  }
  // A number the variable's type cannot hold does not fit either.
  uint8_t small = 1;
  Window w;
  // "300" fits the four-digit picture but not a uint8_t (max 255), so Update refuses it and small
  // keeps 1.
  w.Add(ControlKind::Entry, "?N").SetPicture("@n4").Bind(small).SetText("300");
  EXPECT_FALSE(w.Update());
  EXPECT_EQ(small, 1);
}

// FirstEmptyRequired gives the number of the first required control whose variable is empty, or 0.
// Blank strings and zero dates and times count as empty, and ?NAME is never checked because it is
// not required.
TEST(WindowBinding, RequiredEntriesCountBlankTextAndZeroDatesAsEmpty) {
  int32_t date = 0, time = 0;
  std::string file;
  Window w;
  w.Add(ControlKind::Entry, "?NAME").SetPicture("@s20");
  w.Add(ControlKind::Entry, "?DATE").SetPicture("@d17").SetRequired(true).Bind(date);
  w.Add(ControlKind::Entry, "?TIME").SetPicture("@t7").SetRequired(true).Bind(time);
  w.Add(ControlKind::Entry, "?FILE").SetPicture("@s255").SetRequired(true).Bind(file);
  w.Display();
  // ?DATE comes before ?TIME in window order, so it is reported first.
  EXPECT_EQ(w.FirstEmptyRequired(), w.Number("?DATE"));
  date = DateFromYmd(2024, 5, 5);
  w.Display();
  EXPECT_EQ(w.FirstEmptyRequired(), w.Number("?TIME"));
  time = TimeFromHms(1, 0, 0);
  // Only blanks, which count as empty just like "".
  file = "   ";
  w.Display();
  EXPECT_EQ(w.FirstEmptyRequired(), w.Number("?FILE"));
  file = "a.wav";
  w.Display();
  EXPECT_EQ(w.FirstEmptyRequired(), 0);
  // A text the variable has not taken does not fill the entry.
  file = "";
  // Emptiness is judged from the variable: "a.wav" is still shown, but file is empty again.
  EXPECT_EQ(w.FirstEmptyRequired(), w.Number("?FILE"));
  // The reverse case: an empty text does not empty ?DATE while its variable still holds a date.
  w["?DATE"].SetText("");
  EXPECT_EQ(w.FirstEmptyRequired(), w.Number("?FILE"));
}

// A form run through the model: the operator's actions are queued user
// actions, handled by the loop.
struct Form : WindowController {
  // The base takes the window by reference before f is set, which is fine since f is only read in
  // the handlers.
  explicit Form(BoundForm& bf) : WindowController(bf.w), f(bf) {}
  BoundForm& f;
  std::function<void(Window&)> onOpen;
  std::vector<std::string> log;
  // An accepted event whose control number equals this is consumed before the standard handling.
  // The default 0 matches no control, since numbers start at 1.
  int consumeAcceptedOf = 0;
  // onOpen runs inside the OpenWindow event, before the standard handling, so actions it queues
  // are processed by the loop afterwards.
  int OnWindowEvent() override {
    if (window().EventNumber() == EVENT::OpenWindow && onOpen) onOpen(window());
    return WindowController::OnWindowEvent();
  }
  int OnControlAccepted() override {
    log.push_back("accepted " + window().At(window().Accepted())->Label());
    // kConsumed stops the event here: neither the base handling nor the field event that would
    // follow it is run.
    if (window().Accepted() == consumeAcceptedOf) return kConsumed;
    return WindowController::OnControlAccepted();
  }
  int OnControlSelected() override {
    log.push_back("selected " + window().At(window().Field())->Label());
    return WindowController::OnControlSelected();
  }
  int OnFieldEvent() override {
    const int e = window().EventNumber();
    // Accepted and Selected are logged without a number, every other field event with its number,
    // so the wanted lists stay short.
    if (e != EVENT::Accepted && e != EVENT::Selected)
      log.push_back("field " + std::to_string(e) + " " + window().At(window().Field())->Label());
    else
      log.push_back("field " + window().At(window().Field())->Label());
    return WindowController::OnFieldEvent();
  }
};

// The operator's actions queued at opening are handled in order. Each accepted control stores its
// variable before the next action, and pressing OkControl completes the form.
TEST(WindowDispatch, AcceptingAControlUpdatesItsVariableFirst) {
  BoundForm f;
  f.w.Add(ControlKind::Button, "?OK");
  f.w.Add(ControlKind::Button, "?CANCEL");
  Form form(f);
  // Pressing this control ends Run with RequestCompleted.
  form.OkControl = f.w.Number("?OK");
  form.onOpen = [&](Window& w) {
    w.Enter("?TIME", "10:11:12");
    w.Press("?ACTIVE");
    w.Press("?OPAKOVANI:RADIO1");
    w.Choose("?COM:PORT", 1);
    w.Step("?COUNT", +1);
    w.Press("?OK");
  };
  f.date = 1000;
  f.w.Display();
  // The global request is handed to the form at Run, which copies it to form.Request and clears
  // FormRequest, as the checks below show.
  FormRequest = ChangeRecord;
  const int response = form.Run();
  EXPECT_EQ(response, RequestCompleted);
  EXPECT_EQ(FormResponse, RequestCompleted);
  EXPECT_EQ(form.Request, ChangeRecord);
  EXPECT_EQ(FormRequest, 0);
  EXPECT_EQ(f.time, TimeFromHms(10, 11, 12));
  // ?DATE was never touched, so Update did not overwrite the displayed value 1000.
  EXPECT_EQ(f.date, 1000);
  EXPECT_EQ(f.active, 1);
  EXPECT_EQ(f.endless, 1);
  EXPECT_EQ(f.port, "COM1");
  // count started at 0, and one step up gives 1.
  EXPECT_EQ(f.count, 1);
  const std::vector<std::string> want = {
      "selected ?TIME", "field ?TIME",  // the first field gets the focus at opening
      "accepted ?TIME", "field ?TIME",
      "selected ?ACTIVE", "field ?ACTIVE",
      "accepted ?ACTIVE", "field ?ACTIVE",
      "selected ?OPAKOVANI:RADIO1", "field ?OPAKOVANI:RADIO1",
      "accepted ?OPAKOVANI", "field ?OPAKOVANI",
      "selected ?COM:PORT", "field ?COM:PORT",
      "field 2 ?COM:PORT",  // NewSelection
      "accepted ?COM:PORT", "field ?COM:PORT",
      "selected ?COUNT", "field ?COUNT",
      "field 2 ?COUNT",
      "selected ?OK", "field ?OK",
      "accepted ?OK", "field ?OK",
  };
  EXPECT_EQ(form.log, want);
}

// The operator at a window: each time its loop waits, the next step.
struct Stepper final : HeadlessView {
  // One step per wait. done counts the steps used so far.
  std::vector<std::function<void(Window&)>> steps;
  std::size_t done = 0;
  bool Interactive() const override { return true; }
  // The window waiting is the last one opened on this thread, which is how a step reaches a dialog
  // opened above the main window.
  void Pump(EventQueue&, uint64_t, std::optional<TimePoint>) override {
    Window& w = *ThreadWindows().back();
    if (done < steps.size()) return steps[done++](w);
    // Closing down keeps the test from hanging when a window waits longer than the script expects.
    ADD_FAILURE() << "the window still waits after the last step";
    w.Post(EVENT::CloseDown);
  }
};
// Installs the Stepper and counts beeps for the lifetime of the object. The destructor removes
// both hooks, so no later test reaches this object after it is gone.
struct WithStepper {
  Stepper view;
  int beeps = 0;
  WithStepper() {
    SetThreadView(&view);
    SetBeepView([this](BoxIcon) { ++beeps; });
  }
  ~WithStepper() {
    SetBeepView(nullptr);
    SetThreadView(nullptr);
  }
};

// A refused text beeps once, is replaced by what its variable holds, keeps the focus, and the
// actions queued after it are dropped. A spin box instead stores the nearest end of its range.
TEST(WindowDispatch, ARefusedTextIsShownNoMoreKeepsTheFocusAndWhatFollowedItIsDropped) {
  struct Case {
    const char* label;
    const char* typed;
    const char* shown;  // after it
  } cases[] = {
      {"?DATE", "30.02.2024", "01.04.2024"},  // kept
      {"?TIME", "25:00", "08:00:00"},
      {"?COUNT", "x", "9"},
      {"?COUNT", "255", "254"},  // a spin box: the nearest end of its range
      {"?COUNT", "1000", "254"},
      {"?COUNT", "-3", "0"},
  };
  // Each case gets a fresh form and Stepper, so beep counts and logs start at zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " '" + c.typed + "'");
    BoundForm f;
    f.w.Add(ControlKind::Button, "?OK");
    f.time = TimeFromHms(8, 0, 0);
    f.date = DateFromYmd(2024, 4, 1);
    f.count = 9;
    Form form(f);
    form.OkControl = f.w.Number("?OK");
    WithStepper op;
    std::string shown, focus;
    std::vector<std::string> logged;
    // The first step queues three actions at once. The second step sees the result and presses ?OK
    // again, since the first press was dropped.
    op.view.steps = {
        [&](Window& w) {
          w.Display();
          form.log.clear();
          // In one breath: the text, a check box, ?OK.
          w.Enter(c.label, c.typed);
          w.Press("?ACTIVE");
          w.Press("?OK");
        },
        [&](Window& w) {
          // Read at the second wait, after the refusal has been handled.
          shown = w[c.label].Text();
          focus = w.At(w.Focus())->Label();
          logged = form.log;
          w.Press("?OK");
        },
    };
    EXPECT_EQ(form.Run(), RequestCompleted);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(focus, c.label);
    EXPECT_EQ(op.beeps, 1);
    // The check box press followed the refused text in the same step, so it was dropped.
    EXPECT_EQ(f.active, 0) << "the check box clicked after the refused text";
    // The focus moves to the field (?TIME, the first, has it), the text is
    // refused (26), the focus comes back to it; nothing else.
    const std::string label = c.label;
    // ?TIME already has the focus at opening, so moving to it logs no selection.
    std::vector<std::string> want;
    if (label != "?TIME") want = {"selected " + label, "field " + label};
    for (const std::string& e : {"field 26 " + label, "selected " + label, "field " + label}) want.push_back(e);
    EXPECT_EQ(logged, want);
    // The variable holds what is now shown: unchanged for a refused text, clamped for the spin box
    // ("255" and "1000" give 254, "-3" gives 0).
    EXPECT_EQ(FormatPicture(f.w[c.label].PictureText(), f.w[c.label].Bound().Get()), c.shown);
  }
}

// Enter where no control takes it (after an entry took its text): the
// button with the focus, else the default button while it can be pressed,
// else the next control in window order. A refused text drops the press.
TEST(WindowDispatch, EnterPressesTheFocusedButtonElseTheDefaultOneElseMovesOn) {
  // Each case places the focus, optionally types into it, then presses Enter. It records which
  // buttons were accepted, where the focus ended and what ?TIME shows.
  struct Case {
    const char* what;
    bool withDefault;
    bool defaultEnabled;
    const char* focus;   // where Enter is pressed
    const char* typed;   // into ?TIME first (nullptr: nothing typed)
    const char* pressed;  // the button accepted ("" none)
    const char* focusAfter;
    int beeps;
    const char* time;    // ?TIME afterwards
  } cases[] = {
      {"entry, default button", true, true, "?TIME", "1606", "?OK", "?TIME", 0, "16:06:00"},
      {"refused entry, default button", true, true, "?TIME", "25:00", "", "?TIME", 1, "08:00:00"},
      {"entry, no default button", false, true, "?TIME", "160630", "", "?DATE", 0, "16:06:30"},
      {"entry, default button disabled", true, false, "?TIME", "1606", "", "?DATE", 0, "16:06:00"},
      {"check box, default button", true, true, "?ACTIVE", nullptr, "?OK", "?ACTIVE", 0, "08:00:00"},
      {"button with the focus", true, true, "?CANCEL", nullptr, "?CANCEL", "?CANCEL", 0, "08:00:00"},
      {"last control, no default button", false, true, "?CANCEL", nullptr, "?CANCEL", "?CANCEL", 0, "08:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoundForm f;
    f.w.Add(ControlKind::Button, "?OK");
    f.w.Add(ControlKind::Button, "?CANCEL");
    f.time = TimeFromHms(8, 0, 0);
    Form form(f);
    // -1 is not a control number, so nothing is consumed and every press gets the standard
    // handling.
    form.consumeAcceptedOf = -1;
    if (c.withDefault) f.w.SetDefaultButton(f.w.Number("?OK"));
    if (!c.defaultEnabled) f.w["?OK"].Disable();
    WithStepper op;
    std::vector<std::string> pressed;
    std::string focus, time;
    op.view.steps = {
        [&](Window& w) {
          w.Select(c.focus);
          if (c.typed != nullptr) w.Enter(c.focus, c.typed);
          form.log.clear();
          w.PressKey(kEnterKey);
        },
        [&](Window& w) {
          for (const std::string& e : form.log)
            if (e.rfind("accepted ", 0) == 0 && w[e.substr(9)].Kind() == ControlKind::Button) pressed.push_back(e);
          focus = w.At(w.Focus())->Label();
          time = w["?TIME"].Text();
          w.Post(EVENT::CloseWindow);
        },
    };
    form.Run();
    // An empty pressed string means no button may be accepted.
    const std::vector<std::string> want =
        *c.pressed ? std::vector<std::string>{std::string("accepted ") + c.pressed} : std::vector<std::string>{};
    EXPECT_EQ(pressed, want);
    EXPECT_EQ(focus, c.focusAfter);
    EXPECT_EQ(op.beeps, c.beeps);
    EXPECT_EQ(time, c.time);
  }
}

// After a text is taken, the control is refilled from the variable in its picture's format: "8:5"
// becomes "08:05:00" and the name is cut to five characters.
TEST(WindowDispatch, ATakenTextIsShownAsItsVariableHoldsIt) {
  BoundForm f;
  Form form(f);
  WithStepper op;
  std::vector<std::string> seen;
  op.view.steps = {
      [&](Window& w) {
        w.Enter("?TIME", "8:5");
        w.Enter("?NAME", "abcdefgh");  // cut to its five characters
      },
      [&](Window& w) {
        seen.push_back(w["?TIME"].Text());
        seen.push_back(w["?NAME"].Text());
        // The character with no Windows-1250 byte is stored as '?', both in the variable and in
        // what is shown again.
        w.Enter("?NAME", "č☺€");  // the smile has no Windows-1250 byte
      },
      [&](Window& w) {
        seen.push_back(w["?NAME"].Text());
        w.Post(EVENT::CloseWindow);
      },
  };
  form.Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"08:05:00", "abcde", "č?€"}));
  EXPECT_EQ(f.name, "č?€");
}

// After a handler changes bound variables, the controls show the new values at the next wait.
// After a dialog's nested Run returns, the window shows what the dialog stored.
TEST(WindowDispatch, ControlsShowTheirVariablesAgainAfterAHandlerOrADialogChangedThem) {
  BoundForm f;
  f.w.Add(ControlKind::Button, "?SET");
  f.w.Add(ControlKind::Button, "?DIALOG");
  WithStepper op;
  std::vector<std::string> seen;
  std::string shownWhenTheDialogEnded;
  struct Setter : Form {
    using Form::Form;
    std::string* seenAfterDialog = nullptr;
    // Both branches fall through to Form's handler, so logging and the standard handling still
    // run.
    int OnControlAccepted() override {
      if (window().Accepted() == window().Number("?SET")) {
        f.name = "nové";
        f.count = 42;
        f.endless = 1;
      } else if (window().Accepted() == window().Number("?DIALOG")) {
        // A dialog above changes the window's variable.
        Window dialog;
        dialog.Add(ControlKind::Entry, "?NAME").SetPicture("@s5").Bind(f.name);
        // A nested loop on the same thread. Its wait is the third step, and the line after it
        // reads ?NAME as soon as the loop returns.
        WindowController(dialog).Run();
        *seenAfterDialog = window()["?NAME"].Text();
      }
      return Form::OnControlAccepted();
    }
  } setter(f);
  setter.seenAfterDialog = &shownWhenTheDialogEnded;
  // The steps are taken by whichever window waits: main, main, dialog, main.
  op.view.steps = {
      [&](Window& w) { w.Press("?SET"); },
      [&](Window& w) {
        seen.push_back(w["?NAME"].Text());
        seen.push_back(w["?COUNT"].Text());
        seen.push_back(std::to_string(w["?OPAKOVANI"].Choice()));
        w.Press("?DIALOG");
      },
      [&](Window& dialog) {
        dialog.Enter("?NAME", "z okna");
        dialog.Post(EVENT::CloseWindow);
      },
      [&](Window& w) { w.Post(EVENT::CloseWindow); },
  };
  setter.Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"nové", "42", "1"}));
  EXPECT_EQ(shownWhenTheDialogEnded, "z okn");
}

// A consumed accepted event of OkControl does not complete the form, so only the close box ends
// it, with RequestCancelled.
TEST(WindowDispatch, AConsumedAcceptedEventStopsThere) {
  BoundForm f;
  f.w.Add(ControlKind::Button, "?OK");
  Form form(f);
  form.OkControl = f.w.Number("?OK");
  form.consumeAcceptedOf = f.w.Number("?OK");
  form.onOpen = [&](Window& w) {
    // OnFieldEvent logs nothing after it, so the log ends with this press.
    w.Press("?OK");  // consumed: the standard handling would close
    w.CloseBox();
  };
  EXPECT_EQ(form.Run(), RequestCancelled);
  EXPECT_EQ(form.log.back(), "accepted ?OK");
}

// Esc acts as the close box, becomes AlertKey when Esc is an alert key, and does nothing when the
// window says Esc does not close it.
TEST(WindowKeys, EscIsTheCloseBoxUnlessAnAlertKeyTakesItOrTheWindowSaysNo) {
  struct Case {
    const char* what;
    bool alert, escapeCloses;
    int event;  // what Esc gave
  } cases[] = {
      {"a dialog", false, true, EVENT::CloseWindow},
      {"a window with Esc as an alert key", true, true, EVENT::AlertKey},
      {"a window whose Esc does not close it", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    // Set before Alert, so the alert case also has escape closing on and the alert key must win.
    w.SetEscapeCloses(c.escapeCloses);
    if (c.alert) w.Alert(kEscapeKey);
    struct C : WindowController {
      using WindowController::WindowController;
      int got = 0;
      int OnWindowEvent() override {
        const int e = window().EventNumber();
        if (e == EVENT::OpenWindow) {
          window().PressKey(kEscapeKey);
          // Queued after the key, so it arrives after whatever Esc produced. When Esc produced
          // nothing, it is what ends the run.
          window().Post(EVENT::User);
        } else if (e == EVENT::CloseWindow || e == EVENT::AlertKey) {
          got = e;
        } else if (e == EVENT::User) {
          window().Post(EVENT::CloseDown);
        }
        return WindowController::OnWindowEvent();
      }
    } ctl(w);
    ctl.Run();
    EXPECT_EQ(ctl.got, c.event);
  }
}

// At opening the focus skips the prompt, the disabled button, the hidden tab and the button on it,
// and lands on ?FIRST. Select then moves it and raises a selection event.
TEST(WindowFocus, OpeningFocusesTheFirstUsableControlAndSelectMovesIt) {
  Window w;
  w.Add(ControlKind::Prompt, "?STRING1", "Port:");
  w.Add(ControlKind::Button, "?DISABLED").Disable();
  Control& tab = w.Add(ControlKind::Tab, "?TAB5");
  w.Add(ControlKind::Button, "?ON_HIDDEN_TAB", {}, &tab);
  // Hiding the tab also hides ?ON_HIDDEN_TAB, though that button is never hidden itself.
  tab.Hide();
  w.Add(ControlKind::Entry, "?FIRST");
  w.Add(ControlKind::Button, "?LAST");
  struct C : WindowController {
    using WindowController::WindowController;
    std::vector<int> selected;
    int focusAtOpen = 0;
    int OnWindowEvent() override {
      if (window().EventNumber() == EVENT::OpenWindow) {
        focusAtOpen = window().Focus();
        window().Select("?LAST");
      }
      return WindowController::OnWindowEvent();
    }
    int OnControlSelected() override {
      selected.push_back(window().Field());
      // Returns kGoOn without the base handling. The close is posted from here so the run ends
      // once ?LAST is selected.
      if (window().Field() == window().Number("?LAST")) window().Post(EVENT::CloseWindow);
      return kGoOn;
    }
  } c(w);
  c.Run();
  // Read inside OpenWindow, before Select runs, so it is the opening focus.
  EXPECT_EQ(c.focusAtOpen, w.Number("?FIRST"));
  EXPECT_EQ(c.selected, (std::vector<int>{w.Number("?FIRST"), w.Number("?LAST")}));
  EXPECT_EQ(w.Focus(), w.Number("?LAST"));
}

// A window that keeps its place writes x, y, width, height and the maximize and minimize flags to
// the INI section named after it when it closes, and reads them back at Open.
TEST(WindowPlacement, DialogPositionsRoundTripThroughTheIniFile) {
  testsupport::TempDir dir;
  IniStore store(dir.file("velorn.INI"));
  SetPlacementStore(&store);
  // The fields in order: x, y, width, height, maximized, minimized, as the INI keys below show.
  const Placement saved{120, 80, 640, 480, true, false};
  {
    Window w("Editace_uloh");
    // SetDesignedMinimum makes the size part of what is kept, as the third block shows.
    w.SetKeepsPlace(true).SetDesignedMinimum(true);
    struct Closer : WindowController {
      Placement p;
      Closer(Window& win, Placement pl) : WindowController(win), p(pl) {}
      int OnWindowEvent() override {
        if (window().EventNumber() == EVENT::OpenWindow) {
          window().SetPlacement(p);
          window().Post(EVENT::CloseWindow);
        }
        return WindowController::OnWindowEvent();
      }
    } closer(w, saved);
    closer.Run();
  }
  // Written when the window closed, as the Run block ended.
  EXPECT_EQ(store.GetString("Editace_uloh", "XPos"), "120");
  EXPECT_EQ(store.GetString("Editace_uloh", "YPos"), "80");
  EXPECT_EQ(store.GetString("Editace_uloh", "Width"), "640");
  EXPECT_EQ(store.GetString("Editace_uloh", "Height"), "480");
  EXPECT_EQ(store.GetString("Editace_uloh", "Maximize"), "Yes");
  EXPECT_EQ(store.GetString("Editace_uloh", "Minimize"), "No");
  {
    Window w("Editace_uloh");
    w.SetKeepsPlace(true).SetDesignedMinimum(true);
    // Open alone reads the saved placement: no loop is run.
    w.Open();
    EXPECT_EQ(w.GetPlacement(), saved);
    w.Close();
  }
  {
    // Without a resizer it is sized by its contents: the place only.
    Window w("Editace_uloh");
    w.SetKeepsPlace(true);
    w.Open();
    // Without SetDesignedMinimum, width and height stay 0 while the position and flags come back.
    EXPECT_EQ(w.GetPlacement(), (Placement{120, 80, 0, 0, true, false}));
    w.Close();
  }
  {
    // A window that does not keep its place neither reads nor writes.
    Window w("Jiny");
    w.Open();
    EXPECT_EQ(w.GetPlacement(), Placement{});
    w.Close();
    // Read directly against the store, which finds nothing for this window.
    EXPECT_FALSE(RestorePlacement(w, store));
  }
  // The store is removed before it goes out of scope. The check after it shows "Jiny" was never
  // written.
  SetPlacementStore(nullptr);
  EXPECT_EQ(store.GetString("Jiny", "XPos"), "");
}

// With no store set, a window that keeps its place still opens and closes normally and cancels
// when closed.
TEST(WindowPlacement, NoStoreNoPlacement) {
  SetPlacementStore(nullptr);
  Window w("Volba_vystupu");
  w.SetKeepsPlace(true);
  WindowController c(w);
  w.Open();
  w.Post(EVENT::CloseWindow);
  EXPECT_EQ(c.Run(), RequestCancelled);
}

// FormRequest belongs to each thread: a new thread starts at 0, and its write leaves the main
// thread's value alone.
TEST(WindowFormRequests, AreTheThreadsOwn) {
  FormRequest = InsertRecord;
  std::thread([] {
    EXPECT_EQ(FormRequest, 0);
    FormRequest = ViewRecord;
  }).join();
  EXPECT_EQ(FormRequest, InsertRecord);
  // Reset so that later tests on this thread start with no request.
  FormRequest = 0;
}

}  // namespace
}  // namespace platform::ui
