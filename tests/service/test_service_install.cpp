// Installing and removing the service: into a unit folder of the test's
// own, and through a scripted manager for the cases a root test cannot
// make (missing rights). Every box is recorded as "caption: text".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fsutil.h"
#include "platform/msgbox.h"
#include "service/scm.h"
#include "service/service.h"
#include "syslib/win32error.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::SnapshotFolder;
using testsupport::TempDir;
using Boxes = std::vector<std::string>;

// The box after "/IS" from the folder, with the program at exe.
std::string Installed(const std::string& exe, const std::string& folder) {
  return "Finished: Service \"vELORN\" installed.\rExecutable:  " + exe + " SERVICEPATH=" + folder +
         "\rWorking folder:  " + folder + "\rRestart:  on failure, after 10 s, at most 5 starts in 600 s";
}
constexpr const char* kRemoved = "Finished: Service \"vELORN\" removed.";
constexpr const char* kExists = "Error: SERVICE EXISTS.\rCannot create Service Entry in Registry.";
constexpr const char* kDoesNotExist = "Error: SERVICE DOES NOT EXIST.\rCannot open and remove Service Entry in Registry.";
constexpr const char* kRights =
    "Cannot Create Service: This process requires administrator rights in order to create this service.";

// Fixture that points the service's unit folder at a fresh temporary folder through
// VELORN_UNIT_DIR, clears the port variables and records every message box instead of showing it.
class Install : public ::testing::Test {
 protected:
  // The environment is set before any test body runs, so each InstallService call writes into
  // units_ rather than into a system folder.
  Install() {
    ::setenv("VELORN_UNIT_DIR", units_.path().c_str(), 1);
    // Port variables from the outer environment would otherwise turn up as Environment lines in
    // the written unit and break the exact comparisons.
    for (const char* v : {"VELORN_COM1", "VELORN_COM2", "VELORN_COM12", "VELORN_COM0", "VELORN_COMX", "VELORN_LPT1"})
      ::unsetenv(v);
    start_ = fs::current_path().string();
    // Each box must be a plain OK box with no icon; it is recorded as "caption: text" and answered
    // OK, so no call waits for a user.
    platform::SetBoxView([this](std::string_view text, std::string_view caption, platform::BoxIcon icon,
                                unsigned buttons, unsigned) {
      EXPECT_EQ(icon, platform::BoxIcon::None);
      EXPECT_EQ(buttons, unsigned{platform::BoxOk});
      boxes_.push_back(std::string(caption) + ": " + std::string(text));
      return unsigned{platform::BoxOk};
    });
  }
  // The current folder is restored in the body, which runs before the TempDir members are
  // destroyed, so a temporary folder is never removed while it is still current.
  ~Install() override {
    fs::current_path(start_);
    platform::SetBoxView(nullptr);
    // Drops any scripted manager a test installed, so it does not outlive the row object it points
    // to.
    service::SetServiceControlManager(nullptr);
    ::unsetenv("VELORN_UNIT_DIR");
    for (const char* v : {"VELORN_COM1", "VELORN_COM2", "VELORN_COM12", "VELORN_COM0", "VELORN_COMX", "VELORN_LPT1"})
      ::unsetenv(v);
  }

  // Makes a folder of that name in a temporary folder and makes it current;
  // returns its path.
  std::string EnterDataFolder(const std::string& name) {
    const std::string path = data_.path() + "/" + name;
    fs::create_directories(path);
    fs::current_path(path);
    return path;
  }
  // The unit file the service writes into the unit folder.
  std::string Unit() const { return units_.file("vELORN.service"); }
  // The enabling link that installation creates and removal deletes.
  std::string Link() const { return units_.path() + "/multi-user.target.wants/vELORN.service"; }
  // Empties the record, so each check sees only the boxes shown since the previous take.
  Boxes TakeBoxes() { return std::exchange(boxes_, {}); }

