// The main window's commands: what an accepted control does.
#include <functional>
#include <string>

#include "app/data/records.h"
#include "app/engine/commands.h"
#include "app/engine/playsound.h"
#include "app/globals.h"
#include "app/ui/info_window.h"
#include "app/ui/main_window.h"
#include "app/ui/messages.h"
#include "app/ui/mic_wait.h"
#include "app/ui/output_choice.h"
#include "app/ui/system_tools.h"
#include "app/ui/task_form.h"
#include "platform/filedialog.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "syslib/dllhelp.h"

namespace app::ui {

namespace {

namespace en = app::engine;

constexpr const char* kExitQuestion =
    "Chystáte se ukončit program !\r\n\r\nPokud program ukončíte,\r\nveškeré naplánované ulohy nebudou "
    "přehrány.\r\nChcete opravdu ukončit program?";
constexpr const char* kOnAirWarning = "Pozor, máte zapnutý spínač ON-AIR na mikrofonu. Vypněte jej!";
constexpr const char* kPortSaved =
    "Změnili jste nastavení komunikačního portu.\r\n\r\nProvedené změny byly uloženy.\r\nAby se změny projevily, je "
    "nutné restartovat komunikaci.";

// Pairs a control label with the lamp code Run sends for it; in the table each :2 label switches
// its lamp off.
struct LampButton {
  const char* label;
  int32_t code;
};
constexpr LampButton kLampButtons[] = {
    {"?BUTTON13", en::kOnAirLampOn},       {"?BUTTON14", en::kMicBacklightOn},
    {"?BUTTON15", en::kLineBacklightOn},   {"?BUTTON13:2", en::kOnAirLampOff},
    {"?BUTTON14:2", en::kMicBacklightOff}, {"?BUTTON15:2", en::kLineBacklightOff},
};

// For example "sndvol32.exe" gives the platform folder followed by \system32\sndvol32.exe.
std::string SystemTool(const char* program) { return syslib::GetWindowsFolder() + "\\system32\\" + program; }

}  // namespace

// The commands over the window's state; each returns false when it stopped
// (refused or cancelled), true when it went on.
class MainWindow::Commands {
 public:
  // Holds references into the window and its engine; OnControlAccepted makes one for each accepted
  // control, so it lives only for that call.
  explicit Commands(MainWindow& m)
      : main_(m),
        window_(m.window_),
        engine_(m.engine_),
        schedulerState_(m.engine_.schedulerState),
        protocol_(m.engine_.protocol) {}

  // An accepted number 0 matches no label.
  bool Is(int control, std::string_view label) const { return control != 0 && control == window_.Number(label); }

  // ---- the first stage

  // The question; on "Ano" the installation is switched off. The box closed
  // without a button refuses, as "Ne" does.
  bool ConfirmExit() {
    platform::Beep(platform::BoxIcon::Question);
    // Any result but 1 refuses: nothing is switched off and the window stays.
    if (cMessage("storno.gif", "Ne", "ok.gif", "Ano", "warning2.ico", "Potvrzení operace", kExitQuestion, 1) != 1)
      return false;
    main_.SwitchInstallationOff();
    return true;
  }

