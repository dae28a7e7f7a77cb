// The real executable in a folder write-protected for it alone (a read-only
// bind mount in a private mount namespace): every record file is refused at
// its open with 5 through one error box, and nothing in the folder changes;
// a first start that cannot make its files says why, once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::SnapshotFolder;
using testsupport::TempDir;

constexpr auto kLimit = 10s;

// The record files' error boxes among the headless boxes of a run.
std::vector<std::string> FileBoxes(const std::string& err) {
  std::vector<std::string> boxes;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Chyba souboru:")) boxes.push_back(line);
  return boxes;
}

TEST(WriteProtectedFolder, EveryRecordFileIsRefusedWith5AndLeftAsItWas) {
  if (!testsupport::PrivateMountsWork()) GTEST_SKIP() << "no private mount namespace here";
  TempDir runtime, work;
  ::chmod(runtime.path().c_str(), 0700);
  testsupport::ChildOptions o;
  o.cwd = work.path();
  o.env = testsupport::ProgramEnv(runtime.path());
  {
    // A first run makes the record files.
    Child first(VELORN_EXE, {}, o);
    ASSERT_TRUE(first.WaitForOutput("velorn: ready", kLimit)) << first.err();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(kLimit), 0) << first.err();
  }
  const std::string before = SnapshotFolder(work.path());
  for (const char* name : {"Tasks.tps", "Preset.tps", "Outputs.tps", "Settings.tps"})
    ASSERT_NE(before.find(std::string(name) + "\n"), std::string::npos) << name;

  o.env.push_back("WORK=" + work.path());
  Child c(testsupport::kUnshare,
          testsupport::InPrivateMounts("mount --bind \"$WORK\" \"$WORK\" && mount -o remount,bind,ro \"$WORK\"",
                                       work.path(), VELORN_EXE, {}),
          o);
  ASSERT_TRUE(c.WaitForOutput("velorn: ready", kLimit)) << c.err();
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(kLimit), 0) << c.err();
  EXPECT_EQ(FileBoxes(c.err()),
            std::vector<std::string>{"Chyba souboru: Soubory Outputs.tps, Preset.tps, Settings.tps a Tasks.tps nelze "
                                     "otevřít.  Přístup odepřen (5)"})
      << "one box for the folder";
  EXPECT_EQ(SnapshotFolder(work.path()), before);
}

// A first start where the files cannot be made: the box names the cause
// (5 for a folder that cannot be written, 90 with the system's reason for a
// full disk), once for the four files. Files refused for different causes
// get a box each.
TEST(WriteProtectedFolder, AFirstStartThatCannotMakeTheFilesSaysWhyOnce) {
  if (!testsupport::PrivateMountsWork()) GTEST_SKIP() << "no private mount namespace here";
  const std::string all = "Chyba souboru: Soubory Outputs.tps, Preset.tps, Settings.tps a Tasks.tps nelze otevřít.  ";
  struct Row {
    const char* what;
    std::string mounts;
    std::vector<std::string> boxes;
  } rows[] = {
      {"an empty read-only folder",
       "mount --bind \"$WORK\" \"$WORK\" && mount -o remount,bind,ro \"$WORK\"",
       {all + "Přístup odepřen (5)"}},
      {"a full disk",
       "mount -t tmpfs -o size=1m velorn \"$WORK\" && { dd if=/dev/zero of=\"$WORK/fill\" bs=4k 2>/dev/null; true; }",
       {all + "Chyba databázového systému (90)  " + std::strerror(ENOSPC)}},
      {"a damaged task file and a folder in place of the presets",
       "printf 'not a record file' > \"$WORK/Tasks.tps\" && mkdir \"$WORK/Preset.tps\"",
       {"Chyba souboru: Soubor Preset.tps nelze otevřít.  Přístup odepřen (5)",
        "Chyba souboru: Soubor Tasks.tps nelze otevřít.  Poškozený databázový soubor (36)"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir runtime, work;
    ::chmod(runtime.path().c_str(), 0700);
    testsupport::ChildOptions o;
    o.cwd = work.path();
    o.env = testsupport::ProgramEnv(runtime.path());
    o.env.push_back("WORK=" + work.path());
    Child c(testsupport::kUnshare, testsupport::InPrivateMounts(r.mounts, work.path(), VELORN_EXE, {}), o);
    ASSERT_TRUE(c.WaitForOutput("velorn: ready", kLimit)) << c.err();
    c.Signal(SIGTERM);
    EXPECT_EQ(c.Wait(kLimit), 0) << c.err();
    EXPECT_EQ(FileBoxes(c.err()), r.boxes) << c.err();
  }
}

}  // namespace