  TempDir units_;
  TempDir data_;
  std::string start_;
  Boxes boxes_;
};

TEST_F(Install, WritesAQuotedUnitAndEnablesIt) {
  // The name holds a blank, '%', '$', a quote and a backslash, which the unit must escape
  // differently in ExecStart and WorkingDirectory.
  const std::string folder = EnterDataFolder("da ta%h$HOME\"q\\b");
  ::setenv("VELORN_COM12", "/dev/serial/by-id/x%y$z", 1);
  ::setenv("VELORN_COM1", "/dev/ttyUSB0", 1);
  ::setenv("VELORN_COM2", "", 1);      // set but empty: no port
  ::setenv("VELORN_COM0", "/dev/x", 1);  // no such port number
  ::setenv("VELORN_COMX", "/dev/x", 1);
  ::setenv("VELORN_LPT1", "/dev/x", 1);
  // The expected box and ExecStart both embed this path verbatim.
  const std::string exe = platform::ExecutablePath();

  service::InstallService();
  EXPECT_EQ(TakeBoxes(), Boxes{Installed(exe, folder)});
  // The stored command line stays unescaped; only the unit text is escaped.
  EXPECT_EQ(service::ServiceCommandLine, exe + " SERVICEPATH=" + folder);

  // Inside the quoted ExecStart, '%' and '$' are doubled and the quote and backslash get a
  // backslash. WorkingDirectory below doubles only '%', and the Environment lines double '%' but
  // keep '$'.
  const std::string escapedFolder = data_.path() + "/da ta%%h$$HOME\\\"q\\\\b";
  EXPECT_EQ(ReadFile(Unit()),
            "[Unit]\n"
            "Description=vELORN\n"
            "StartLimitIntervalSec=600\n"
            "StartLimitBurst=5\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"" + exe + "\" \"SERVICEPATH=" + escapedFolder + "\"\n"
            "WorkingDirectory=" + data_.path() + "/da ta%%h$HOME\"q\\b\n"
            "Environment=\"VELORN_COM1=/dev/ttyUSB0\"\n"
            "Environment=\"VELORN_COM12=/dev/serial/by-id/x%%y$z\"\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // Besides its text, the unit must be written with mode 0644 and linked from
  // multi-user.target.wants.
  struct stat st {};
  ASSERT_EQ(::stat(Unit().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(fs::read_symlink(Link()).string(), Unit());
  // Installation writes only under the unit folder.
  EXPECT_EQ(SnapshotFolder(folder), "") << "nothing in the data folder";

  int status = 0;
  std::string out;
  // VerifyUnit reports false when the checker cannot be run; the unit text has already been
  // compared, so the test ends there.
  if (!testsupport::VerifyUnit(Unit(), &status, &out)) {
    std::printf("systemd-analyze is not installed: the unit was not verified\n");
    return;
  }
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

// systemd's start limit as it applies it: a window opens at a start and
// lets Burst starts in IntervalSec; a restart due past them is refused and
// the unit ends "failed". Played with the values of the written unit: a
// service that fails at every start (at once, after the first scan's 20 s,
// or a slow one) is given up; one that fails now and then is always
// brought back.
TEST_F(Install, TheStartLimitGivesUpAServiceThatFailsAtEveryStart) {
  EnterDataFolder("data");
  service::InstallService();
  const std::string unit = ReadFile(Unit());
  // Finds the key's line after the section header and requires it to come before the next header.
  // It then parses the digits after "key=", skipping the newline and '=', hence size()+2. A
  // missing key yields 0 and fails the checks below.
  auto value = [&unit](const std::string& section, const std::string& key) {
    const size_t from = unit.find("[" + section + "]\n");
    const size_t at = unit.find("\n" + key + "=", from);
    EXPECT_NE(from, std::string::npos);
    EXPECT_TRUE(at != std::string::npos && at < unit.find("\n[", from + 1)) << key << " in [" << section << "]";
    return at == std::string::npos ? 0 : std::stoi(unit.substr(at + key.size() + 2));
  };
  const int interval = value("Unit", "StartLimitIntervalSec");
  const int burst = value("Unit", "StartLimitBurst");
  const int restartSec = value("Service", "RestartSec");
  // With a burst of 1 or less, the table's expectations could not hold.
  ASSERT_GT(interval, 0);
  ASSERT_GT(burst, 1);

  // The starts made until the limit refuses one (or maxStarts), and when.
  struct Outcome {
    // Starts made, including the first.
    int starts;
    // True when a restart was refused.
    bool failed;
    // Seconds from the first start to the refusal or the stop.
    int endedAt;
  };
  // With the written values (600, 5, 10) and runsFor 0, starts fall at 0, 10, 20, 30 and 40. The
  // sixth, due at 50, finds the window full and is refused.
  auto play = [&](int runsFor, int maxStarts) {
    int t = 0, windowBegin = 0, inWindow = 0, starts = 0;
    while (starts < maxStarts) {
      // A start opens a new window when it is the first one, or when a whole interval has passed
      // since the window opened.
      if (starts == 0 || t - windowBegin >= interval) windowBegin = t, inWindow = 0;
      // The limit is checked before the start is counted, so a refusal leaves starts at exactly
      // burst.
      if (inWindow == burst) return Outcome{starts, true, t};
      ++inWindow, ++starts;
      // The next start follows the failure plus RestartSec. For runsFor 600 that step is 610,
      // longer than the interval, so every start opens its own window and the limit is never
      // reached.
      t += runsFor + restartSec;
    }
    return Outcome{starts, false, t};
  };
  struct Row {
    const char* what;
    int runsFor;  // seconds from a start to its failure
    bool givenUp;
  } rows[] = {
      {"fails at once (a bad folder)", 0, true},
      {"fails at the first scan", 20, true},
      {"fails after a minute", 60, true},
      {"fails after 100 s", 100, true},
      {"fails once an hour", 3600, false},
      {"fails after ten minutes", 600, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Fifty starts is far beyond any burst, so a service that is not given up runs until this cap.
    const Outcome o = play(r.runsFor, 50);
    EXPECT_EQ(o.failed, r.givenUp) << o.starts << " starts";
    if (r.givenUp) {
      EXPECT_EQ(o.starts, burst);
      EXPECT_LE(o.endedAt, interval) << "given up within one window";
    }
  }
}

TEST_F(Install, TheFourBoxesWordForWord) {
  const std::string folder = EnterDataFolder("data");
  const std::string exe = platform::ExecutablePath();

  service::InstallService();
  const std::string unit = ReadFile(Unit());
  // A second install must report kExists and leave the unit's text as the first install wrote it.
  service::InstallService();
  EXPECT_EQ(ReadFile(Unit()), unit) << "an existing unit is left as it is";
  service::RemoveService();
  // symlink_status is used so a dangling link would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Unit())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
  // Removing a service that is gone gives kDoesNotExist.
  service::RemoveService();
  EXPECT_EQ(TakeBoxes(), (Boxes{Installed(exe, folder), kExists, kRemoved, kDoesNotExist}));

  // A stale link without its unit is replaced by the next installation.
  fs::create_symlink("/nowhere", Link());
  // The link's folder is left by the first install, so the stale link can be made there directly.
  service::InstallService();
  EXPECT_EQ(fs::read_symlink(Link()).string(), Unit());
  EXPECT_EQ(ReadFile(Unit()), unit);
}

TEST_F(Install, UnsafeOrOverlongCommandLinesAreRefusedWithNothingWritten) {
  const std::string exe = platform::ExecutablePath();
  // The command line is exe + " SERVICEPATH=" + folder; a folder of this
  // many characters below the data folder gives a line of 255.
  const size_t fill255 = 255 - exe.size() - std::string(" SERVICEPATH=").size() - data_.path().size() - 1;
  ASSERT_GT(fill255, 10u);
  const std::string invalid = "Error: INVALID NAME.\rCannot create Service Entry in Registry.";
  const std::string tooLong = "Error: FILENAME EXCED RANGE.\rCannot create Service Entry in Registry.";
  auto fill = [](size_t chars, const std::string& unit) {
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += unit;
    return s;
  };
  struct Row {
    const char* what;
    std::string folderName;
    // nullptr unsets it.
    const char* port;  // VELORN_COM1, nullptr: unset
    // An empty box means the row is expected to install.
    std::string box;   // "" installs
  } rows[] = {
      {"line feed in the folder", "a\nb", nullptr, invalid},
      {"tab in the folder", "a\tb", nullptr, invalid},
      {"DEL in the folder", "a\x7f" "b", nullptr, invalid},
      {"not UTF-8", "a\xff" "b", nullptr, invalid},
      {"line feed in a port", "p", "/dev/ttyS0\nExecStartPre=/bin/false", invalid},
      // The working folder is taken unquoted: these would name another.
      {"a blank at the folder's end", "data ", nullptr, invalid},
      {"a backslash at the folder's end", "data\\", nullptr, invalid},
      {"256 characters", fill(fill255 + 1, "x"), nullptr, tooLong},
      {"256 characters, some of two bytes", fill(fill255 - 9, "x") + fill(10, "č"), nullptr, tooLong},
      {"255 characters", fill(fill255, "x"), nullptr, ""},
      {"255 characters, some of two bytes", fill(fill255 - 10, "x") + fill(10, "č"), nullptr, ""},
  };
  // Made before any row, so it is already part of each before-snapshot.
  fs::create_directories(fs::path(Link()).parent_path());  // as on a system
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.port) ::setenv("VELORN_COM1", r.port, 1);
    else ::unsetenv("VELORN_COM1");
    const std::string folder = EnterDataFolder(r.folderName);
    const std::string before = SnapshotFolder(units_.path());
    service::InstallService();
    if (r.box.empty()) {
      EXPECT_EQ(TakeBoxes(), Boxes{Installed(exe, folder)});
      // A successful row is removed again, so the unit folder can match its earlier snapshot.
      service::RemoveService();
      EXPECT_EQ(TakeBoxes(), Boxes{kRemoved});
    } else {
      EXPECT_EQ(TakeBoxes(), Boxes{r.box});
    }
    EXPECT_EQ(SnapshotFolder(units_.path()), before) << "nothing written, or nothing left";
    // Moves out of the row's folder before deleting it.
    fs::current_path(data_.path());
    fs::remove_all(folder);
  }
}

// A manager that answers as scripted and records what it was asked.
class ScriptedManager : public service::ServiceManager {
 public:
  // Each error is 0 for success. Any other value is set as the last error and makes the call fail.
  uint32_t fullAccessError = 0;  // 0: opens
  // Used when the manager is opened with STANDARD_RIGHTS_REQUIRED. Every other access gets
  // fullAccessError.
  uint32_t lookAccessError = 0;
  uint32_t createError = 0;
  uint32_t openServiceError = 0;
  uint32_t deleteError = 0;
  // One line per call, in call order, for comparison with the expected script.
  std::vector<std::string> calls;

  bool OpenSCManagerA(uint32_t access) override {
    calls.push_back("open " + std::to_string(access));
    return Answer(access == service::STANDARD_RIGHTS_REQUIRED ? lookAccessError : fullAccessError);
  }
  bool CreateServiceA(const service::ServiceConfig& c) override {
    calls.push_back("create " + c.name + " " + std::to_string(c.serviceType) + " " + std::to_string(c.startType) +
                    " " + std::to_string(c.errorControl));
    return Answer(createError);
  }
  bool OpenServiceA(std::string_view name) override {
    calls.push_back("open service " + std::string(name));
    return Answer(openServiceError);
  }
  bool DeleteService(std::string_view name) override {
    calls.push_back("delete " + std::string(name));
    return Answer(deleteError);
  }

 private:
  // Sets the last error only on failure.
  static bool Answer(uint32_t error) {
    if (error == 0) return true;
    syslib::SetLastError(error);
    return false;
  }
};

TEST_F(Install, RightsAndManagerFailuresGiveTheirBoxes) {
  EnterDataFolder("data");
  // The two accesses the service asks for, as recorded by OpenSCManagerA. The second is the one
  // answered with lookAccessError.
  const std::string openFull = "open 983042", openLook = "open 983040";
  const std::string noManager =
      "Error: SERVER UNAVAILABLE.\r\rNo Service Control Manager available.\rCheck your security access rights.\r\r";
  struct Row {
    const char* what;
    bool install;
    // Held by value. The loop takes rows by reference, so the manager passed below is the one
    // whose calls are checked.
    ScriptedManager m;
    std::string box;
    std::vector<std::string> calls;
  };
  // Arguments in the order: full open, look open, create, open service, delete.
  auto manager = [](uint32_t full, uint32_t look, uint32_t create, uint32_t open, uint32_t del) {
    ScriptedManager m;
    m.fullAccessError = full;
    m.lookAccessError = look;
    m.createError = create;
    m.openServiceError = open;
    m.deleteError = del;
    return m;
  };
  // When the full open fails and the look open succeeds, the rights box is shown. When the look
  // open also fails, its error names the box: 1722 gives SERVER UNAVAILABLE. In each case nothing
  // is called after the two opens.
  Row rows[] = {
      {"install without rights", true, manager(5, 0, 0, 0, 0), kRights, {openFull, openLook}},
      {"remove without rights", false, manager(5, 0, 0, 0, 0), kRights, {openFull, openLook}},
      {"install, no manager", true, manager(5, 1722, 0, 0, 0), noManager, {openFull, openLook}},
      {"remove, no manager", false, manager(5, 1722, 0, 0, 0), noManager, {openFull, openLook}},
      {"create refused", true, manager(0, 0, 5, 0, 0),
       "Error: ACCESS DENIED.\rCannot create Service Entry in Registry.", {openFull, "create vELORN 272 2 1"}},
      {"delete refused", false, manager(0, 0, 0, 0, 5), "Error: ACCESS DENIED.\rCannot remove Service Entry in Registry.",
       {openFull, "open service vELORN", "delete vELORN"}},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    service::SetServiceControlManager(&r.m);
    // Install and remove must follow the same failure paths for the same answers.
    r.install ? service::InstallService() : service::RemoveService();
    EXPECT_EQ(TakeBoxes(), Boxes{r.box});
    EXPECT_EQ(r.m.calls, r.calls);
  }
  service::SetServiceControlManager(nullptr);
  // With the scripted manager in place, the unit folder stays empty in every row.
  EXPECT_EQ(SnapshotFolder(units_.path()), "");
}

TEST_F(Install, AUnitFolderThatIsNoFolderIsNoManager) {
  EnterDataFolder("data");
  const std::string tail = ".\r\rNo Service Control Manager available.\rCheck your security access rights.\r\r";
  struct Row {
    const char* what;
    std::string folder;
    std::string box;
  } rows[] = {
      {"missing", units_.path() + "/missing", "Error: FILE NOT FOUND" + tail},
      {"a file", units_.file("file"), "Error: PATH NOT FOUND" + tail},
  };
  // Made before the loop so the second row's path exists as a plain file.
  testsupport::WriteFile(units_.file("file"), "");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ::setenv("VELORN_UNIT_DIR", r.folder.c_str(), 1);
    service::InstallService();
    service::RemoveService();
    // A missing folder and a file in its place give different errors, and each error is shown once
    // by install and once by remove.
    EXPECT_EQ(TakeBoxes(), (Boxes{r.box, r.box}));
  }
}

}  // namespace
