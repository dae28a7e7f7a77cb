/*
 * Hosts the engine in the main window and runs that window as the program's interface. The
 * constructor builds the engine with the window as its view and with the program's hooks, and
 * SetUp opens the four data files and the lists. The open event loads the settings, connects the
 * port and names the output buttons. Each timer event runs the scheduler tick and redraws the tick
 * values that changed, and a close-down switches the installation off. Main runs the window on the
 * calling thread and records it under a mutex, so RequestMainEnd can reach it from another thread.
 */
#include "app/ui/main_window.h"

#include "app/engine/live.h"

#include <unistd.h>

#include <functional>
#include <mutex>

#include "app/data/debuglog.h"
#include "app/data/records.h"
#include "app/globals.h"
#include "app/program.h"
#include "app/ui/messages.h"
#include "app/ui/task_form.h"
#include "platform/fsutil.h"
#include "platform/locale_texts.h"
#include "platform/msgbox.h"
#include "platform/shellnotify.h"
#include "platform/text.h"
#include "platform/winproc.h"
#include "service/endsession.h"
#include "service/winlist.h"
#include "syslib/placement.h"
#include "syslib/tray.h"
#include "syslib/winhook.h"

namespace app::ui {

namespace {

// Status and debug texts are cut to this many characters before they are compared with what is
// shown.
constexpr std::size_t kTextChars = 100;
constexpr const char* kStatusLabels[] = {"?INFO_TEXT", "?INFO_TEXT:2"};
// The values the tick moves on, shown by the window.
constexpr const char* kTickValues[] = {"?GLO:TIMEOUT", "?INTLACITKA", "?LAST_HIST", "?HIST0",
                                       "?HIST1",       "?HIST2",      "?HIST3",     "?GLO:HLASENI"};

std::string Caption() { return std::string(platform::text::TrimRight(CaptionText)); }
constexpr const char* kIcon = "velorn.ico";

// The tray's picture: velorn.ico of the working folder, else the installed
// program's (a data folder made for an installed program has none).
std::string TrayIconFile() {
  // The bare name is tested in the current folder; an empty installed path falls back to that bare
  // name.
  if (::access(kIcon, F_OK) == 0) return kIcon;
  const std::string installed = platform::InstalledDataFile(kIcon);
  return installed.empty() ? std::string(kIcon) : installed;
}

// Writes straight to the standard output descriptor, unbuffered; a short or failed write is
// ignored.
void Say(std::string_view line) { [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size()); }

}  // namespace

MainWindow::MainWindow(engine::PortOps ops)
    : pu::WindowController(window_),
      window_("Main"),
      engine_({.view = this,
               .errorBox = aMessage,
               .endProgram = platform::Halt,
               .closingDown = pu::CloseDownPending,
               .report = ReportLine},
              std::move(ops)) {
  // The live state machine is installed before the controls are built from the engine.
  engine::InstallLiveStateMachine(engine_);
  BuildMainWindow(window_, locals_, engine_);
  window_.SetTimer(kMainTimer);
  // No dialog: Esc does not hide it.
  window_.SetEscapeCloses(false);
}

MainWindow::~MainWindow() { service::EndSessionUnlink(endSession_); }

int MainWindow::SetUp() {
  const int r = pu::WindowController::SetUp();
  if (r != pu::kGoOn) return r;
  // A thread without controllers sets its data files up here first. The four files then open
  // together, and filesOpen_ lets TearDown close only what was opened.
  if (!data::HasControllers()) data::ThreadSetUpDataFiles();
  auto& c = data::Controllers();
  data::OpenTogether({&c.OUTPUTS, &c.PRESET, &c.SETTINGS, &c.TASKS});
  filesOpen_ = true;
  // The lists open task records through RunTaskForm and are read-only when the window itself was
  // asked only to view.
  lists_.SetUp(window_, locals_, [this](int procedure, uint8_t request) { return RunTaskForm(procedure, request); },
               Request == pu::ViewRecord);
  window_.Open();
  syslib::WinAlert(platform::ui::WM_WTSSESSION_CHANGE, 0, 0, 1, 1, 0);
  // The icon is added once the loop reaches this, after the open event.
  window_.Post(TrayLoadIconEvent);
  window_["?LIST"].SetLineHeight(10);
  window_["?LIST:2"].SetLineHeight(10);
  service::EndSessionAttach(endSession_, 1, 1, 1, 1);
  lists_.SetUpRest(window_);
  syslib::ds_VisibleOnDesktop(window_, 1);
  SetHotKeys();
  lists_.SortHeaderSetUp(window_);
  return pu::kGoOn;
}

int MainWindow::TearDown() {
  // The tray icon is removed only for a window that opened.
  if (window_.HasOpened()) {
    syslib::WinTaskbarRemoveIcon(0, 1);
    iconInTray_ = false;
  }
  // While the window is still open: the standard tear-down closes it.
  service::EndSessionDetach(endSession_);
  const int r = pu::WindowController::TearDown();
  if (filesOpen_) {
    auto& c = data::Controllers();
    for (data::Controller* ctl : {&c.OUTPUTS, &c.PRESET, &c.SETTINGS, &c.TASKS}) ctl->Close();
    filesOpen_ = false;
    lists_.SortHeaderTearDown();
  }
  return r;
}

int MainWindow::OnAnyEvent() {
  if (lists_.SortHeaderTakeEvent(window_) == pu::kConsumed) return pu::kConsumed;
  const int r = pu::WindowController::OnAnyEvent();
  switch (window_.EventNumber()) {
    case syslib::TaskbarRestartEvent:
      // A tray host came back, or came for the first time: the window's
      // icon goes (back) into it.
      if (iconInTray_)
        syslib::WinTaskbarChangeIcon("", Caption(), TrayIconFile(), 0, 1, 0, 1);
      else
        AddTrayIcon();
      break;
    case TrayLoadIconEvent:
      AddTrayIcon();
      break;
    case syslib::TrayLeftDownEvent:
      // A left press on the tray icon brings the window back: minimise it if it is not, show it,
      // then restore it. The release then shows it through ds_ShowWindow.
      if (!window_.Iconized()) window_.SetIconize(true);
      window_.SetHide(false);
      window_.SetIconize(false);
      break;
    case syslib::TrayLeftUpEvent:
      syslib::ds_ShowWindow(window_, 1);
      break;
    default:
      break;
  }
  return r;
}

int MainWindow::OnWindowEvent() {
  switch (window_.EventNumber()) {
    case service::EndSessionEvent:
      // An ending session becomes a CloseDown, which switches the installation off below.
      window_.Post(pu::EVENT::CloseDown);
      return pu::WindowController::OnWindowEvent();
    case pu::EVENT::CloseWindow:
      // The close box only minimises. The posted Iconized event then hides the window while a tray
      // host holds its icon, so the program keeps running.
      window_.SetIconize(true);
      window_.Post(pu::EVENT::Iconized);
      return pu::kConsumed;
    case pu::EVENT::CloseDown:
      // The device is switched off before the standard close-down handling ends the window.
      SwitchInstallationOff();
      return pu::WindowController::OnWindowEvent();
    default:
      break;
  }
  const int r = pu::WindowController::OnWindowEvent();
  switch (window_.EventNumber()) {
    case pu::EVENT::AlertKey:
      // Ctrl+S shows ?TAB5 and Ctrl+Q hides it; HandleMainOpenWindow registers both keys as
      // alerts.
      if (window_.Keycode() == kKeyCtrlS || window_.Keycode() == kKeyCtrlQ) {
        window_["?TAB5"].SetHide(window_.Keycode() == kKeyCtrlQ);
        window_.Display();
      }
      break;
    case pu::EVENT::Iconized:
      if (CanHide()) window_.SetHide(true);
      return pu::kConsumed;
    case pu::EVENT::OpenWindow:
      HandleMainOpenWindow();
      break;
    case pu::EVENT::Timer:
      // Each timer event runs the scheduler tick, then redraws only the tick values that changed.
      engine_.scheduler.HandleTimerTick();
      ShowTickValues();
      // The tray host went: the window comes back minimised.
      if (window_.Hidden() && !CanHide()) window_.SetHide(false);
      break;
    default:
      break;
  }
  return r;
}

void MainWindow::HandleMainOpenWindow() {
  data::Controller& settings = data::Controllers().SETTINGS;
  auto& file = data::Files().SETTINGS;
  // An empty settings file gets one record with port COM1. If that insert fails, the error is
  // reported and the program halts with kSettingsErrorExit.
  if (file.Records() == 0) {
    settings.PrimeRecord();
    file.rec.PORT = "COM1";
    if (const int rc = settings.Insert(); rc != 0) {
      platform::ReportFileError(file.Decl().fileName, rc);
      SettingsErrorBox(rc);
      // A program that could not keep its settings did not end well.
      platform::Halt(kSettingsErrorExit);
    }
  }
  file.SetFileOrder();
  (void)file.Next();  // a failed read leaves the buffer as it is
  // The port and amplifier delay come from the first record in file order.
  engine_.portState.COM_PORT = file.rec.PORT;
  engine_.portState.GLO_AMP_DELAY = file.rec.AMP_DELAY;
  // A loaded GCU of 0 becomes 1; any other value is kept.
  if (GCU == 0) GCU = 1;
  window_.Alert(kKeyCtrlQ);
  window_.Alert(kKeyCtrlS);
  window_.SetText(Caption());
  // A start that is already being closed down leaves the port alone: the
  // greeting and the silencing would only hold the close-down up.
  if (!pu::CloseDownPending() && engine_.protocol.ConnectPort() == 1) {
    // The window leaves the screen once its icon is in the tray.
    if (iconInTray_)
      HideToTray();
    else
      hideWhenIconed_ = true;
    // Outputs are silenced only after a successful connection.
    engine_.protocol.SilenceOutputs();
  }
  if (data::DebugEnabled == 1) {
    window_["?DEBUG_TEXT"].Show();
    window_["?GLO:TIMEOUT"].Show();
  }
  window_["?BUTTON51"].SetText("Začít hlášení");
  // The operator's playback length starts at 10 seconds at each open.
  engine_.schedulerState.GLO_FILELENGHT = platform::TimeFromHms(0, 0, 10);

  pu::SetCursor(pu::Cursor::Wait);
  auto& outputs = data::Files().OUTPUTS;
  outputs.SetKeyOrder(data::OUT_KeyCislo);
  // Names are read in output-number order until kOutputNames are filled or a read fails, and slots
  // not reached keep their earlier value. A button whose trimmed name is blank is disabled.
  for (int k = 1; k <= kOutputNames && outputs.Next() == 0; ++k)
    locals_.OutputNames[static_cast<std::size_t>(k)] = outputs.rec.NAZEV;
  for (int k = 1; k <= kOutputButtons; ++k) {
    const std::string& name = locals_.OutputNames[static_cast<std::size_t>(k)];
    window_[OutputButton(k)].SetText(std::string(platform::text::TrimRight(name)));
    window_[OutputButton(k)].SetEnabled(!platform::text::TrimRight(name).empty());
  }
  ShowChosenOutputs(window_, engine_.schedulerState.OutputSelected, OutputButton);
  pu::SetCursor(pu::Cursor::Normal);
  Refresh(0);
}

void SettingsErrorBox(int code) {
  // The decimal code follows the literal "0x0", so code 35 reads "0x035", with the platform's text
  // for the code below it.
  aMessage("stop.ico", "Chyba č." + std::to_string(code),
           "Při čtení nebo zápisu do databáze Settings.tps vznikla chyba č.: 0x0" + std::to_string(code) + " !\r\n" +
               "-> " + platform::locale::ErrorText(code));
}

void MainWindow::Refresh(uint8_t force) {
  // Nothing is redrawn while AcceptAll runs; ?COPY is enabled only while the task list has rows.
  if (window_.AcceptAll()) return;
  window_["?COPY"].SetEnabled(lists_.TaskRows() > 0);
  pu::WindowController::Refresh(force);
}

uint8_t MainWindow::RunTaskForm(int /*procedure*/, uint8_t request) {
  // A window opened only to view returns cancelled without the form. Otherwise the request and the
  // answer pass through FormRequest and FormResponse around Editace_uloh.
  if (Request == pu::ViewRecord) return pu::RequestCancelled;
  pu::FormRequest = request;
  Editace_uloh();
  return pu::FormResponse;
}

void MainWindow::SetHotKeys() {
  pu::WindowController::SetHotKeys();
  lists_.SortHeaderSetAlerts(window_);
}

void MainWindow::AddTrayIcon() {
  iconInTray_ = syslib::WinTaskbarAddIcon("", Caption(), TrayIconFile(), 0, 0, 1) != 0;
  // Without an icon the window stays where the operator sees it, also when
  // a tray host comes later.
  if (iconInTray_ && hideWhenIconed_) HideToTray();
  // Cleared whether or not the icon was added, so only the first add after an open can hide the
  // window.
  hideWhenIconed_ = false;
}

void MainWindow::HideToTray() {
  hideWhenIconed_ = false;
  window_.SetIconize(true);
  // Without a tray host the window stays minimised but visible.
  if (CanHide()) window_.SetHide(true);
}

// Hiding needs both the window's icon and a tray host; once this turns false, the timer event
// unhides a hidden window.
bool MainWindow::CanHide() const { return iconInTray_ && pu::TrayHostPresent(); }

void MainWindow::ShowTickValues() {
  for (const char* label : kTickValues) {
    const pu::Control& c = window_[label];
    // A label is redrawn only when its bound value, formatted with its picture, differs from the
    // text shown.
    if (pu::FormatPicture(c.PictureText(), c.Bound().Get()) != c.Text()) window_.Display(label);
  }
}

void MainWindow::SwitchInstallationOff() {
  engine::PortState& port = engine_.portState;
  // Nothing is sent without an open port. Setting PortHandle to -1 afterwards makes a second call,
  // as from ConfirmExit and then CloseDown, do nothing.
  if (port.PortHandle < 0) return;
  engine_.protocol.MainRelayOff();
  engine_.protocol.ResetAllOutputs();
  engine_.protocol.DisconnectPort();
  port.PortHandle = -1;
}

// --- EngineView

void MainWindow::SetText(std::string_view label, std::string_view text) {
  std::string* var = nullptr;
  // The two status labels share locals_.statusText, so setting either redraws both, and an
  // unchanged text redraws nothing. Any other label sets its control's text only when it differs;
  // a label not found is ignored.
  if (label == "?INFO_TEXT" || label == "?INFO_TEXT:2")
    var = &locals_.statusText;
  else if (label == "?DEBUG_TEXT")
    var = &locals_.stepText;
  if (var != nullptr) {
    std::string t = platform::text::TruncateChars(text, kTextChars);
    if (t == *var) return;
    *var = std::move(t);
    if (var == &locals_.stepText) {
      window_.Display("?DEBUG_TEXT");
    } else {
      for (const char* l : kStatusLabels) window_.Display(l);
    }
    return;
  }
  if (pu::Control* c = window_.Find(label); c != nullptr && c->Text() != text) c->SetText(std::string(text));
}

// As in SetText: a control not found is ignored, and an unchanged state is not set again.
void MainWindow::SetHidden(std::string_view label, bool hidden) {
  if (pu::Control* c = window_.Find(label); c != nullptr && c->Hidden() != hidden) c->SetHide(hidden);
}

void MainWindow::SetEnabled(std::string_view label, bool enabled) {
  if (pu::Control* c = window_.Find(label); c != nullptr && c->Enabled() != enabled) c->SetEnabled(enabled);
}

void MainWindow::SetFontColor(std::string_view label, int32_t color) {
  if (pu::Control* c = window_.Find(label); c != nullptr && c->FontColor() != color) c->SetFontColor(color);
}

void MainWindow::RefreshTaskList() { lists_.RefreshTaskList(); }

// --- Main

namespace {

// The running Main's window, for RequestMainEnd.
struct Running {
  // The mutex guards these fields because RequestMainEnd takes it and can be called while Main
  // runs on another thread.
  std::mutex mutex;
  int thread = 0;
  pu::WindowId window = 0;
  bool endAsked = false;
};
Running& Current() {
  // Made once and never destroyed, so RequestMainEnd still finds it during program exit.
  static Running* r = new Running;
  return *r;
}

// The main window of the program's run: it reports what reaches it.
class ProgramMainWindow final : public MainWindow {
 public:
  std::function<void()> opened;