  bool ToggleLiveFromTab() {
    // LiveButtonOn picks start or stop. Starting sets GLO_HLASENI and PlaybackRunning, which both
    // hold the scheduler's scan back, and LiveFromTabActive, which keeps the tick from advancing
    // the live state machine. Stopping clears all three and switches zones, amplifier and lamps
    // back in the same order.
    if (main_.locals_.LiveButtonOn == 0) {
      // Without a chosen output nothing is switched and the button stays off.
      if (!AnyOutputChosen(schedulerState_.OutputSelected)) {
        aMessage("stop.ico", "Žádné výstupy", kNoOutputsText);
        return false;
      }
      schedulerState_.GLO_HLASENI = 1;
      schedulerState_.LiveFromTabActive = 1;
      window_["?BUTTON51"].SetColor(kRed).SetText("Ukončit hlášení");
      main_.SetText("?INFO_TEXT", "Probíhá hlášení...");
      main_.locals_.LiveButtonOn = 1;
      SwitchChosen('r');
      protocol_.RelayExchange(en::kAmplifierOn);
      Lamp(en::kMicBacklightOn);
      Lamp(en::kOnAirLampOn);
      schedulerState_.PlaybackRunning = 1;
    } else {
      schedulerState_.GLO_HLASENI = 0;
      schedulerState_.LiveFromTabActive = 0;
      window_["?BUTTON51"].SetColor(pu::kNormalColor).SetText("Začít hlášení");
      main_.SetText("?INFO_TEXT", "");
      main_.locals_.LiveButtonOn = 0;
      SwitchChosen('s');
      protocol_.RelayExchange(en::kAmplifierOff);
      Lamp(en::kMicBacklightOff);
      Lamp(en::kOnAirLampOff);
      schedulerState_.PlaybackRunning = 0;
    }
    return true;
  }

  // ---- the third stage

  bool Run(int a) {
    if (Is(a, "?BUTTON_ZAPNI")) return LiveAnnouncement();
    if (Is(a, "?BUTTON_PREHRAJ")) return ManualPlayback();
    if (Is(a, "?FILTR_ZOBRAZENI")) {
      main_.lists_.SetTaskFilter(main_.locals_.ShowActiveOnly == 1);
      main_.Refresh(1);
    } else if (Is(a, "?COPY")) {
      // The copy is left to the insert path: the flags mark it, and the posted ?INSERT accepted
      // event runs it after this command returns.
      CopyTaskPending = 1;
      main_.locals_.CopyKeepsRecord = 1;
      window_.Post(pu::EVENT::Accepted, window_.Number("?INSERT"));
    } else if (Is(a, "?COM:PORT")) {
      // The box comes only when the record was written; a failure has already been reported inside
      // SaveSettings.
      if (SaveSettings([this](data::SettingsRecord& r) { r.PORT = engine_.portState.COM_PORT; }))
        aMessage("inform.ico", "Změna nastavení", kPortSaved);
    } else if (Is(a, "?GLO:AMP_DELAY")) {
      (void)SaveSettings([this](data::SettingsRecord& r) { r.AMP_DELAY = engine_.portState.GLO_AMP_DELAY; });
    } else if (Is(a, "?RESTART_COM")) {
      return Reconnect();
    } else if (Is(a, "?PRE:NAZEV")) {
      ApplyPreset(window_, schedulerState_.OutputSelected, main_.locals_.OutputNames, main_.locals_.PresetNibbles,
                  OutputButton);
      window_.Display();
    } else if (Is(a, "?LOOKUPFILE")) {
      PickFile();
    } else if (Is(a, "?BUTTON51:2")) {
      return PlayFromTab();
    } else if (Is(a, "?BUTTON_MIX")) {
      RunSystemTool(SystemTool("sndrec32.exe"));
    } else {
      // Every output button and lamp button is tested. A control matching none of them, including
      // ?BUTTON51 and ?BUTTON_VOLUME already handled, does nothing and counts as went on.
      for (int k = 1; k <= kOutputButtons; ++k)
        if (Is(a, OutputButton(k))) ToggleOutput(window_, schedulerState_.OutputSelected, k, OutputButton);
      for (const LampButton& b : kLampButtons)
        if (Is(a, b.label)) Lamp(b.code);
    }
    return true;
  }

