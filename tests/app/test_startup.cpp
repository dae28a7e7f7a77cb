// Start-up of the real executable as a child process, with headless boxes
// and a runtime folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ReadFile;
using testsupport::SnapshotFolder;
using testsupport::TempDir;

// Upper bound for every wait on a child's output or exit in this file.
constexpr auto kStartLimit = 10s;

// Each test gets its own runtime and start folders; env_ lists extra variables a test sets before
// starting a child.
class Startup : public ::testing::Test {
 protected:
  Startup() { ::chmod(runtime_.path().c_str(), 0700); }

  // The child's environment is ProgramEnv for runtime_ with each env_ entry applied on top, so
  // env_ must be set before the start it should affect.
  std::unique_ptr<Child> Start(const std::string& cwd, std::vector<std::string> args = {}) {
    testsupport::ChildOptions o;
    o.cwd = cwd;
    o.env = testsupport::ProgramEnv(runtime_.path());
    for (const auto& e : env_) testsupport::SetEnv(o.env, e);
    return std::make_unique<Child>(VELORN_EXE, args, o);
  }
  // Starts an instance and waits until its main window is up.
  std::unique_ptr<Child> StartReady(const std::string& cwd, std::vector<std::string> args = {}) {
    auto c = Start(cwd, std::move(args));
    EXPECT_TRUE(c->WaitForOutput("velorn: ready", kStartLimit)) << c->err();
    return c;
  }
  // Returns the exit status after SIGTERM; the tests expect 0 from a clean stop.
  static int Stop(Child& c) {
    c.Signal(SIGTERM);
    return c.Wait(kStartLimit);
  }
  // A run that ends by itself (boxes answer at once).
  int RunToEnd(const std::string& cwd, std::vector<std::string> args, std::string* err = nullptr) {
    auto c = Start(cwd, std::move(args));
    const int rc = c->Wait(kStartLimit);
    if (err) *err = c->err();
    return rc;
  }

  TempDir runtime_;
  TempDir work_;
  std::vector<std::string> env_;  // "NAME=value" for the runs
};

TEST_F(Startup, ANormalRunWritesThePreservedValuesInOrder) {
  auto c = StartReady(work_.path());
  EXPECT_EQ(Stop(*c), 0);
  const std::string ini = ReadFile(work_.file("velorn.INI"));
  // The four values must all be present, follow the [Preserved] header and appear in this order.
  const size_t a = ini.find("GLO:Verze_programu=1.0\n"), b = ini.find("GLO:Pocet_spusteni_programu=1\n"),
               d = ini.find("GLO:Prvni_spusteni=0\n"), e = ini.find("GCU=1\n");
  ASSERT_NE(a, std::string::npos) << ini;
  ASSERT_NE(b, std::string::npos) << ini;
  ASSERT_NE(d, std::string::npos) << ini;
  ASSERT_NE(e, std::string::npos) << ini;
  EXPECT_LT(ini.find("[Preserved]"), a);
  EXPECT_TRUE(a < b && b < d && d < e) << ini;

  // The second run reads the count written by the first and writes 2.
  auto again = StartReady(work_.path());
  EXPECT_EQ(Stop(*again), 0);
  EXPECT_NE(ReadFile(work_.file("velorn.INI")).find("GLO:Pocet_spusteni_programu=2\n"), std::string::npos);
}

TEST_F(Startup, StartsInARowKeepAHandEditedIniAsItIs) {
  using namespace std::string_literals;
  // before holds an unclosed section header and a line without '='; after begins with a NUL byte,
  // which the s suffix keeps in the string, so both odd lines and an embedded NUL must come
  // through the rewrites unchanged.
  const std::string before = "; edited by hand\r\n[Editace_uloh\r\nXPos=10\r\nno equals sign\r\n"s;
  const std::string after = "\0after a NUL\r\n[Unknown]\r\nkey=value\r\n"s;
  testsupport::WriteFile(work_.file("velorn.INI"),
                         before + "[Preserved]\r\nGLO:Pocet_spusteni_programu=1\r\n" + after);
  std::vector<std::string> runs;
  for (int i = 0; i < 3; ++i) {
    auto c = StartReady(work_.path());
    ASSERT_EQ(Stop(*c), 0);
    runs.push_back(ReadFile(work_.file("velorn.INI")));
  }
  for (const std::string& ini : runs) {
    SCOPED_TRACE(ini);
    // The file size stays the same because the counts written, 2, 3 and 4, all have one digit.
    EXPECT_EQ(ini.size(), runs[0].size());
    EXPECT_TRUE(ini.starts_with(before + "[Preserved]\r\n"));
    EXPECT_NE(ini.find(after), std::string::npos);
  }
  // The stored count 1 plus three runs gives 4.
  EXPECT_NE(runs[2].find("GLO:Pocet_spusteni_programu=4\r\n"), std::string::npos);
}