  int OnWindowEvent() override {
    switch (Win().EventNumber()) {
      case pu::EVENT::OpenWindow: {
        // opened runs before the standard open handling, so a close-down asked before the window
        // existed is posted at once. "ready" is written only after HandleMainOpenWindow has run.
        if (opened) opened();
        const int r = MainWindow::OnWindowEvent();
        Say("velorn: ready\n");
        return r;
      }
      case pu::EVENT::Restored:
        Say("velorn: restored\n");
        break;
      case pu::EVENT::GainFocus:
        Say("velorn: front\n");
        break;
      default:
        break;
    }
    return MainWindow::OnWindowEvent();
  }
};

}  // namespace

void RequestMainEnd() {
  Running& r = Current();
  std::lock_guard lock(r.mutex);
  // A recorded window gets CloseDown posted to its thread. Before that, the request is kept and
  // opened posts it.
  if (r.window != 0)
    pu::PostToWindow(r.thread, r.window, pu::EVENT::CloseDown);
  else
    r.endAsked = true;
}

void Main() {
  pu::View& before = pu::ThreadView();
  // A thread whose view is not interactive runs the window on the shared headless view; the old
  // view is put back at the end.
  if (!before.Interactive()) pu::SetThreadView(&pu::SharedNativeHeadlessView());
  {
    ProgramMainWindow c;
    pu::Window& w = c.Win();
    pu::SetWindowClass(w, service::MainWindowClass(InstanceName));
    w.SetText(Caption());
    // Listed from the start: the boxes of the opening steps too.
    service::StartWindowListServer();
    c.opened = [&] {
      Running& r = Current();
      std::lock_guard lock(r.mutex);
      r.thread = w.ThreadNumber();
      r.window = w.Id();
      if (r.endAsked) w.Post(pu::EVENT::CloseDown);
    };
    // Run returns when the window closes; the window object is destroyed at the end of this block,
    // before the record is cleared.
    c.Run();
  }
  {
    Running& r = Current();
    std::lock_guard lock(r.mutex);
    // Cleared, so a request between runs waits for the next window instead of reaching a closed
    // one.
    r.thread = 0;
    r.window = 0;
    r.endAsked = false;
  }
  service::StopWindowListServer();
  pu::SetThreadView(&before);
}

}  // namespace app::ui
