// What the main window's tests in the Qt view (test_main_*_view) share: the
// fixture (the program's caption, sound that goes nowhere, a folder of the
// test's own with the thread's record files, a recording port), the wait
// that closes the windows down when it gives up, and the window's first
// state they await.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/records.h"
#include "app/globals.h"
#include "platform/qt/qtview.h"
#include "platform/window.h"
#include "tests/engine/recording_port.h"
#include "tests/support/qt_main.h"
#include "tests/support/tempdir.h"

namespace testsupport {

// Runs `then` once `ready` holds; gives up after `tries` looks, 5 ms apart
// (a failure naming `what`, every window of the thread closed down).
inline void WhenMain(std::function<bool()> ready, std::function<void()> then, const char* what, int tries) {
  When(
      std::move(ready), std::move(then), what,
      [] {
        for (platform::ui::Window* w : platform::ui::ThreadWindows()) w->Post(platform::ui::EVENT::CloseDown);
      },
      tries);
}

// Whether the main window is shown and says it is connected to the device.
inline bool ShownConnected(platform::ui::Window& w) {
  QWidget* top = TestView().NativeOf(w);
  return top != nullptr && top->isVisible() && w["?KOMUNIKACE"].Text() == "Připojeno";
}

class MainWindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    app::data::AttachThreadFiles();
    app::CaptionText = " vELORN v. 1.0";
  }
  void TearDown() override {
    app::data::ReleaseDataFiles();
    app::data::DetachThreadFiles();
  }

  // Outputs.tps made with an output of each name, numbered from 1.
  static void WriteOutputs(const std::vector<std::string>& names) {
    platform::rec::File<app::data::OutputsRecord> f(app::data::OutputsDecl());
    ASSERT_EQ(f.Create(), 0);
    ASSERT_EQ(f.Open(), 0);
    int n = 0;
    for (const std::string& name : names) {
      f.ClearBuffer();
      f.rec.CISLO = ++n;
      f.rec.NAZEV = name;
      ASSERT_EQ(f.Add(), 0);
    }
  }

  TempDir dir_{true};
  RecordingPort port_;
};

}  // namespace testsupport