TEST_F(Startup, ASecondStartInTheSameFolderIsRefusedAndWritesNothing) {
  auto first = StartReady(work_.path());
  // The snapshot is taken while the first instance runs, so the refused starts are compared
  // against that same folder state.
  const std::string before = SnapshotFolder(work_.path());
  std::string err;
  // A refused start still exits with status 0.
  EXPECT_EQ(RunToEnd(work_.path(), {}, &err), 0);
  EXPECT_NE(err.find("Stop: Program je již spuštěn !"), std::string::npos) << err;
  EXPECT_EQ(SnapshotFolder(work_.path()), before);

  // "/IS" meets the guard first: the notice, and nothing installed.
  EXPECT_EQ(RunToEnd(work_.path(), {"/IS"}, &err), 0);
  EXPECT_NE(err.find("Program je již spuštěn !"), std::string::npos) << err;
  EXPECT_EQ(err.find("Service"), std::string::npos) << err;
  EXPECT_EQ(SnapshotFolder(work_.path()), before);

  EXPECT_EQ(Stop(*first), 0);
  // The refused starts were not counted.
  EXPECT_NE(ReadFile(work_.file("velorn.INI")).find("GLO:Pocet_spusteni_programu=1\n"), std::string::npos);
}

TEST_F(Startup, AnotherFolderAndForceRunStartFullInstances) {
  TempDir other;
  auto first = StartReady(work_.path());
  auto elsewhere = StartReady(other.path());
  // "/forcerun" here and "/ForceRun" below both start a full instance, so the switch is matched
  // without regard to case.
  auto forced = StartReady(work_.path(), {"/forcerun"});
  EXPECT_EQ(Stop(*forced), 0);
  EXPECT_EQ(Stop(*elsewhere), 0);
  EXPECT_EQ(Stop(*first), 0);
  // A forced instance holds no guard: after it another one starts.
  auto next = StartReady(work_.path(), {"/ForceRun"});
  auto guarded = StartReady(work_.path());
  EXPECT_EQ(Stop(*guarded), 0);
  EXPECT_EQ(Stop(*next), 0);
}

TEST_F(Startup, ServiceSwitchesEndWithoutWritingTheIni) {
  TempDir units;
  env_ = {"VELORN_UNIT_DIR=" + units.path()};
  std::string err;
  // With both switches err reports the failed remove, as nothing is installed yet, and no failed
  // create.
  EXPECT_EQ(RunToEnd(work_.path(), {"/IS", "/RS"}, &err), 0);
  EXPECT_NE(err.find("Cannot open and remove Service Entry"), std::string::npos) << err;
  EXPECT_EQ(err.find("Cannot create"), std::string::npos) << err;
  EXPECT_EQ(RunToEnd(work_.path(), {"/is"}, &err), 0);
  EXPECT_NE(err.find("Finished: Service \"vELORN\" installed."), std::string::npos) << err;
  // A second install of the same service is refused.
  EXPECT_EQ(RunToEnd(work_.path(), {"/is"}, &err), 0);
  EXPECT_NE(err.find("Cannot create Service Entry"), std::string::npos) << err;
  EXPECT_EQ(RunToEnd(work_.path(), {"/rs"}, &err), 0);
  EXPECT_NE(err.find("Finished: Service \"vELORN\" removed."), std::string::npos) << err;
  // None of the switches leaves an INI or anything else in the start folder.
  EXPECT_EQ(SnapshotFolder(work_.path()), "");
  // "SERVICEPATH=/data/rs/x" is no "/RS".
  TempDir rs;
  // The folder ".../rs" does not exist, so the run ends with status 3 as a working folder that
  // cannot be entered does, and no remove is tried.
  EXPECT_EQ(RunToEnd(work_.path(), {"SERVICEPATH=" + rs.path() + "/rs", "/NOSERVICE"}, &err), 3);
  EXPECT_EQ(err.find("Cannot open and remove"), std::string::npos) << err;
}

