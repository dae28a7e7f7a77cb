// The main window's commands through the real window on a pseudo-terminal
// with the simulated relay board and console: the traffic of every device
// command byte by byte with its baud rate, the exit, the port and the
// amplifier delay, the output buttons and the task list's commands. The
// dialogs are answered by the operator's script through the window model;
// the clock is fake and moves on only when the program sleeps or the
// script lets a timer event come.
#include "app/ui/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/debuglog.h"
#include "app/data/records.h"
#include "app/engine/commands.h"
#include "app/globals.h"
#include "app/ui/mic_wait.h"
#include "app/ui/output_buttons.h"
#include "app/ui/output_choice.h"
#include "app/ui/task_form.h"
#include "platform/filedialog.h"
#include "platform/stdtime.h"
#include "platform/text.h"
#include "syslib/serial.h"
#include "syslib/sound.h"
#include "tests/app/desk.h"
#include "tests/app/form_operator.h"
#include "tests/engine/prompt_console.h"
#include "tests/support/child.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_programs.h"
#include "tests/support/tempdir.h"
#include "tests/support/wav.h"
#include "tests/syslib/capture.h"
#include "tools/devsim.h"

namespace app::ui {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
namespace pu = platform::ui;

// The window name the script's steps address for the main window; dialogs go by their own names,
// such as Info_window or kPlaybackProcedure.
constexpr const char* kMain = "Main";
// A traffic entry carries the rate it was sent at after '@'. This LINE-lamp frame goes at 19200
// baud, and CollapseTickLamps compares entries whole, so a lamp frame sent at another rate would
// not match.
const std::string kLineOn = "(0504102113)@19200";
// StdTime counts hundredths of a second, so 100 is one second. The port test below multiplies a
// StdTime by 10 to compare it with milliseconds for the same reason.
const platform::StdTime kSecond = 100;

// The two relay commands for the outputs Choose19 selects, 1 and 9. They go to relays 0 and 8, one
// less than the output number; the case where output 1 is dropped expects only "s8\r" at its stop.
Traffic Chosen(char letter) { return {Relay(std::string(1, letter) + "0\r"), Relay(std::string(1, letter) + "8\r")}; }
// The amplifier's relay, number 64: a playback's expected traffic has its chosen relays and its
// sound between these two.
const Traffic kAmpOn{Relay("s64\r")};
const Traffic kAmpOff{Relay("r64\r")};

// The traffic with each run of repeated playback-tick lamps (521, 501)
// after the first pair kept once; n gets the number of pairs met in runs.
Traffic CollapseTickLamps(const Traffic& t, int* n) {
  // Entries are copied in order except the repeats, so everything else keeps its place.
  Traffic out;
  *n = 0;
  // i may also step over the ON-AIR half of a dropped pair inside the loop.
  for (size_t i = 0; i < t.size(); ++i) {
    // A pair is a LINE frame directly followed by an ON-AIR frame; a lone LINE frame is copied
    // like any other entry.
    const bool pair = i + 1 < t.size() && t[i] == kLineOn && t[i + 1] == kOnAirOn;
    // The pair is dropped only when the output already ends in a pair. For [L,O,L,O,L,O,X] the
    // result is [L,O,X] and n is 3, since the kept pair counts too.
    if (pair && out.size() >= 2 && out[out.size() - 2] == kLineOn && out.back() == kOnAirOn) {
      ++*n;
      // Skips the ON-AIR half as well, so the next check starts after the dropped pair.
      ++i;
      continue;
    }
    // The first pair of a run is counted and kept.
    if (pair) ++*n;
    out.push_back(t[i]);
  }
  return out;
}

// A WAV in the sound device's format whose samples are a pattern of their
// own, so that it can be found in what the disk driver wrote.
std::string PatternData(int frames) {
  // The samples are built the same way when the test searches out.raw, so both sides must call
  // this with the same frame count.
  std::string d;
  // Each frame is four bytes, two channels of 16 bits as SetUp's WAV declares: 4410 frames make
  // 17640 bytes.
  for (int i = 0; i < frames; ++i) d += std::string("\x21\x43\x65\x07", 4);
  return d;
}

// The steps of the parts, one after another.
std::vector<Step> JoinSteps(std::initializer_list<std::vector<Step>> parts) {
  // Steps keep the order of the parts and, within each part, their own order; an empty part adds
  // nothing.
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The main window, counting its timer events.
class TickingMain : public MainWindow {
 public:
  using MainWindow::MainWindow;
  // Counted before MainWindow handles the event. A handler that waits inside another window, as
  // the MIC wait does, leaves the count unchanged meanwhile.
  int ticks = 0;
  int OnWindowEvent() override {
    // Only timer events count; every other event passes through uncounted.
    if (Win().EventNumber() == pu::EVENT::Timer) ++ticks;
    return MainWindow::OnWindowEvent();
  }
};

// Each test gets a fresh simulated device, data folder, fake clock and desk. The scripts drive
// real MainWindow instances through the desk.
class MainCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator's pseudo-terminal becomes COM1 through the environment, so every window of the
    // test opens it.
    ASSERT_TRUE(sim_.Start()) << "no pseudo-terminal";
    ::setenv("VELORN_COM1", sim_.SlavePath().c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", dir_.file("out.raw").c_str(), 1);
    // The caption every box of the main window carries; the Seen entries below compare against it.
    app::CaptionText = " vELORN v. 1.0";
    // Twelve output names and two presets in the record files; the outputs test writes its own
    // over them.
    FillFiles(Names(12), {{"Sever", {"01", "01", "00", "00", "00"}}, {"Jih", {"80", "00", "00", "00", "00"}}});
    // Written in the sound device's own format, so the disk driver's output holds these samples
    // unchanged and the traffic test can find them there. slozka.wav, made next, is a folder with
    // a WAV name, for the case that must refuse it.
    WriteFile(dir_.file("hlaseni.wav"), MakeWav(PatternData(4410), syslib::kSoundRate, 2, 16));
    ::mkdir(dir_.file("slozka.wav").c_str(), 0755);
  }
  // Undoes the global state a test can leave behind: the pending copy flag, the sound player, the
  // file picker hook, open ports, the port variables and the data files bound to this thread.
  void TearDown() override {
    // A copy left pending would make the next test's task form start as a copy.
    CopyTaskPending = 0;
    syslib::ShutdownSound();
    platform::SetFileDialogView(nullptr);
    syslib::KillAllPorts();
    ::unsetenv("VELORN_COM1");
    ::unsetenv("VELORN_COM2");
    // Released last, after the ports are closed.
    data::ThreadReleaseDataFiles();
  }
  // The path of the pattern WAV that SetUp wrote.
  std::string Wav() const { return dir_.file("hlaseni.wav"); }

  // Runs a main window through the script: the opening, before(), six
  // timer events (the console's state polled and met by the live
  // announcements' state machine), the steps, and at the end what the
  // devices took since those ticks into `taken`. The window is closed down
  // after the script, unless the script closes it (closes: the traffic is
  // then taken when it has closed).
  void RunScript(MainWindow& win, std::function<void(MainWindow&)> before, std::vector<Step> steps,
                 bool closes = false) {
    // The desk plays the script into the window's event loop.
    Desk& desk = *desk_;
    // Runs the case's before() as the first step, once the window is open, so it can set engine
    // state the window has already initialised.
    std::vector<Step> script = {Do(kMain, [&](pu::Window&) {
                                  if (before) before(win);
                                }),
                                Ticks(kMain, 6), Do(kMain, [&](pu::Window&) { (void)console_.Taken(); })};
    script.insert(script.end(), steps.begin(), steps.end());
    // Taken while the window is still open, before the close-down adds its own traffic.
    if (!closes) script.push_back(Do(kMain, [&](pu::Window&) { taken_ = console_.Taken(); }));
    // Cleared first, so a script that stops early leaves taken_ empty rather than holding the
    // previous case's traffic.
    taken_.clear();
    desk.Play(std::move(script));
    // Returns once the window has closed, whether the script or the fixture's close-down closed
    // it.
    win.Run();
    // The script must be played to its end; a step that never found its window leaves the desk
    // unfinished.
    EXPECT_TRUE(desk.Done()) << "the script was not played to its end";
    // A closing script has no step after the close, so its traffic is taken here, close-down
    // included.
    if (closes) taken_ = console_.Taken();
  }

  TempDir dir_{true};
  // ClockGuard, declared after the clock, is destroyed before it, so the program's clock never
  // points at a destroyed FakeClock.
  FakeClock clock_{platform::DateFromYmd(2026, 12, 10), platform::TimeFromHms(10, 0, 0)};
  ClockGuard guard_{&clock_};
  devsim::DeviceSimulator sim_;
  // Built on sim_, which is declared and so constructed before it. Ops() gives each window the
  // port operations that talk to the simulator.
  PromptConsole console_{sim_};
  // The desk shares the fake clock, so its timer events and the program's sleeps move the same
  // time.
  std::unique_ptr<Desk> desk_ = std::make_unique<Desk>(clock_);
  // Filled by RunScript: the commands the devices took during the case's own steps.
  Traffic taken_;
};

// ---- The device commands, byte by byte ----

struct TrafficCase {
  const char* what;
  // Set before the case's before() runs, at the opening step.
  char console;  // the simulated console's state
  std::function<void(MainWindow&)> before;
  std::vector<Step> steps;  // from the press on
  std::vector<std::string> answers;
  // Compared after WithoutQueries removes the status queries and CollapseTickLamps folds the
  // repeated playback lamps.
  Traffic expected;  // without the status queries; tick lamp runs collapsed
  // The boxes, questions and beeps the desk saw, in order.
  std::vector<Seen> seen;
  // The files the sound player loaded, in order.
  std::vector<std::string> played;
};

// OutputSelected is indexed by output number, from 1.
void Choose19(MainWindow& w) {
  w.Engine().schedulerState.OutputSelected[1] = 1;
  w.Engine().schedulerState.OutputSelected[9] = 1;
}

// Each case runs a fresh window through the same opening. Its traffic, boxes and loaded sounds are
// then compared with the case's row.
TEST_F(MainCommands, EveryDeviceCommandSendsItsTrafficInOrderAtItsRate) {
  const std::string wav = Wav();
  // Outputs 1 and 9, the pattern WAV and a one-second length: enough for either playback command
  // to play.
  const auto ready = [wav](MainWindow& w) {
    Choose19(w);
    w.Engine().schedulerState.GLO_FILE2PLAY = wav;
    w.Engine().schedulerState.GLO_FILELENGHT = kSecond;
  };
  // The state argument is unused: the case's console field sets the simulator's state. The lambda
  // selects outputs 1 and 9, checks that INTLACITKA is still 0 at the opening, and sets a
  // one-second amplifier delay.
  const auto console = [](uint8_t state) {
    return [state](MainWindow& w) {
      Choose19(w);
      EXPECT_EQ(w.Engine().console.INTLACITKA, 0);
      (void)state;
      w.Engine().portState.GLO_AMP_DELAY = kSecond;
    };
  };
  // Set for each case while its window exists, so the step lambdas can reach its engine and tick
  // count.
  TickingMain* win = nullptr;
  // The tick count when the MIC wait opened; the case checks that the count has not moved after
  // the wait.
  int ticksAtWait = -1;
  // The condition of the While steps that keep the script waiting while a manual playback is still
  // requested.
  const auto manualPlays = [&win] { return win->Engine().schedulerState.ManualPlaybackRequested == 1; };
  // Shorthand for a press on the main window.
  const auto press = [](const char* label) { return Press(kMain, label); };
  // The announcement window: it opened at least the delay after the
  // amplifier went on; one of its timer events, then "&Konec hlášení".
  const std::vector<Step> announce = {
      Press(kLiveProcedure, "?OK"),
      Do("Info_window",
         [&win](pu::Window&) {
           // Measured with the fake clock: the announcement window may open only after
           // AmpWaitStart plus GLO_AMP_DELAY.
           const auto& port = win->Engine().portState;
           EXPECT_GE(platform::GetClock().ClockTime() - port.AmpWaitStart, port.GLO_AMP_DELAY) << "the delay";
         }),
      Ticks("Info_window", 1), Press("Info_window", "?OKBUTTON")};
  // Shared by the three live cases that reach the announcement window: the traffic from the press
  // to the window's "&Konec hlášení" button.
  const Traffic liveTraffic = Join({kAmpOff, Zones('s'), {kMicOn}, Chosen('r'), kAmpOn, {kOnAirOff}, kAmpOff,
                                    Zones('s'), {kMicOff, kLineOff}});
  // The box shown when the console's state has the MIC switch off; it is expected in every case
  // that starts at state 0 and presses the live button.
  const Seen micBox{"box", " vELORN v. 1.0", kMicOffText};
  // Stays -1 unless a case's While step stores its pass count here; only then is the bound on
  // passes checked.
  int passesAfter = -1;
  const TrafficCase cases[] = {
      {"live announcement, the MIC switch on", '2', console(2), JoinSteps({{press("?BUTTON_ZAPNI")}, announce}), {},
       liveTraffic, {}, {}},
      {"live announcement, ON-AIR on too: the warning once", '3', console(3),
       JoinSteps({{press("?BUTTON_ZAPNI")}, announce}), {}, liveTraffic,
       {{"box", " vELORN v. 1.0", "Pozor, máte zapnutý spínač ON-AIR na mikrofonu. Vypněte jej!"}}, {}},
      {"live announcement, the MIC switch off: the wait goes on at state 2", '0', console(0),
       JoinSteps({{press("?BUTTON_ZAPNI"),
              Do(kMicWaitProcedure, [&](pu::Window&) { ticksAtWait = win->ticks; }),
              Ticks(kMicWaitProcedure, 3),
              Do(kMicWaitProcedure, [this](pu::Window&) { sim_.SetConsoleState('2'); }),
              While(kMicWaitProcedure, [] { return true; }, 20, &passesAfter),
              Do(kLiveProcedure,
                 [&](pu::Window&) { EXPECT_EQ(win->ticks, ticksAtWait) << "the wait holds the window's ticks"; })},
             announce}),
       // The window's tick held meanwhile then meets state 2 for the first
       // time: the live announcements' state machine lights the MIC.
       {}, Join({liveTraffic, {kMicOn}}), {micBox}, {}},
      {"live announcement, the wait given up: nothing after the zones", '0', console(0),
       {press("?BUTTON_ZAPNI"), Ticks(kMicWaitProcedure, 2), Press(kMicWaitProcedure, "?STORNO")}, {},
       Join({kAmpOff, Zones('s')}), {micBox}, {}},
      {"live announcement, the outputs' dialog cancelled", '2', console(2),
       {press("?BUTTON_ZAPNI"), Press(kLiveProcedure, "?CANCEL")}, {}, Join({kAmpOff, Zones('s'), {kMicOn}}), {},
       {}},
      {"playback through the dialog", '0',
       [ready](MainWindow& w) {
         // ready sets no delay, and this dialog path waits for the amplifier, so the delay is set
         // here for the check below.
         ready(w);
         w.Engine().portState.GLO_AMP_DELAY = kSecond;
       },
       {press("?BUTTON_PREHRAJ"), Press(kPlaybackProcedure, "?OK"),
        Do(kMain,
           [&win](pu::Window&) {
             const auto& s = win->Engine().schedulerState;
             const auto& port = win->Engine().portState;
             // With a one-second delay and a one-second file, the end is at least 200 hundredths
             // after the amplifier's wait began.
             EXPECT_GE(s.PlaybackEndTime - port.AmpWaitStart, port.GLO_AMP_DELAY + s.GLO_FILELENGHT);
             // The status line during a playback; IMAGE1, checked next, must be shown.
             EXPECT_EQ(win->Locals().statusText, "Právě probíhá přehrávání úlohy...");
             EXPECT_FALSE(win->Win()["?IMAGE1"].Hidden());
             // The confirmed dialog's choice shows on the tab's buttons.
             for (int k = 1; k <= kOutputButtons; ++k)
               EXPECT_EQ(win->Win()[OutputButton(k)].Color(), k == 1 || k == 9 ? kRed : pu::kNormalColor) << k;
           }),
        While(kMain, manualPlays, 20)},
       {}, Join({kAmpOff, Zones('s'), Chosen('r'), kAmpOn, {kLineOn, kOnAirOn, kLineOff, kOnAirOff}, Chosen('s'),
                 kAmpOff}),
       {}, {wav}},
      {"playback from the tab: the amplifier at once", '0', ready,
       {press("?BUTTON51:2"),
        Do(kMain, [&win](pu::Window&) { EXPECT_EQ(win->Engine().portState.AmpWaitStart, 0) << "no delay"; }),
        While(kMain, manualPlays, 20)},
       {}, Join({{kLineOn, kOnAirOn}, Chosen('r'), kAmpOn, {kLineOn, kOnAirOn, kLineOff, kOnAirOff}, Chosen('s'),
                 kAmpOff}),
       {}, {wav}},
      {"playback from the tab without outputs, OK: every zone silent", '0',
       [wav](MainWindow& w) {
         // No outputs are chosen here, so the tab asks kNoOutputQuestion. The answer "?BUTTON1"
         // plays with no zone relay in the traffic.
         w.Engine().schedulerState.GLO_FILE2PLAY = wav;
         w.Engine().schedulerState.GLO_FILELENGHT = kSecond;
       },
       {press("?BUTTON51:2"), While(kMain, manualPlays, 20)}, {"?BUTTON1"},
       Join({{kLineOn, kOnAirOn}, kAmpOn, {kLineOn, kOnAirOn, kLineOff, kOnAirOff}, kAmpOff}),
       {{"cMessage", "Potvrzení operace", kNoOutputQuestion}}, {wav}},
      {"playback from the tab without outputs, Zpět", '0',
       [wav](MainWindow& w) { w.Engine().schedulerState.GLO_FILE2PLAY = wav; }, {press("?BUTTON51:2")},
       {"?BUTTON2"}, {}, {{"cMessage", "Potvrzení operace", kNoOutputQuestion}}, {}},
      {"playback from the tab without outputs, the question closed plays nothing", '0',
       [wav](MainWindow& w) { w.Engine().schedulerState.GLO_FILE2PLAY = wav; }, {press("?BUTTON51:2")}, {"close"},
       {}, {{"cMessage", "Potvrzení operace", kNoOutputQuestion}}, {}},
      {"playback from the tab of a missing file", '0',
       [](MainWindow& w) {
         // A path that does not exist: the tab refuses it with kFileRefusedText before any
         // traffic.
         Choose19(w);
         w.Engine().schedulerState.GLO_FILE2PLAY = "/nikde/neni.wav";
       },
       {press("?BUTTON51:2")}, {}, {}, {{"aMessage", "Chyba", kFileRefusedText}}, {}},
      {"playback from the tab of a folder", '0',
       [this](MainWindow& w) {
         // A folder under a WAV name is refused the same way as a missing file.
         Choose19(w);
         w.Engine().schedulerState.GLO_FILE2PLAY = dir_.file("slozka.wav");
       },
       {press("?BUTTON51:2")}, {}, {}, {{"aMessage", "Chyba", kFileRefusedText}}, {}},
      {"playback from the tab without a length", '0',
       [wav](MainWindow& w) {
         Choose19(w);
         w.Engine().schedulerState.GLO_FILE2PLAY = wav;
         // A zero length stops the command with the box about the missing data, before any
         // traffic.
         w.Engine().schedulerState.GLO_FILELENGHT = 0;
       },
       {press("?BUTTON51:2")}, {}, {},
       {{"aMessage", "Chyba",
         "Chybí potřebné údaje !\r\n\r\nNezadali jste délku přehrávaného souboru.\r\nZadejte délku soubor a poté "
         "akci opakujte."}},
       {}},
      {"live from the tab: output 1 dropped while on is not switched at the stop", '0', Choose19,
       {press("?BUTTON51"), press("?BUTTON20:1"), press("?BUTTON51")}, {},
       Join({Chosen('r'), kAmpOn, {kMicOn, kOnAirOn}, {Relay("s8\r")}, kAmpOff, {kMicOff, kOnAirOff}}), {}, {}},
      {"live from the tab with a file from the tab ending in between: only 520 at its end", '0', ready,
       {press("?BUTTON51"), press("?BUTTON51:2"), While(kMain, manualPlays, 20), press("?BUTTON51")}, {},
       Join({Chosen('r'), kAmpOn, {kMicOn, kOnAirOn}, {kLineOn, kOnAirOn}, Chosen('r'), kAmpOn,
             {kLineOn, kOnAirOn, kLineOff}, Chosen('s'), kAmpOff, {kMicOff, kOnAirOff}}),
       {}, {wav}},
      {"live from the tab without outputs is refused", '0', nullptr, {press("?BUTTON51")}, {}, {},
       {{"aMessage", "Žádné výstupy",
         "Není specifikován žádný výstup !\r\n\r\nNespecifikovali jste výstupy, do kterých chcete přehrát "
         "hlášení.\r\n\r\nBez zvolených výstupů nelze spustit hlášení."}},
       {}},
      {"the six lamp buttons", '0', nullptr,
       {Then(kMain, [](pu::Window& w) { w.PressKey(kKeyCtrlS); }), press("?BUTTON13"), press("?BUTTON14"), press("?BUTTON15"), press("?BUTTON13:2"), press("?BUTTON14:2"),
        press("?BUTTON15:2")},
       {}, {kOnAirOn, kMicOn, kLineOn, kOnAirOff, kMicOff, kLineOff}, {}, {}},
  };
  // Each case gets its own window, so the engine state of one case cannot reach the next.
  for (const TrafficCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every window opens with the console at state 0. The case's state is set only in the first
    // step of the script, before the six ticks.
    sim_.SetConsoleState('0');
    std::vector<std::string> played;
    // Records every file the sound player loads, in order, for the played comparison.
    syslib::SetSoundLoadHook([&](const std::string& f) { played.push_back(f); });
    {
      // TickingMain, so the MIC-wait case can read the window's tick count.
      TickingMain w(console_.Ops());
      // Cleared again below, before the window is destroyed at the end of this block, so no lambda
      // is left holding a pointer to it.
      win = &w;
      desk_->seen.clear();
      // The answers the desk gives to questions, in the order they appear.
      desk_->answers = c.answers;
      passesAfter = -1;
      RunScript(
          w,
          [&](MainWindow& m) {
            sim_.SetConsoleState(c.console);
            if (c.before) c.before(m);
          },
          c.steps);
      win = nullptr;
    }
    // Waits until the player is idle before unhooking, so a sound still loading is recorded.
    ASSERT_TRUE(syslib::WaitSoundIdle(5s));
    syslib::SetSoundLoadHook(nullptr);
    // Only the cases that played have samples to look for.
    if (!c.played.empty()) {
      // What the disk driver wrote holds the file's samples.
      const std::string data = PatternData(4410);
      // The disk driver writes on its own thread, so the file is polled for up to ten seconds.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (ReadFile(dir_.file("out.raw")).find(data) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      EXPECT_NE(ReadFile(dir_.file("out.raw")).find(data), std::string::npos) << "the file was heard";
      // The player is shut down and out.raw removed, so the next case's search starts on an empty
      // file.
      syslib::ShutdownSound();
      std::remove(dir_.file("out.raw").c_str());
    }
    int pairs = 0;
    int queries = 0;
    // Status queries come with every tick, and their count depends on timing, so they are left out
    // of the comparison.
    EXPECT_EQ(CollapseTickLamps(WithoutQueries(taken_, &queries), &pairs), c.expected);
    EXPECT_EQ(desk_->seen, c.seen);
    EXPECT_EQ(played, c.played);
    // The MIC-wait case is the only one that stores its passes here.
    if (passesAfter >= 0) {
      // A read every 4th pass, of the oldest answer waiting in the port.
      EXPECT_LE(passesAfter, 8) << "the wait goes on at the first state 2 read";
    }
  }
}

// ---- The exit ----

constexpr const char* kExitQuestion =
    "Chystáte se ukončit program !\r\n\r\nPokud program ukončíte,\r\nveškeré naplánované ulohy nebudou "
    "přehrány.\r\nChcete opravdu ukončit program?";

// Each case asks to exit and answers the question; the port is set per case to the simulator or to
// a path with no device.
TEST_F(MainCommands, OnlyAnoEndsTheProgramAndSwitchesAConnectedInstallationOff) {
  struct Case {
    const char* answer;
    bool connected;
  };
  // Three answers, each with and without a device.
  const Case cases[] = {{"?BUTTON2", true}, {"?BUTTON1", true}, {"close", true},
                        {"?BUTTON2", false}, {"?BUTTON1", false}, {"close", false}};
  for (const Case& c : cases) {
    // Only "?BUTTON1" ends the program; "?BUTTON2" and closing the question leave it running.
    const bool ends = std::string(c.answer) == "?BUTTON1";
    SCOPED_TRACE(std::string(c.answer) + (c.connected ? ", connected" : ", not connected"));
    ::setenv("VELORN_COM1", c.connected ? sim_.SlavePath().c_str() : dir_.file("no-such-tty").c_str(), 1);
    desk_->seen.clear();
    desk_->answers = {c.answer};
    bool ranOn = false;
    {
      // A fresh window per case; it opens the port the environment names.
      MainWindow w(console_.Ops());
      std::vector<Step> steps{Press(kMain, "?BUTTON_KONEC")};
      // The check step is only added when the program runs on; a window that has closed takes no
      // more steps.
      if (!ends)
        steps.push_back(Do(kMain, [&](pu::Window& win) {
          ranOn = win.IsOpen();
          // The port is open exactly when a device was there at the start.
          EXPECT_EQ(w.Engine().portState.PortHandle >= 0, c.connected);
          // A refused exit sends nothing to the devices.
          EXPECT_EQ(console_.Taken(), Traffic{}) << "nothing sent";
        }));
      // An exit with "Ano" closes the window itself, so RunScript takes the traffic after the
      // close.
      RunScript(w, nullptr, steps, ends);
      EXPECT_FALSE(w.Win().IsOpen());
      // Closed in every case: by the exit, or else by the fixture's close-down after the script.
      EXPECT_LT(w.Engine().portState.PortHandle, 0);
    }
    EXPECT_EQ(ranOn, !ends);
    // The exit beeps, then asks its question.
    std::vector<Seen> seen{{"beep", {}, {}}, {"cMessage", "Potvrzení operace", kExitQuestion}};
    // Without a device, the box from the failed connection at the opening comes first; its content
    // is taken from what the desk saw, since this test checks only the exit's boxes.
    if (!c.connected) seen.insert(seen.begin(), desk_->seen.front());
    EXPECT_EQ(desk_->seen, seen);
    if (ends) {
      // The close-down traffic: the amplifier released, then the zones; with no device, nothing.
      EXPECT_EQ(taken_, c.connected ? Join({kAmpOff, Zones('r')}) : Traffic{});
      // The port is closed: the device is free for another program.
      const int fd = ::open(sim_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // A non-blocking exclusive flock succeeds only when no other descriptor holds a lock on the
      // device.
      EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the program still holds the device";
      ::close(fd);
    }
  }
}

// ---- What a command returns, and the looks of its boxes ----

// The main window noting what its handler of each accepted control returned.
class AcceptedResults : public MainWindow {
 public:
  using MainWindow::MainWindow;
  // Label and return value of each accepted control's handler, in order.
  std::vector<std::pair<std::string, int>> results;
  int OnControlAccepted() override {
    // The label is read before the handler runs, because the handler may close the window.
    const pu::Control* c = Win().At(Win().Accepted());
    // An accepted event with no control is recorded with an empty label.
    const std::string label = c != nullptr ? c->Label() : std::string();
    const int r = MainWindow::OnControlAccepted();
    results.emplace_back(label, r);
    return r;
  }
};

// A box as the operator sees it: its icon; for a question also its buttons
// (image and caption, the first pair first) and whether they are flat.
std::string BoxLooks(pu::Window& box) {
  // For "warning2.ico storno.gif:Ne ok.gif:Ano flat": the icon, then ?BUTTON2's image and caption,
  // then ?BUTTON1's, then whether ?BUTTON1 is flat. A box without these buttons gives only its
  // icon, as "stop.ico".
  std::string s = box.Icon();
  for (const char* b : {"?BUTTON2", "?BUTTON1"})
    if (const pu::Control* c = box.Find(b)) {
      s += " " + c->Image() + ":" + c->Text();
      // Only ?BUTTON1 is checked for flatness.
      if (std::string(b) == "?BUTTON1") s += c->Flat() ? " flat" : " raised";
    }
  return s;
}

// Each case checks the return value of every accepted control, and the icon and buttons of every
// box. COM2 points at a path with no device, for the restart in the last case.
TEST_F(MainCommands, ACommandThatStopsConsumesTheEventAndItsBoxesCarryTheirIconsAndButtons) {
  ::setenv("VELORN_COM2", dir_.file("no-such-tty").c_str(), 1);
  const std::string wav = Wav();
  // Builds a before() that sets the pattern WAV and the given length, and optionally outputs 1 and
  // 9.
  const auto file = [wav](platform::StdTime length, bool outputs) {
    return [=](MainWindow& w) {
      if (outputs) Choose19(w);
      w.Engine().schedulerState.GLO_FILE2PLAY = wav;
      w.Engine().schedulerState.GLO_FILELENGHT = length;
    };
  };
  // The exit question's looks; every exit case expects it whatever the answer.
  const std::string exitBox = "warning2.ico storno.gif:Ne ok.gif:Ano flat";
  using Results = std::vector<std::pair<std::string, int>>;
  // What a handler returns when its command stops, so the window takes the event as consumed.
  constexpr int kStopped = pu::kConsumed;
  // What a handler returns when its command went on.
  constexpr int kWentOn = 0;
  struct Case {
    const char* what;
    char console;
    std::function<void(MainWindow&)> before;
    std::vector<Step> steps;
    std::vector<std::string> answers;
    bool closes;
    Results results;
    std::vector<std::string> boxes;
  };
  // The order matters: the last two cases change the port saved in Settings.tps, and no case
  // before them may depend on it.
  const Case cases[] = {
      {"exit, Ne", '0', nullptr, {Press(kMain, "?BUTTON_KONEC")}, {"?BUTTON2"}, false,
       {{"?BUTTON_KONEC", kStopped}}, {exitBox}},
      {"exit, the box closed", '0', nullptr, {Press(kMain, "?BUTTON_KONEC")}, {"close"}, false,
       {{"?BUTTON_KONEC", kStopped}}, {exitBox}},
      {"exit, Ano", '0', nullptr, {Press(kMain, "?BUTTON_KONEC")}, {"?BUTTON1"}, true,
       {{"?BUTTON_KONEC", kWentOn}}, {exitBox}},
      {"live from the tab without outputs", '0', nullptr, {Press(kMain, "?BUTTON51")}, {}, false,
       {{"?BUTTON51", kStopped}}, {"stop.ico"}},
      {"live from the tab, started and stopped", '0', Choose19,
       {Press(kMain, "?BUTTON51"), Press(kMain, "?BUTTON51")}, {}, false,
       {{"?BUTTON51", kWentOn}, {"?BUTTON51", kWentOn}}, {}},
      {"file from the tab, missing", '0',
       [](MainWindow& w) {
         // A missing file with a length and outputs, so the missing file alone stops the command.
         Choose19(w);
         w.Engine().schedulerState.GLO_FILE2PLAY = "/nikde/neni.wav";
         w.Engine().schedulerState.GLO_FILELENGHT = kSecond;
       },
       {Press(kMain, "?BUTTON51:2")}, {}, false, {{"?BUTTON51:2", kStopped}}, {"stop.ico"}},
      {"file from the tab without a length", '0', file(0, true), {Press(kMain, "?BUTTON51:2")}, {}, false,
       {{"?BUTTON51:2", kStopped}}, {"stop.ico"}},
      {"file from the tab without outputs, Zpět", '0', file(kSecond, false), {Press(kMain, "?BUTTON51:2")},
       {"?BUTTON2"}, false, {{"?BUTTON51:2", kStopped}}, {"warning2.ico storno.gif:Zpět ok.gif:OK flat"}},
      {"playback dialog cancelled", '0', nullptr,
       {Press(kMain, "?BUTTON_PREHRAJ"), Press(kPlaybackProcedure, "?CANCEL")}, {}, false,
       {{"?BUTTON_PREHRAJ", kStopped}}, {}},
      {"live announcement, the outputs' dialog cancelled", '2', nullptr,
       {Press(kMain, "?BUTTON_ZAPNI"), Press(kLiveProcedure, "?CANCEL")}, {}, false,
       {{"?BUTTON_ZAPNI", kStopped}}, {}},
      {"live announcement, the wait given up", '0', nullptr,
       {Press(kMain, "?BUTTON_ZAPNI"), Ticks(kMicWaitProcedure, 2), Press(kMicWaitProcedure, "?STORNO")}, {},
       false, {{"?BUTTON_ZAPNI", kStopped}}, {}},
      {"restart on the same port", '0', nullptr, {Press(kMain, "?RESTART_COM")}, {}, false,
       {{"?RESTART_COM", kWentOn}}, {"inform.ico"}},
      // Last: the port chosen stays in Settings.tps.
      {"an output button and the filter", '0', nullptr,
       {Press(kMain, "?BUTTON20:1"), Press(kMain, "?FILTR_ZOBRAZENI")}, {}, false,
       {{"?BUTTON20:1", kWentOn}, {"?FILTR_ZOBRAZENI", kWentOn}}, {}},
      {"a port chosen, the restart on it finds no device", '0', nullptr,
       {Then(kMain, [](pu::Window& win) { win.Choose("?COM:PORT", 2); }), Press(kMain, "?RESTART_COM")}, {}, false,
       {{"?COM:PORT", kWentOn}, {"?RESTART_COM", kStopped}}, {"inform.ico", "stop.ico"}},
  };
  // A fresh AcceptedResults window per case, with the desk's answers and the box hook set again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.SetConsoleState('0');
    desk_->seen.clear();
    desk_->answers = c.answers;
    std::vector<std::string> boxes;
    // Captures each box's looks when it is shown, while its controls still exist.
    desk_->onBox = [&boxes](pu::Window& box) { boxes.push_back(BoxLooks(box)); };
    {
      // AcceptedResults, so the handlers' return values are recorded.
      AcceptedResults w(console_.Ops());
      RunScript(
          w,
          [&](MainWindow& m) {
            sim_.SetConsoleState(c.console);
            if (c.before) c.before(m);
          },
          c.steps, c.closes);
      // Compared while the window still exists.
      EXPECT_EQ(w.results, c.results);
    }
    // The hook captures this iteration's vector by reference, so it is removed before that vector
    // goes out of scope.
    desk_->onBox = nullptr;
    EXPECT_EQ(boxes, c.boxes);
  }
}

// ---- The port and the amplifier delay ----

// The settings record as Settings.tps holds it.
data::SettingsRecord SavedSettings() {
  // Read from the file, not from the window, so the check proves what was saved.
  platform::rec::File<data::SettingsRecord> f(data::SettingsDecl());
  EXPECT_EQ(f.Open(), 0);
  // The file holds one settings record, so the first record in file order is the one compared.
  f.SetFileOrder();
  EXPECT_EQ(f.Next(), 0);
  return f.rec;
}

// Choosing a port saves it at once, but the window keeps talking to the first device until the
// restart. A new amplifier delay applies from the next amplifier command.
TEST_F(MainCommands, APortIsSavedAndUsedFromTheRestartAndADelayAtOnce) {
  devsim::DeviceSimulator second;
  ASSERT_TRUE(second.Start());
  ::setenv("VELORN_COM2", second.SlavePath().c_str(), 1);
  // Bytes written to each device since its last look (the first port
  // opened, then the second).
  size_t unseen[2] = {0, 0};
  // Counts successful opens; the writes below charge bytes to the device opened last, which is
  // sim_ first and then second.
  int opened = 0;
  // The commands a device took since the last look, besides the ticks'
  // status queries, once it has taken every byte written to it.
  const auto took = [&](devsim::DeviceSimulator& d) {
    // Picks the counter by the device's identity: sim_ or second.
    size_t& n = unseen[&d == &sim_ ? 0 : 1];
    // Waits until every byte written so far has reached the device, so no command still in transit
    // is missed or left for the next look.
    EXPECT_TRUE(d.WaitForBytes(n, 5s));
    Traffic t;
    // The status queries sent on ticks are dropped.
    for (const auto& c : d.Commands())
      if (c.text != devsim::kStatusQuery) t.push_back(c.text);
    // Commands and the byte count start again from zero for the next look.
    d.ClearCommands();
    n = 0;
    return t;
  };
  // The baud changes: the mode and whether it applied.
  std::vector<std::string> modes;
  // The real port operations, wrapped below to count and record while still passing each call
  // through.
  app::engine::PortOps ops = app::engine::LibraryPort();
  ops.open = [&, open = ops.open](const std::string& mode) {
    // Each wrapper captures the original operation by value, so the call still goes to the
    // library.
    const int32_t h = open(mode);
    if (h >= 0) ++opened;
    return h;
  };
  ops.write = [&, write = ops.write](int32_t h, const std::string& text) {
    const int32_t n = write(h, text);
    // Only bytes actually written are counted, to the device opened last.
    if (n > 0) unseen[opened - 1] += static_cast<size_t>(n);
    return n;
  };
  ops.reset = [&modes, reset = ops.reset](const std::string& mode) {
    const int32_t r = reset(mode);
    // A reset that returns anything but 1 is recorded with " refused".
    modes.push_back(mode + (r == 1 ? "" : " refused"));
    return r;
  };
  // The window takes the wrapped operations, so every open, write and reset passes through them.
  MainWindow w(std::move(ops));
  // Three seconds is 300 hundredths; the check after the run expects at least 3000 ms of fake
  // sleep.
  const platform::StdTime delay = platform::TimeFromHms(0, 0, 3);
  std::chrono::nanoseconds waited{};
  // One tick lets the opening's traffic arrive, and the look after it discards that traffic.
  desk_->Play({Ticks(kMain, 1), Do(kMain, [&](pu::Window&) { (void)took(sim_); }),
               Then(kMain, [](pu::Window& win) { win.Choose("?COM:PORT", 2); }),
               Do(kMain,
                  [&](pu::Window&) {
                    EXPECT_EQ(SavedSettings().PORT, "COM2");
                    ASSERT_EQ(desk_->seen.size(), 1u);
                    EXPECT_EQ(desk_->seen[0].title, "Změna nastavení");
                    EXPECT_EQ(desk_->seen[0].text,
                              "Změnili jste nastavení komunikačního portu.\r\n\r\nProvedené změny byly "
                              "uloženy.\r\nAby se změny projevily, je nutné restartovat komunikaci.");
                    // Cleared so the rate changes of the lamp command alone are compared.
                    modes.clear();
                    // A lamp command right after the port change shows which device is still in
                    // use.
                    w.Engine().protocol.LampCommand(app::engine::kOnAirLampOn, w.Engine().console);
                    EXPECT_EQ(took(sim_), Traffic{"(0504100111)"}) << "still on the first terminal";
                    EXPECT_EQ(modes, (std::vector<std::string>{"COM1:19200,n,8,1", "COM1:9600,n,8,1"}))
                        << "at the console's rate";
                  }),
               Then(kMain, [&](pu::Window& win) { win.Enter("?GLO:AMP_DELAY", "00:00:03"); }),
               Do(kMain,
                  [&](pu::Window&) {
                    EXPECT_EQ(SavedSettings().AMP_DELAY, delay);
                    EXPECT_EQ(desk_->seen.size(), 1u) << "no message on success";
                    // The fake clock adds up what the program sleeps, so the difference is the
                    // wait inside MainRelayOn.
                    const auto before = clock_.Slept();
                    w.Engine().protocol.MainRelayOn();
                    waited = clock_.Slept() - before;
                    EXPECT_EQ(took(sim_), Traffic{"s64\r"});
                  }),
               Press(kMain, "?RESTART_COM"),
               Do(kMain, [&](pu::Window&) {
                 ASSERT_EQ(desk_->seen.size(), 2u);
                 EXPECT_EQ(desk_->seen[1].title, "Hotovo");
                 EXPECT_EQ(desk_->seen[1].text,
                           "Komunikace úspěšně restartována !\r\n\r\nProgram nyní komunikuje na portu "
                           "COM2.\r\nStiskněte OK pro pokračování.");
                 // The second device gets only the greeting "q\r" at the restart.
                 EXPECT_EQ(took(second), Traffic{"q\r"}) << "greeted; a reconnection sets no relay";
                 modes.clear();
                 w.Engine().protocol.LampCommand(app::engine::kOnAirLampOn, w.Engine().console);
                 EXPECT_EQ(took(second), Traffic{"(0504100111)"});
                 EXPECT_EQ(modes, (std::vector<std::string>{"COM2:19200,n,8,1", "COM2:9600,n,8,1"}));
                 EXPECT_EQ(took(sim_), Traffic{}) << "the first terminal hears nothing more";
                 // The engine's connection text after a successful restart.
                 EXPECT_EQ(w.Engine().schedulerState.KOMUNIKACE, "Připojeno");
               })});
  // The script closes nothing, so Run returns after the fixture's script is done and the window is
  // closed down.
  w.Run();
  EXPECT_TRUE(desk_->Done());
  // With the three-second delay: 300 hundredths times 10 is 3000 ms of fake sleep.
  EXPECT_GE(waited, std::chrono::milliseconds(10 * delay)) << "the next amplifier waits the new delay";
}

TEST_F(MainCommands, AnAbsentDeviceAtTheRestartLeavesTheProgramUnconnected) {
  ::setenv("VELORN_COM2", dir_.file("no-such-tty").c_str(), 1);
  // COM2 points at a path with no device, so the restart's open fails.
  MainWindow w(console_.Ops());
  RunScript(w, nullptr,
            {Then(kMain, [](pu::Window& win) { win.Choose("?COM:PORT", 2); }), Press(kMain, "?RESTART_COM"),
             Do(kMain, [&](pu::Window& win) {
               // The settings message for the port change comes first, then the connection error.
               ASSERT_EQ(desk_->seen.size(), 2u);
               EXPECT_EQ(desk_->seen[1].title, "Chyba připojení");
               EXPECT_LT(w.Engine().portState.PortHandle, 0);
               // With no port, the status shows "Nepřipojeno !" and both commands that need the
               // devices are disabled.
               EXPECT_EQ(win["?KOMUNIKACE"].Text(), "Nepřipojeno !");
               EXPECT_FALSE(win["?BUTTON_PREHRAJ"].Enabled());
               EXPECT_FALSE(win["?BUTTON_ZAPNI"].Enabled());
             })});
}

TEST_F(MainCommands, ASettingsFileHeldByAnotherProgramKeepsTheNewValueForTheRun) {
  platform::rec::SetLockRecoveryUnit(20ms);  // the files wait for a lock ten units
  // The helper tool takes the lock from inside the script, after the window has opened its files.
  MainWindow w(console_.Ops());
  std::unique_ptr<Child> holder;
  RunScript(w, nullptr,
            {Do(kMain,
                [&](pu::Window&) {
                  // A separate process keeps Settings.tps locked until its standard input is
                  // closed; "held" on its output means the lock is taken.
                  holder = std::make_unique<Child>(std::string(VELORN_TOOLS_DIR) + "/velorn_lockholder",
                                                   std::vector<std::string>{"record", "Settings.tps"});
                  ASSERT_TRUE(holder->WaitForOutput("held", 10s)) << holder->err();
                }),
             Then(kMain, [](pu::Window& win) { win.Enter("?GLO:AMP_DELAY", "00:00:04"); }),
             Do(kMain, [&](pu::Window&) {
               // The error reporter's box comes first, then the numbered message naming the file
               // and error 0x05.
               ASSERT_EQ(desk_->seen.size(), 2u);
               EXPECT_EQ(desk_->seen[0].kind, "box") << "the error reporter";
               EXPECT_EQ(desk_->seen[1].title, "Chyba č.5");
               EXPECT_EQ(desk_->seen[1].text.rfind(
                             "Při čtení nebo zápisu do databáze Settings.tps vznikla chyba č.: 0x05 !\r\n-> ", 0),
                         0u)
                   << desk_->seen[1].text;
               // The engine uses the new delay for the run even though the save failed.
               EXPECT_EQ(w.Engine().portState.GLO_AMP_DELAY, platform::TimeFromHms(0, 0, 4));
               // Closing its standard input lets the holder release the lock and end with 0.
               holder->CloseStdin();
               EXPECT_EQ(holder->Wait(10s), 0);
               // Nothing was written: the saved delay is still 0.
               EXPECT_EQ(SavedSettings().AMP_DELAY, 0);
             })});
  // Set back to 1000 ms per unit for the tests after this one.
  platform::rec::SetLockRecoveryUnit(1000ms);
}

// The main window noting each accepted control before its commands run,
// and the PRESET record its ?PRE:NAZEV finds current ("ID NAZEV").
class AcceptedControls : public MainWindow {
 public:
  using MainWindow::MainWindow;
  // Each accepted control's label, before its handler runs.
  std::vector<std::string> accepted;
  // "ID NAZEV" of the PRESET buffer each time ?PRE:NAZEV is accepted.
  std::vector<std::string> presets;
  int OnControlAccepted() override {
    if (const pu::Control* c = Win().At(Win().Accepted())) {
      accepted.push_back(c->Label());
      if (c->Label() == "?PRE:NAZEV") {
        // Read before the handler runs, so this is what the drop list made current, not what the
        // handler left.
        const data::PresetRecord& p = data::Files().PRESET.rec;
        // NAZEV is trimmed of trailing padding before it is stored.
        presets.push_back(std::to_string(p.ID) + " " + std::string(platform::text::TrimRight(p.NAZEV)));
      }
    }
    return MainWindow::OnControlAccepted();
  }
};

// ---- The outputs ----

TEST_F(MainCommands, OutputButtonsPresetsAndTheDialogsKeepTheColoursOnTheChoice) {
  // A name left empty: its output must never be chosen by a preset.
  std::vector<std::string> names = Names(12);
  names[11] = "";  // output 12 has no name
  // Drop-list rows in PRE:ID order.
  FillFiles(names, {{"Sever", {"01", "01", "00", "00", "00"}},    // 4, and 12 (no name)
                    {"Vše", {"FF", "00", "00", "00", "FF"}},      // 1 .. 8, and 33 .. 40 (no button)
                    {"Jen bez jména", {"00", "01", "00", "00", "00"}}});  // 12 only
  // AcceptedControls, so the test can check which preset record each drop-list choice made
  // current.
  AcceptedControls w(console_.Ops());
  sim_.SetConsoleState('2');  // the MIC switch on for the live announcement
  // A reference to the engine's array, so the checks see the state at the moment they run.
  auto& chosen = w.Engine().schedulerState.OutputSelected;
  // Every button must be either red or normal, and red exactly when its output is chosen. Returns
  // the red outputs in ascending order.
  const auto colours = [&](pu::Window& win) {
    std::vector<int> red;
    for (int k = 1; k <= kOutputButtons; ++k) {
      const int32_t c = win[OutputButton(k)].Color();
      EXPECT_TRUE(c == kRed || c == pu::kNormalColor) << k;
      EXPECT_EQ(c == kRed, chosen[static_cast<size_t>(k)] == 1) << "output " << k;
      if (c == kRed) red.push_back(k);
    }
    return red;
  };
  // The operator chooses the drop list's row; then the choice, its colours,
  // the buffer cleared and the drop list showing no preset.
  const auto choose = [&](int row, std::vector<int> expected) {
    // Two steps: the row is chosen, then the colours are checked and the buffer must be cleared.
    return std::vector<Step>{Then(kMain, [row](pu::Window& win) { win.Choose("?PRE:NAZEV", row); }),
                             Do(kMain, [&, row, expected](pu::Window& win) {
                               SCOPED_TRACE("preset " + std::to_string(row));
                               EXPECT_EQ(colours(win), expected);
                               // Outputs 33 to 40 have no button, so the colours cannot show them
                               // and they are checked in the array directly.
                               for (size_t k = 33; k <= 40; ++k) EXPECT_EQ(chosen[k], 0) << k;
                               // The command clears the PRESET buffer after using it.
                               EXPECT_EQ(data::Files().PRESET.rec.ID, 0) << "the buffer cleared";
                               EXPECT_EQ(data::Files().PRESET.rec.NAZEV, "");
                               EXPECT_EQ(win["?PRE:NAZEV"].Choice(), 0) << "the drop list shows no preset";
                             })};
  };
  RunScript(
      w, nullptr,
      JoinSteps({{Press(kMain, "?BUTTON20:3"), Press(kMain, "?BUTTON20:9"), Press(kMain, "?BUTTON20:3"),
       Do(kMain,
          [&](pu::Window& win) {
            // Output 3 pressed twice is off again, leaving only 9.
            EXPECT_EQ(colours(win), std::vector<int>{9});
            EXPECT_EQ(console_.Taken(), Traffic{}) << "a button switches no relay";
          })},
       // The presets chosen in the drop list: each drops the earlier choice
       // and never chooses an output without a name (12) or without a
       // button (33 .. 40). "Sever" from 9: output 4 only.
       choose(1, {4}), choose(2, {1, 2, 3, 4, 5, 6, 7, 8}), choose(3, {}), choose(1, {4}),
       {Do(kMain,
          [&](pu::Window&) {
            // Every choice found its own record current, including "Sever" a second time.
            EXPECT_EQ(w.presets, (std::vector<std::string>{"1 Sever", "2 Vše", "3 Jen bez jména", "1 Sever"}))
                << "the command found the chosen preset current";
            EXPECT_EQ(console_.Taken(), Traffic{}) << "a preset switches no relay";
          }),
       // The dialogs' changes show on the tab, also when cancelled.
       Press(kMain, "?BUTTON_PREHRAJ"), Press(kPlaybackProcedure, "?BUTTON_2"),
       Press(kPlaybackProcedure, "?CANCEL"),
       Do(kMain, [&](pu::Window& win) { EXPECT_EQ(colours(win), (std::vector<int>{2, 4})); }),
       Press(kMain, "?BUTTON_ZAPNI"), Press(kLiveProcedure, "?BUTTON_4"), Press(kLiveProcedure, "?BUTTON_7"),
       Press(kLiveProcedure, "?CANCEL"),
       Do(kMain, [&](pu::Window& win) { EXPECT_EQ(colours(win), (std::vector<int>{2, 7})); })}}));
}

// What the playback dialog leaves in the file and the length shows on the
// "Hlášení" tab, and the tab's "Přehrát soubor" plays what it shows.
TEST_F(MainCommands, TheTabShowsTheFileAndLengthTheDialogLeftAndPlaysThem) {
  // The tab's file and length fields show the playback dialog's values, whether it was cancelled
  // or confirmed; the tab then plays what it shows.
  const std::string wav = Wav();
  TickingMain w(console_.Ops());
  std::vector<std::string> played;
  syslib::SetSoundLoadHook([&](const std::string& f) { played.push_back(f); });
  // A reference, so the checks read the engine's current values.
  const auto& s = w.Engine().schedulerState;
  struct Shown {
    std::string file, length;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shown;
  // Records what the tab shows and checks it against the engine. The length is formatted with the
  // same "@t4" picture the field uses.
  const auto note = [&](pu::Window& win) {
    shown.push_back({win["?GLO:FILE2PLAY"].Text(), win["?GLO:FILELENGHT"].Text()});
    EXPECT_EQ(shown.back().file, s.GLO_FILE2PLAY);
    EXPECT_EQ(shown.back().length, pu::FormatPicture("@t4", pu::Value(int64_t{s.GLO_FILELENGHT})));
  };
  // First the time when the tab's playback starts, then how long it lasts.
  platform::StdTime lasts = 0;
  RunScript(w, nullptr,
            {Do(kMain, note),
             // Cancelled: the edits stay, and show.
             Press(kMain, "?BUTTON_PREHRAJ"),
             Then(kPlaybackProcedure, [](pu::Window& d) { d.Enter("?GLO:FILELENGHT", "00:00:05"); }),
             Press(kPlaybackProcedure, "?CANCEL"), Do(kMain, note),
             // Confirmed.
             Press(kMain, "?BUTTON_PREHRAJ"),
             Then(kPlaybackProcedure, [&](pu::Window& d) { d.Enter("?GLO:FILE2PLAY", wav); }),
             Then(kPlaybackProcedure, [](pu::Window& d) { d.Enter("?GLO:FILELENGHT", "00:00:03"); }),
             Press(kPlaybackProcedure, "?BUTTON_1"), Press(kPlaybackProcedure, "?OK"), Do(kMain, note),
             While(kMain, [&] { return s.ManualPlaybackRequested == 1; }, 40),
             // The tab's own playback: what the tab shows, as long as it
             // shows (its end set after the lamps' and relays' traffic).
             // The player has done with the first sound first, so that the
             // second is not taken for a replacement of it.
             Do(kMain,
                [&](pu::Window&) {
                  EXPECT_TRUE(syslib::WaitSoundIdle(5s));
                  // Taken after the first sound is done, so only the tab's own playback is
                  // measured.
                  lasts = platform::GetClock().ClockTime();
                }),
             Press(kMain, "?BUTTON51:2"),
             Do(kMain, [&](pu::Window&) { lasts = s.PlaybackEndTime - lasts; }),
             While(kMain, [&] { return s.ManualPlaybackRequested == 1; }, 40)});
  ASSERT_TRUE(syslib::WaitSoundIdle(5s));
  syslib::SetSoundLoadHook(nullptr);
  // The opening shows no file and ten seconds; the cancelled dialog leaves five seconds; the
  // confirmed one leaves the WAV and three seconds.
  EXPECT_EQ(shown, (std::vector<Shown>{{"", "00:00:10"}, {"", "00:00:05"}, {wav, "00:00:03"}}));
  // Played once from the dialog and once from the tab.
  EXPECT_EQ(played, (std::vector<std::string>{wav, wav}));
  // Its 3 s after the lamps' and relays' traffic (which waits for the
  // device), not the 10 s the tab showed before.
  EXPECT_GE(lasts, 3 * kSecond);
  // Under ten seconds, so the tab used the length the dialog left, not the one it showed before.
  EXPECT_LT(lasts, 10 * kSecond);
}

// A sound the playback dialog or the tab cannot play: the playback goes on
// as for a sound that plays (the lamps, zones and amplifier, its end), and
// one line names the file and the reason on the program's output and in
// Debug.log; no box. (Both refuse a missing file before they play.)
TEST_F(MainCommands, ASoundTheDialogOrTheTabCannotPlayIsSaid) {
  // An empty file, a text file and a WAV cut to 30 bytes: three files that exist but cannot be
  // played.
  WriteFile(dir_.file("prazdny.wav"), "");
  WriteFile(dir_.file("text.wav"), "Hlášení o přestávce\n");
  WriteFile(dir_.file("useknuty.wav"), MakeWav(PatternData(4410), syslib::kSoundRate, 2, 16).substr(0, 30));
  // The playable file comes first, and its traffic becomes the reference for the others.
  const struct {
    std::string file;
    const char* reason;  // "" plays
  } cases[] = {
      {Wav(), ""},
      {dir_.file("prazdny.wav"), "empty file"},
      {dir_.file("text.wav"), "not a WAV file"},
      {dir_.file("useknuty.wav"), "not a WAV file"},
  };
  // Debug.log is written only while DebugEnabled is set; it is reset at the end.
  data::DebugEnabled = 1;
  ASSERT_TRUE(syslib::WaitSoundIdle(5s));
  (void)syslib::TakeSoundFaults();  // an earlier case's
  // Set from the first case's traffic; each later case must send exactly the same.
  Traffic played;  // the sound's that plays
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Removed for each case, so the log holds only this case's lines.
    std::remove(dir_.file("Debug.log").c_str());
    TickingMain w(console_.Ops());
    const auto& s = w.Engine().schedulerState;
    // True while either playback is still running or requested.
    const auto ends = [&s] { return s.PlaybackRunning == 1 || s.ManualPlaybackRequested == 1; };
    // Waits for the player to be idle, so a fault is reported before the next command starts.
    const auto sounded = Do(kMain, [](pu::Window&) { EXPECT_TRUE(syslib::WaitSoundIdle(5s)); });
    // Captures the program's standard output for this case.
    StderrCapture out(STDOUT_FILENO);
    RunScript(w, nullptr,
              {Press(kMain, "?BUTTON_PREHRAJ"),
               Then(kPlaybackProcedure, [&](pu::Window& d) { d.Enter("?GLO:FILE2PLAY", c.file); }),
               Then(kPlaybackProcedure, [](pu::Window& d) { d.Enter("?GLO:FILELENGHT", "00:00:01"); }),
               Press(kPlaybackProcedure, "?BUTTON_1"), Press(kPlaybackProcedure, "?OK"), sounded,
               While(kMain, ends, 40), Press(kMain, "?BUTTON51:2"), sounded, While(kMain, ends, 40)});
    const std::string said = out.Finish();
    int lampPairs = 0;
    const Traffic traffic = CollapseTickLamps(taken_, &lampPairs);
    // Only the first case, the playable file, sets the reference.
    if (played.empty()) played = traffic;
    // More than four entries, so an empty or near-empty reference cannot pass.
    EXPECT_GT(played.size(), 4u);
    EXPECT_EQ(traffic, played);
    EXPECT_TRUE(desk_->seen.empty()) << "a box";
    const std::string line = "cannot play " + c.file + ": " + c.reason;
    const std::string log = ReadFile(dir_.file("Debug.log"));
    // An empty reason marks the playable file, which must say nothing.
    if (*c.reason == 0) {
      EXPECT_EQ(said.find("cannot play"), std::string::npos) << said;
      EXPECT_EQ(log.find("cannot play"), std::string::npos) << log;
    } else {
      // Exactly two lines: the dialog's playback, then the tab's.
      EXPECT_EQ(said, "velorn: " + line + "\n" + "velorn: " + line + "\n") << "the dialog's, then the tab's";
      // Log lines end with CR LF and have a space before the text.
      const std::string logged = " " + line + "\r\n";
      const size_t first = log.find(logged);
      EXPECT_NE(first, std::string::npos) << log;
      // A second occurrence after the first: one for the dialog and one for the tab.
      EXPECT_NE(log.find(logged, first + 1), std::string::npos) << log;
    }
  }
  data::DebugEnabled = 0;
}

// ---- The task list's commands and the file picker ----

constexpr int kDescriptionColumn = 5;  // "Popis úlohy"

// The description column of every row, top to bottom.
std::vector<std::string> TaskRows(MainWindow& w) {
  std::vector<std::string> rows;
  TaskList& list = w.Lists().Tasks();
  // Rows are numbered from 1.
  for (int r = 1; r <= list.Rows(); ++r) rows.push_back(list.Cell(r, kDescriptionColumn));
  return rows;
}

TEST_F(MainCommands, TheActiveOnlyCheckBoxFiltersTheTaskRowsOnAndOff) {
  AddTask({"ranní", platform::TimeFromHms(8, 0, 0)});
  // The 0 makes this task inactive, so the filter hides it.
  AddTask({"vypnutá", platform::TimeFromHms(9, 0, 0), 0});
  AddTask({"večerní", platform::TimeFromHms(20, 0, 0)});
  using Rows = std::vector<std::string>;
  const Rows every{"ranní", "vypnutá", "večerní"};
  const Rows active{"ranní", "večerní"};
  MainWindow w(console_.Ops());
  // Checks the window's flag, the check box and the rows together.
  const auto check = [&](uint8_t on, Rows rows) {
    return Do(kMain, [&w, on, rows](pu::Window& win) {
      EXPECT_EQ(w.Locals().ShowActiveOnly, on);
      EXPECT_EQ(win["?FILTR_ZOBRAZENI"].Checked(), on == 1);
      EXPECT_EQ(TaskRows(w), rows);
    });
  };
  // The check box toggles the filter each time it is pressed, on and then off.
  RunScript(w, nullptr,
            {check(0, every), Press(kMain, "?FILTR_ZOBRAZENI"), check(1, active), Press(kMain, "?FILTR_ZOBRAZENI"),
             check(0, every)});
}

// Copying goes through the task form in insert mode; the source is left unchanged, and a new
// record is added only if the form is confirmed.
TEST_F(MainCommands, CopyOpensTheEditorOnTheSelectedTaskAndAddsANewTaskOnlyWhenConfirmed) {
  AddTask({"ranní", platform::TimeFromHms(8, 0, 0)});
  const int32_t source = AddTask({"Zvonění", platform::TimeFromHms(12, 0, 0), 1, 0, "7F",
                                  platform::DateFromYmd(2026, 2, 23), 5, platform::TimeFromHms(0, 5, 0)});
  // The source as stored, to compare with the copy and with the source afterwards.
  const data::TasksRecord original = StoredTasks().back();
  struct Case {
    const char* what;
    bool popup;         // the list's popup item, else the button
    const char* close;  // the editor's button
    bool added;
  };
  // Both ways of copying, each confirmed and cancelled.
  const Case cases[] = {{"the button, confirmed", false, "?OK", true},
                        {"the button, cancelled", false, "?CANCEL", false},
                        {"the popup item, confirmed", true, "?OK", true},
                        {"the popup item, cancelled", true, "?CANCEL", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records from earlier cases are included, so every count and ID is relative to this snapshot.
    const std::vector<data::TasksRecord> before = StoredTasks();
    desk_->answers = {"?BUTTON1"};  // the editor's question on a task without outputs: "OK"
    AcceptedControls w(console_.Ops());
    const auto list = [&w]() -> TaskList& { return w.Lists().Tasks(); };  // once the window runs
    RunScript(
        w, nullptr,
        {// The source plays last in the day: the last row.
         Then(kMain, [&](pu::Window& win) { win.Choose("?LIST", list().Rows()); }),
         Then(kMain,
              [&](pu::Window& win) {
                // The copy must start from the selected row, not from whatever the buffer holds.
                ASSERT_EQ(list().Selected(), list().Rows());
                ASSERT_EQ(list().Cell(list().Selected(), kDescriptionColumn), "Zvonění");
                // The buffer holds another task, as a form or a scan may leave it.
                data::Files().TASKS.rec.NAZEV = "jiná";
                // Popup item 1 and the ?COPY button must behave the same.
                if (c.popup)
                  list().ChoosePopup(1);
                else
                  win.Press("?COPY");
              }),
         Then("Editace_uloh",
              [&](pu::Window& form) {
                // The form opens as an addition, not an edit.
                EXPECT_EQ(form.Text(), "Přidání úlohy");
                const data::TasksRecord& t = data::Files().TASKS.rec;
                // The new record takes the next number after the highest stored ID.
                EXPECT_EQ(t.ID, before.back().ID + 1) << "the next number";
                // The form shows the source's name, not the "jiná" left in the buffer.
                EXPECT_EQ(form["?TAS:NAZEV"].Text(), "Zvonění");
                EXPECT_EQ(t.PREHRAT, original.PREHRAT);
                EXPECT_EQ(t.DELKA_SOUBORU, original.DELKA_SOUBORU);
                form.Press(c.close);
              }),
         Do(kMain, [&](pu::Window&) {
           // Neither the pending flag nor the window's copy flag is left set after the form
           // closes.
           EXPECT_EQ(CopyTaskPending, 0);
           EXPECT_EQ(w.Locals().CopyKeepsRecord, 0);
           // The copy reaches the form through ?INSERT, accepted right after ?COPY.
           EXPECT_EQ(w.accepted, (std::vector<std::string>{"?COPY", "?INSERT"}));
           EXPECT_EQ(list().Rows(), static_cast<int>(before.size() + (c.added ? 1 : 0)));
         })});
    const std::vector<data::TasksRecord> after = StoredTasks();
    ASSERT_EQ(after.size(), before.size() + (c.added ? 1 : 0));
    // The source, added second, is the second stored record.
    EXPECT_EQ(after[1].ID, source);
    EXPECT_EQ(after[1].NAZEV, original.NAZEV) << "the source stays";
    EXPECT_EQ(after[1].OPAKOVANI_POCET, original.OPAKOVANI_POCET);
    // A cancelled form adds nothing, so there is no copy to check.
    if (!c.added) continue;
    const data::TasksRecord& copy = after.back();
    EXPECT_EQ(copy.ID, before.back().ID + 1);
    EXPECT_EQ(copy.NAZEV, original.NAZEV);
    EXPECT_EQ(copy.PREHRAT, original.PREHRAT);
    EXPECT_EQ(copy.DELKA_SOUBORU, original.DELKA_SOUBORU);
  }
}

// The picker's answer goes into GLO:FILE2PLAY: the picked path, empty when cancelled, and
// unchanged when the path is too long for the field. The current directory must not change.
TEST_F(MainCommands, LookupFileTakesThePickedPathEmptyWhenCancelledAndKeepsTheFolder) {
  // 300 characters of name: longer than the field can hold.
  const std::string longPath = "/tmp/" + std::string(300, 'a') + ".wav";
  struct Case {
    const char* what;
    std::string picked;
    std::string field;  // GLO:FILE2PLAY afterwards
    size_t boxes;
  };
  const std::string before = "/puvodni.wav";
  // Only the path that is too long leaves the field as it was and shows a box.
  const Case cases[] = {{"picked", Wav(), Wav(), 0},
                        {"cancelled", "", "", 0},
                        {"a path the field cannot hold", longPath, before, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<platform::FileDialogRequest> asked;
    // Stands in for the file dialog: it records the request and returns the case's path, empty for
    // a cancel.
    platform::SetFileDialogView([&](const platform::FileDialogRequest& r) {
      asked.push_back(r);
      return c.picked;
    });
    desk_->seen.clear();
    MainWindow w(console_.Ops());
    // The current directory before the picker, compared after the run.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The field starts with a known path, so both a refusal that keeps it and a cancel that
    // empties it can be seen.
    RunScript(w, [&](MainWindow& m) { m.Engine().schedulerState.GLO_FILE2PLAY = before; },
              {Press(kMain, "?LOOKUPFILE"), Do(kMain, [&](pu::Window& win) {
                 EXPECT_EQ(w.Engine().schedulerState.GLO_FILE2PLAY, c.field);
                 EXPECT_EQ(win["?GLO:FILE2PLAY"].Text(), c.field);
                 ASSERT_EQ(desk_->seen.size(), c.boxes);
                 if (c.boxes == 1) {
                   EXPECT_EQ(desk_->seen[0].text, kFileRefusedText);
                 }
               })});
    // One request per press, with the dialog's title and its WAV filter.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Otevřít soubor");
    EXPECT_EQ(asked[0].filterName, "soubory WAV");
    EXPECT_EQ(asked[0].filterPattern, "*.WAV");
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    // The picker must leave the current directory as it found it.
    EXPECT_STREQ(after, cwd);
  }
}

// ---- The desktop's programs ----

TEST_F(MainCommands, VolumeAndRecorderButtonsStartTheDesktopsProgramsWithoutThePort) {
  // Each button starts a desktop program found on the PATH. The started programs report their
  // state through the probes, and they must not inherit the serial port or any other descriptor.
  FakePrograms fakes;
  // ScopedProgramSignals is held for the whole test.
  ScopedProgramSignals signals;
  MainWindow w(console_.Ops());
  std::vector<ProbeReport> started;
  // The step takes one probe report and fails if none is there.
  const auto release = [&](pu::Window&) {
    const auto probe = fakes.Release();  // the command returned before the program ended
    ASSERT_TRUE(probe);
    started.push_back(*probe);
  };
  // Emplaced in the script's first step and reset after the run, so the fakes' folder is in use
  // only while the window runs.
  std::optional<ScopedPath> path;
  RunScript(w, [&](MainWindow&) { path.emplace(fakes.bin()); },
            {// Neither found: the box naming the programs.
             Press(kMain, "?BUTTON_VOLUME"),
             Do(kMain,
                [&](pu::Window&) {
                  // Neither volume program exists yet, so the press shows one error box that names
                  // them.
                  ASSERT_EQ(desk_->seen.size(), 1u);
                  EXPECT_EQ(desk_->seen[0].title, "Chyba");
                  EXPECT_NE(desk_->seen[0].text.find("pavucontrol, pavucontrol-qt"), std::string::npos);
                  // Added only now, so the second press of the same button finds pavucontrol.
                  fakes.Add("pavucontrol");
                  fakes.Add("gnome-sound-recorder");
                }),
             Press(kMain, "?BUTTON_VOLUME"), Do(kMain, release), Press(kMain, "?BUTTON_MIX"), Do(kMain, release)});
  path.reset();
  // One program for each of the two presses after the fakes were added.
  ASSERT_EQ(started.size(), 2u);
  // The missing programs' box was the only one.
  EXPECT_EQ(desk_->seen.size(), 1u);
  // The three standard descriptors on /dev/null, and nothing else.
  const std::vector<std::pair<int, std::string>> devNull = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  for (size_t i = 0; i < started.size(); ++i) {
    SCOPED_TRACE(started[i].name);
    EXPECT_EQ(started[i].name, i == 0 ? "pavucontrol" : "gnome-sound-recorder");
    // The started program has no signal blocked.
    EXPECT_EQ(started[i].sigBlk, "0000000000000000");
    auto fds = started[i].fds;
    // Sorted, so the order in which the descriptors were listed does not matter.
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, devNull) << "no descriptor of ours: the serial port stays the program's";
  }
  // No child may be left unreaped after the programs end.
  EXPECT_EQ(ZombieChildren(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace app::ui