 private:
  // ?BUTTON_ZAPNI: the console's main switch on, the outputs chosen, their
  // zones and the amplifier on for the announcement window, then off.
  bool LiveAnnouncement() {
    // Everything is silenced first. INTLACITKA 3 warns that ON-AIR is on and goes on, 2 goes
    // straight on, and any other value asks for the MIC switch and stops when WaitForMicSwitch
    // returns false.
    protocol_.MainRelayOff();
    protocol_.SetAllOutputs();
    const std::string caption(platform::text::TrimRight(CaptionText));
    switch (engine_.console.INTLACITKA) {
      case 3:
        platform::MessageBox(kOnAirWarning, caption, platform::BoxIcon::Exclamation);
        break;
      case 2:
        break;
      default:
        platform::MessageBox(kMicOffText, caption, platform::BoxIcon::Exclamation);
        if (!WaitForMicSwitch(protocol_, engine_.console, caption)) return false;
        break;
    }
    Lamp(en::kMicBacklightOn);
    // The buttons are redrawn from OutputSelected before the result is tested, so what a cancelled
    // dialog changed still shows.
    const uint8_t chosen = Volba_vystupu2(EnginePlayback(schedulerState_));
    ShowChosenOutputs();
    if (chosen == 0) return false;
    SwitchChosen('r');
    protocol_.MainRelayOn();
    // Blocks until the announcement window closes; the main window gets no timer events meanwhile.
    Info_window(protocol_);
    protocol_.MainRelayOff();
    protocol_.SetAllOutputs();
    Lamp(en::kMicBacklightOff);
    Lamp(en::kLineBacklightOff);
    return true;
  }

  // ?BUTTON_PREHRAJ: the playback dialog, then its file in the chosen
  // zones; the tick ends it.
  bool ManualPlayback() {
    // The end is left to the tick: SetPlaybackEnd fixes it from GLO_FILELENGHT, and
    // PlaybackRunning holds the scan back until EndPlaybackIfDue clears it.
    protocol_.MainRelayOff();
    protocol_.SetAllOutputs();
    const uint8_t confirmed = Volba_vystupu(EnginePlayback(schedulerState_));
    ShowChosenOutputs();
    if (confirmed == 0) return false;
    main_.SetText("?INFO_TEXT", "Právě probíhá přehrávání úlohy...");
    main_.SetHidden("?IMAGE1", false);
    SwitchChosen('r');
    protocol_.MainRelayOn();
    en::PlaySound(schedulerState_.GLO_FILE2PLAY, "");
    engine_.scheduler.SetPlaybackEnd(schedulerState_.GLO_FILELENGHT);
    schedulerState_.PlaybackRunning = 1;
    return true;
  }

  // ?BUTTON51:2: the tab's file in the chosen zones, the amplifier at once.
  bool PlayFromTab() {
    // Checks in order: a playable file, a non-zero length, then chosen outputs or the operator's
    // OK. The first failure stops with nothing switched.
    if (!PlayableFile(platform::text::TrimRight(schedulerState_.GLO_FILE2PLAY))) {
      aMessage("stop.ico", "Chyba", kFileRefusedText);
      return false;
    }
    if (schedulerState_.GLO_FILELENGHT == 0) {
      aMessage("stop.ico", "Chyba", kLengthMissingText);
      return false;
    }
    // The question closed without a button refuses, as "Zpět" does.
    if (!AnyOutputChosen(schedulerState_.OutputSelected) &&
        cMessage("storno.gif", "Zpět", "ok.gif", "OK", "warning2.ico", "Potvrzení operace", kNoOutputQuestion, 1) != 1)
      return false;
    Lamp(en::kLineBacklightOn);
    Lamp(en::kOnAirLampOn);
    SwitchChosen('r');
    protocol_.RelayExchange(en::kAmplifierOn);
    engine_.scheduler.PlayFile();
    // Set after PlayFile, so from the next tick the scheduler lights 521 and 501. At the end it
    // switches 520, 500, each chosen output's "s" and "r64\r" itself.
    schedulerState_.ManualPlaybackRequested = 1;
    return true;
  }

  bool Reconnect() {
    // Only an open port is disconnected. The connection state is shown whether or not the new
    // connection came up, and the success box names the port now in use.
    if (engine_.portState.PortHandle >= 0) protocol_.DisconnectPort();
    const bool connected = protocol_.ConnectPort() == 1;
    engine_.scheduler.ShowConnectionState();
    if (!connected) return false;
    aMessage("inform.ico", "Hotovo",
             "Komunikace úspěšně restartována !\r\n\r\nProgram nyní komunikuje na portu " + engine_.portState.COM_PORT +
                 ".\r\nStiskněte OK pro pokračování.");
    return true;
  }