TEST_F(Startup, ServicePathReadsTheStartFolderAndWritesTheWorkingFolder) {
  TempDir service;
  // The start folder's INI holds a count of 41, a first-start value of 7, an older version and a
  // foreign section with a byte that is not UTF-8.
  testsupport::WriteFile(work_.file("velorn.INI"),
                         "[Preserved]\nGLO:Verze_programu=0.9\nGLO:Pocet_spusteni_programu=41\nGLO:Prvni_spusteni=7\n"
                         "GCU=1\n[Foreign]\nkeep=\xe8\n");
  const std::string startIni = ReadFile(work_.file("velorn.INI"));
  auto c = StartReady(work_.path(), {"servicepath=" + service.path(), "/NOSERVICE"});
  EXPECT_EQ(Stop(*c), 0);
  // The start folder's INI must stay byte for byte as it was.
  EXPECT_EQ(ReadFile(work_.file("velorn.INI")), startIni);
  const std::string ini = ReadFile(service.file("velorn.INI"));
  // 41 read from the start folder plus this run gives 42; Prvni_spusteni is kept and the version
  // is rewritten.
  EXPECT_NE(ini.find("GLO:Pocet_spusteni_programu=42\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("GLO:Prvni_spusteni=7\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("GLO:Verze_programu=1.0\n"), std::string::npos) << ini;
}

// A write of the INI killed before its rename leaves its temporary; the
// next start removes it where the INI is read and where it is written.
TEST_F(Startup, AStartRemovesWhatAnInterruptedIniWriteLeftInBothFolders) {
  TempDir service;
  // The child exits at once and is reaped, so dead is a process id with no process behind it, and
  // the temporary named after it is one left by a dead writer.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // Only the name with the dead id must go; "notes" lacks that form and must stay.
  const std::string left = "velorn.INI.tmp." + std::to_string(dead) + ".0", other = "velorn.INI.tmp.notes";
  for (const std::string& folder : {work_.path(), service.path()}) {
    testsupport::WriteFile(folder + "/" + left, "[Preserved]\n");
    testsupport::WriteFile(folder + "/" + other, "kept");
  }
  // Checked once the instance is ready, while it still runs.
  auto c = StartReady(work_.path(), {"SERVICEPATH=" + service.path(), "/NOSERVICE"});
  for (const std::string& folder : {work_.path(), service.path()}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + left));
    EXPECT_EQ(ReadFile(folder + "/" + other), "kept");
  }
  EXPECT_EQ(Stop(*c), 0);
}

TEST_F(Startup, WithoutNoServiceTheDispatcherFailsAndTheRunStillEnds) {
  TempDir service;
  std::string err;
  // The failed dispatcher still gives status 0; the INI is written in the service folder with a
  // count of 1 and the start folder stays empty.
  EXPECT_EQ(RunToEnd(work_.path(), {"SERVICEPATH=" + service.path()}, &err), 0);
  EXPECT_NE(err.find("Error: FAILED SERVICE CONTROLLER CONNECT. Cannot start service.\n"), std::string::npos) << err;
  EXPECT_NE(ReadFile(service.file("velorn.INI")).find("GLO:Pocet_spusteni_programu=1\n"), std::string::npos);
  EXPECT_EQ(SnapshotFolder(work_.path()), "");
}

TEST_F(Startup, AWorkingFolderThatCannotBeEnteredEndsTheRunAndFreesTheGuard) {
  std::string err;
  const std::string missing = work_.path() + "/missing";
  // Status 3, with the missing path in the message.
  EXPECT_EQ(RunToEnd(work_.path(), {"SERVICEPATH=" + missing}, &err), 3);
  EXPECT_NE(err.find(missing), std::string::npos) << err;
  EXPECT_EQ(SnapshotFolder(work_.path()), "") << "no INI and no record file in the start folder";
  // A normal start right after shows the failed run left no guard behind.
  auto next = StartReady(work_.path());
  EXPECT_EQ(Stop(*next), 0);
}

TEST_F(Startup, ASettingsRecordThatCannotBeInsertedEndsTheRunWithStatusFive) {
  // A first run makes the files; then the record goes and the file refuses
  // a new one.
  auto first = StartReady(work_.path());
  ASSERT_EQ(Stop(*first), 0);
  const std::string ini = ReadFile(work_.file("velorn.INI"));
  sqlite3* db = nullptr;
  // Settings.tps opens with SQLite, and the statements below act on its records table.
  ASSERT_EQ(sqlite3_open(work_.file("Settings.tps").c_str(), &db), SQLITE_OK);
  // The settings record is deleted and a trigger aborts every insert, so the next start has to add
  // a settings record and cannot.
  EXPECT_EQ(sqlite3_exec(db,
                         "DELETE FROM records; CREATE TRIGGER refuse BEFORE INSERT ON records "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::string err;
  EXPECT_EQ(RunToEnd(work_.path(), {}, &err), 5) << "a failure is not reported as success";
  EXPECT_NE(err.find("Při čtení nebo zápisu do databáze Settings.tps vznikla chyba č.: 0x0"), std::string::npos)
      << err;
  EXPECT_EQ(ReadFile(work_.file("velorn.INI")), ini) << "no INI values written";
}

}  // namespace