  // A path the field cannot hold exactly is refused and the field kept.
  void PickFile() {
    const platform::FileDialogRequest& r = main_.WavPicker();
    // On refusal GLO_FILE2PLAY keeps its old value; the window is redrawn either way.
    std::string path = platform::OpenFileDialog(r.title, r.filterName, r.filterPattern, r.initialFile);
    if (PathFitsField(path))
      schedulerState_.GLO_FILE2PLAY = std::move(path);
    else
      aMessage("stop.ico", "Chyba", kFileRefusedText);
    window_.Display();
  }

  // The first settings record rewritten; false (reported) when it could
  // not be read or written: the value stays for this run.
  bool SaveSettings(const std::function<void(data::SettingsRecord&)>& set) {
    // The first record in file order is read, and a failed read skips the update. rc holds
    // whichever step failed, and read tells ReportRecordError whether that was the read or the
    // write.
    auto& file = data::Files().SETTINGS;
    file.SetFileOrder();
    int rc = file.Next();
    const bool read = rc == 0;
    if (read) {
      set(file.rec);
      rc = data::Controllers().SETTINGS.Update();
    }
    if (rc == 0) return true;
    platform::ReportRecordError(file.Decl().fileName, rc, read);
    SettingsErrorBox(rc);
    return false;
  }

  // letter 'r' lets every chosen output's zone sound, 's' silences it.
  void SwitchChosen(char letter) {
    // Output k drives zone relay k-1: with 'r', output 1 sends ResetRelay(0), and with any other
    // letter SetRelay(0). Outputs past kZoneRelays are never switched.
    for (int k = 1; k <= en::kZoneRelays; ++k)
      if (schedulerState_.OutputSelected[static_cast<std::size_t>(k)] == 1)
        protocol_.RelayExchange(letter == 'r' ? en::ResetRelay(k - 1) : en::SetRelay(k - 1));
  }

  // The buttons show OutputSelected, whatever a dialog did to it.
  void ShowChosenOutputs() { app::ui::ShowChosenOutputs(window_, schedulerState_.OutputSelected, OutputButton); }

  void Lamp(int32_t code) { protocol_.LampCommand(code, engine_.console); }

  MainWindow& main_;  // the window's own state (locals, lists, texts)
  pu::Window& window_;  // its controls
  engine::Engine& engine_;
  engine::SchedulerState& schedulerState_;  // the operator's outputs, file, length, playback flags
  engine::Protocol& protocol_;  // the device traffic
};

int MainWindow::OnControlAccepted() {
  // Volume, the tab's live toggle and exit act before the standard handling, and a refused toggle
  // or exit returns consumed without it. An exit posts CloseDown afterwards. That handler calls
  // SwitchInstallationOff again, which then finds the port closed and does nothing. Every other
  // control goes to Run, and a false from Run also returns consumed.
  const int a = window_.Accepted();
  Commands c(*this);
  bool closeDown = false;
  if (c.Is(a, "?BUTTON_VOLUME")) {
    RunSystemTool(SystemTool("sndvol32.exe"));
  } else if (c.Is(a, "?BUTTON51")) {
    if (!c.ToggleLiveFromTab()) return pu::kConsumed;
  } else if (c.Is(a, "?BUTTON_KONEC")) {
    if (!c.ConfirmExit()) return pu::kConsumed;
    closeDown = true;
  }
  const int r = pu::WindowController::OnControlAccepted();
  // Nothing was accepted: only the standard handling's result counts.
  if (a == 0) return r;
  if (closeDown) {
    window_.Post(pu::EVENT::CloseDown);
    return r;
  }
  return c.Run(a) ? r : pu::kConsumed;
}

}  // namespace app::ui
