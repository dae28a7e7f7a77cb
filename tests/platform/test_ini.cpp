/*
 * Exercises IniStore, a store of sectioned name=value entries kept in one file, against a real
 * folder. The fixture makes a fresh temporary folder current, so relative names such as
 * "velorn.INI" land there, and Listing can prove that no temporary file is left behind. Reads go
 * to the file named by the store's path at each call, and a write replaces the file through a
 * temporary that is renamed over it. SeamWriter forks a writer and stops it through the write
 * hook, so Setup and RemoveLeftovers meet the leftover of a killed writer and the lock of a live
 * one. Setup, ManageSection and Close together keep the managed-section list in [Sectors].
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so NUL bytes and CR LF line breaks survive the comparison;
// a file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the data is flushed and the file closed at the end of this
// statement, before any later read.
void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Collects bare names, sorted, so a test can compare the whole folder with one set and any stray
// temporary shows as an extra name.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Runs each test inside a fresh folder under /tmp, made current.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so tmpl names the created folder afterwards.
    char tmpl[] = "/tmp/velorn-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The previous current folder is kept so TearDown can return to it before the test folder is
    // removed.
    old_ = fs::current_path();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the test folder before removing it; the error_code overload of remove_all does not
    // throw, so a failed removal does not fail the test.
    EXPECT_EQ(::chdir(old_.c_str()), 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path old_;
};

TEST_F(IniTest, MissingFileGivesDefaults) {
  // A backslash in the name is taken as a path separator, as Path shows. None of the reads creates
  // the file: the folder stays empty.
  const IniStore store(".\\velorn.INI");
  EXPECT_EQ(store.Path(), "./velorn.INI");
  EXPECT_EQ(store.GetString("Main", "Name"), "");
  EXPECT_EQ(store.GetString("Main", "Name", "fallback"), "fallback");
  EXPECT_EQ(store.GetNumber("Main", "Count"), 0);
  EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(IniTest, WriteThenRead) {
  IniStore store(".\\velorn.INI");
  // The second PutString on the same entry replaces its value instead of adding a second line.
  ASSERT_TRUE(store.PutString("Main", "Name", "Hall A"));
  ASSERT_TRUE(store.PutNumber("Main", "Count", -42));
  ASSERT_TRUE(store.PutString("Main", "Name", "Hall B"));
  EXPECT_EQ(store.GetString("Main", "Name"), "Hall B");
  EXPECT_EQ(store.GetNumber("Main", "Count"), -42);
  // A missing entry in an existing section and a missing section both give the fallback.
  EXPECT_EQ(store.GetString("Main", "Other", "x"), "x");
  EXPECT_EQ(store.GetString("Else", "Name", "x"), "x");
  // A second store on the same file sees the writes; no temporary file is left.
  EXPECT_EQ(IniStore("velorn.INI").GetString("Main", "Name"), "Hall B");
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});
}

TEST_F(IniTest, KeepsOtherSectionsAndBytes) {
  // The foreign section holds bytes outside ASCII; after two writes the whole block must still
  // appear unchanged, byte for byte, and the new value's bytes are written as given.
  const std::string other = "[Foreign]\nKey=\xE8\xE9\x9A value\nSecond=2\n";
  WriteFile("velorn.INI", "[Main]\nName=old\n\n" + other);
  IniStore store("velorn.INI");
  EXPECT_EQ(store.GetString("Foreign", "Key"), "\xE8\xE9\x9A value");
  ASSERT_TRUE(store.PutString("Main", "Name", "\xE8new"));
  // "Added" does not exist yet, so this write appends a new section.
  ASSERT_TRUE(store.PutString("Added", "K", "v"));
  const std::string text = ReadFile("velorn.INI");
  EXPECT_NE(text.find(other), std::string::npos) << text;
  EXPECT_NE(text.find("Name=\xE8new\n"), std::string::npos) << text;
  EXPECT_EQ(store.GetString("Main", "Name"), "\xE8new");
  EXPECT_EQ(store.GetString("Added", "K"), "v");
}

TEST_F(IniTest, FileFollowsTheCurrentFolder) {
  fs::create_directory("a");
  fs::create_directory("b");
  // The store keeps the relative name and resolves it against the current folder at each call: the
  // write in a lands in a/velorn.INI, and in b the same store finds no "Where" and writes b's own
  // file.
  IniStore store("velorn.INI");
  ASSERT_EQ(::chdir("a"), 0);
  ASSERT_TRUE(store.PutString("Main", "Where", "a"));
  ASSERT_EQ(::chdir("../b"), 0);
  EXPECT_EQ(store.GetString("Main", "Where"), "");
  ASSERT_TRUE(store.PutString("Main", "Other", "b"));
  ASSERT_EQ(::chdir(".."), 0);
  EXPECT_EQ(IniStore("a/velorn.INI").GetString("Main", "Where"), "a");
  EXPECT_EQ(IniStore("a/velorn.INI").GetString("Main", "Other"), "");
  EXPECT_EQ(IniStore("b/velorn.INI").GetString("Main", "Where"), "");
  EXPECT_EQ(IniStore("b/velorn.INI").GetString("Main", "Other"), "b");
}

TEST_F(IniTest, FailedWriteChangesNothing) {
  // A folder where the file should be: the write fails, the folder is neither replaced nor filled,
  // and no temporary is left beside it.
  fs::create_directory("velorn.INI");
  IniStore store("velorn.INI");
  EXPECT_FALSE(store.PutString("Main", "Name", "x"));
  EXPECT_TRUE(fs::is_directory("velorn.INI"));
  EXPECT_TRUE(fs::is_empty("velorn.INI"));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});

  // A missing parent folder: the write fails and creates nothing in the test folder.
  IniStore nowhere("missing/velorn.INI");
  EXPECT_FALSE(nowhere.PutString("Main", "Name", "x"));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});
}

TEST_F(IniTest, FailedSaveRemovesTemporaryAndKeepsFile) {
  const std::string original = "[Main]\nName=old\n";
  WriteFile("store.ini", original);
  IniStore store("store.ini");

  // Cap the file size so that writing the temporary file fails part way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 64 bytes is below the temporary's size, since the value alone is 200 bytes. SIGXFSZ is ignored
  // because exceeding the limit would otherwise end the test process; the write then fails with an
  // error instead.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the handler are restored before any expectation is checked.
  const bool written = store.PutString("Main", "Name", std::string(200, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  // The original file is intact and the half-written temporary is gone.
  EXPECT_EQ(ReadFile("store.ini"), original);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"store.ini"});
}

// A writer in a child process, stopped by the write seam once its
// temporary is written: killed there, or held until released.
class SeamWriter {
 public:
  // What the child does when the hook reports its temporary: kKill ends it by SIGKILL, so none of
  // the store's own clean-up runs; kHold sends the temporary's file name to the parent and blocks
  // until Release writes a byte.
  enum class At { kKill, kHold };
  SeamWriter(At at, const std::string& value) {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) ADD_FAILURE() << "pipe";
    // After fork the child runs one store write with the hook installed and leaves by _exit, which
    // skips the test framework's exit handling in the child; the parent keeps only the read end of
    // toParent_ and the write end of toChild_.
    pid_ = ::fork();
    if (pid_ == 0) {
      // The hook runs in the child, where this refers to the child's copy of the object, so the
      // descriptors it uses are the child's.
      SetIniWriteHook([this, at](const std::string& temp) {
        if (at == At::kKill) ::raise(SIGKILL);
        const std::string name = fs::path(temp).filename().string();
        [[maybe_unused]] ssize_t n = ::write(toParent_[1], name.data(), name.size());
        char c;
        n = ::read(toChild_[0], &c, 1);
      });
      IniStore("velorn.INI").PutString("Preserved", "GCU", value);
      ::_exit(0);
    }
    ::close(toParent_[1]);
    ::close(toChild_[0]);
  }
  // Closes the parent's pipe ends and reaps a child that has not been waited for yet.
  ~SeamWriter() {
    ::close(toParent_[0]);
    ::close(toChild_[1]);
    if (pid_ > 0) Wait();
  }
  // The temporary's name, once the held writer has written it.
  std::string HeldTemp() {
    char buf[256];
    // Blocks until the held child has written its temporary's name; the name is taken from one
    // read of at most 256 bytes, and end of file or an error gives an empty string.
    const ssize_t n = ::read(toParent_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  void Release() { [[maybe_unused]] ssize_t n = ::write(toChild_[1], "g", 1); }
  // The wait status.
  int Wait() {
    // std::exchange leaves pid_ at -1, so the destructor does not wait a second time; the raw
    // status is returned for the wait macros.
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
};

// A write killed before its rename leaves its temporary; the next set-up
// removes it and nothing else: not a live writer's temporary (in another
// process, or locked by a writer whose pid this process cannot see), not a
// link or any other name.
TEST_F(IniTest, ASetUpRemovesWhatAKilledWriteLeftAndNothingElse) {
  // GCU=1 on disk; the killed writer was writing 7.
  WriteFile("velorn.INI", "[Preserved]\nGCU=1\n");
  SeamWriter killed(SeamWriter::At::kKill, "7");
  const pid_t deadPid = killed.pid();
  const int status = killed.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string dead = "velorn.INI.tmp." + std::to_string(deadPid) + ".";
  std::string left;
  for (const std::string& name : Listing(dir_))
    if (name.starts_with(dead)) left = name;
  ASSERT_NE(left, "") << "the killed write's temporary";
  // The temporary holds the complete new contents, yet the file still has the old ones: the rename
  // never ran.
  EXPECT_EQ(ReadFile(left), "[Preserved]\nGCU=7\n");
  EXPECT_EQ(ReadFile("velorn.INI"), "[Preserved]\nGCU=1\n");

  // The same writer's pattern left by this process's pid before (a reused
  // pid): its lock is free, so it goes too.
  const std::string ownOld = "velorn.INI.tmp." + std::to_string(::getpid()) + ".99";
  // This name matches the pattern with a live pid, this process's own, but no lock is held on it,
  // so Setup removes it as well.
  WriteFile(ownOld, "x");
  // Names that are not a leftover of this file's writer.
  const std::set<std::string> others = {
      "velorn.INI.tmp." + std::to_string(deadPid),          // no counter
      "velorn.INI.tmp." + std::to_string(deadPid) + ".1x",  // not a number
      "velorn.INI.tmp.x.1",
      "velorn.ini.tmp." + std::to_string(deadPid) + ".1",   // another file's
      "other.INI.tmp." + std::to_string(deadPid) + ".1",
      "velorn.INI.tmp." + std::to_string(deadPid) + ".1.bak",
      "velorn.INI.tmp.0.1",
  };
  // Each of these differs from the pattern in one point (no counter, a counter that is not a
  // number, a pid that is not a number, another case of the file name, another file, a suffix
  // after the counter, pid 0) and must survive every clean-up below.
  for (const std::string& n : others) WriteFile(n, "keep");
  const std::string link = "velorn.INI.tmp." + std::to_string(deadPid) + ".2";
  // A symbolic link with a matching name must be kept too.
  fs::create_symlink("velorn.INI", link);
  // A writer that this process cannot see (another pid namespace): the name
  // says a dead pid, the lock is held.
  const std::string unseen = "velorn.INI.tmp." + std::to_string(deadPid) + ".3";
  WriteFile(unseen, "y");
  // The lock is held by this process through its own descriptor, so the name says a dead pid while
  // the file is locked: Setup has to go by the lock, not by the pid.
  const int unseenFd = ::open(unseen.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(unseenFd, LOCK_EX), 0);

  {
    // A live writer held after writing its temporary; Setup runs meanwhile and must keep that
    // temporary.
    SeamWriter held(SeamWriter::At::kHold, "8");
    const std::string live = held.HeldTemp();
    ASSERT_NE(live, "");
    IniStore store("velorn.INI");
    store.Setup(nullptr);
    std::set<std::string> expected = others;
    expected.insert({"velorn.INI", link, unseen, live});
    EXPECT_EQ(Listing(dir_), expected) << "only the dead writers' temporaries are gone";
    // Released, the held writer renames its temporary over the file, so its value 8 arrives.
    held.Release();
    EXPECT_EQ(held.Wait(), 0);
    EXPECT_EQ(ReadFile("velorn.INI"), "[Preserved]\nGCU=8\n") << "the live write completed";
  }
  ::close(unseenFd);
  // With the descriptor closed the lock is free, so RemoveLeftovers now removes the unseen
  // writer's temporary; the link and the other names stay.
  IniStore("velorn.INI").RemoveLeftovers();
  std::set<std::string> expected = others;
  expected.insert({"velorn.INI", link});
  EXPECT_EQ(Listing(dir_), expected) << "the unseen writer's, once its lock is free";
}

TEST_F(IniTest, RejectsLineBreaks) {
  // A line break would let a value or a name start a new line or section; both are refused before
  // any file is made.
  IniStore store("velorn.INI");
  EXPECT_FALSE(store.PutString("Main", "Name", "a\n[Evil]\nX=1"));
  EXPECT_FALSE(store.PutString("Main", "Na\rme", "a"));
  EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(IniTest, NumbersParseLeadingDigits) {
  // GetNumber reads an optional sign and the digits after it, with leading blanks gone as in every
  // value; no leading digit, an empty value and a missing entry all give 0.
  WriteFile("velorn.INI", "[N]\na=12abc\nb=abc\nc=-7\nd=+5x\ne= 33\nf=\n");
  const IniStore store("velorn.INI");
  const struct {
    const char* entry;
    long value;
  } cases[] = {{"a", 12}, {"b", 0}, {"c", -7}, {"d", 5}, {"e", 33}, {"f", 0}, {"none", 0}};
  for (const auto& c : cases) EXPECT_EQ(store.GetNumber("N", c.entry), c.value) << c.entry;
}

TEST_F(IniTest, SetupCallsHookThenReadsManagedSections) {
  WriteFile("velorn.INI", "[Sectors]\n__Dont_Touch_Me__=DlgA, DlgB,dlgc\n");
  IniStore store("velorn.INI");
  bool hookSawSetUp = false;
  // Setup marks the store as set up before calling the hook, then reads the list from [Sectors]
  // "__Dont_Touch_Me__": the hook's DlgC comes first, the file's names follow with blanks trimmed,
  // and "dlgc" is dropped as the same name as DlgC regardless of case.
  store.Setup([&](IniStore& s) {
    hookSawSetUp = s.IsSetUp();
    s.ManageSection("DlgC");
  });
  EXPECT_TRUE(hookSawSetUp);
  EXPECT_TRUE(store.IsSetUp());
  EXPECT_EQ(store.ManagedSections(), (std::vector<std::string>{"DlgC", "DlgA", "DlgB"}));
  // DlgA is already managed and is not added again; DlgD is new, so there are four names.
  store.ManageSection("DlgA");
  store.ManageSection("DlgD");
  EXPECT_EQ(store.ManagedSections().size(), 4u);
}

TEST_F(IniTest, CloseWritesManagedSectionsOnlyWhenSetUp) {
  IniStore store("velorn.INI");
  store.ManageSection("DlgA");
  // Close before Setup writes nothing, not even the file.
  store.Close();
  EXPECT_FALSE(fs::exists("velorn.INI"));

  store.Setup(nullptr);
  store.ManageSection("DlgB");
  // After Setup, Close writes the list joined by commas and clears the set-up state.
  store.Close();
  EXPECT_FALSE(store.IsSetUp());
  EXPECT_EQ(store.GetString("Sectors", "__Dont_Touch_Me__"), "DlgA,DlgB");

  IniStore reopened("velorn.INI");
  // A new store reads the list back in the order it was written.
  reopened.Setup(nullptr);
  EXPECT_EQ(reopened.ManagedSections(), (std::vector<std::string>{"DlgA", "DlgB"}));
}

// What the program writes at its end: the four "Preserved" entries, then the
// managed-section list on closing the store.
std::vector<bool> SaveProgramKeys(IniStore& store) {
  // Setup comes first, so that Close writes the managed-section list.
  store.Setup(nullptr);
  store.ManageSection("Editace_uloh");
  // The four results in call order, so a test can compare them with one vector.
  std::vector<bool> results = {store.PutString("Preserved", "GLO:Verze_programu", "1.0"),
                               store.PutNumber("Preserved", "GLO:Pocet_spusteni_programu", 3),
                               store.PutNumber("Preserved", "GLO:Prvni_spusteni", 0),
                               store.PutNumber("Preserved", "GCU", 1)};
  store.Close();
  return results;
}

// One case of a save: the starting file and the exact bytes expected afterwards.
struct SaveCase {
  const char* name;
  std::optional<std::string> in;  // nullopt: no file
  std::string out;
};

constexpr const char* kPreservedLf =
    "[Preserved]\nGLO:Verze_programu=1.0\nGLO:Pocet_spusteni_programu=3\nGLO:Prvni_spusteni=0\nGCU=1\n";
constexpr const char* kSectorsLf = "[Sectors]\n__Dont_Touch_Me__=Editace_uloh\n";

// Joins two blocks with an empty line, as the store puts an empty line before a section it appends
// after existing content.
std::string Lf(const std::string& a, const std::string& b) { return a + "\n" + b; }

TEST_F(IniTest, ASaveChangesOnlyTheLinesOfItsKeys) {
  using namespace std::string_literals;
  const std::string P = kPreservedLf, S = kSectorsLf;
  // The expected outputs show the rules of a save: an entry is rewritten in place, keeping the
  // blanks before its name and around "=" but not after its value; missing entries go right after
  // the section's last entry line; a missing section is appended after an empty line; CR LF line
  // breaks are kept and a last line break is added; a header without "]" counts as none; the first
  // match of a name, regardless of case, is the one rewritten; bytes the store does not touch,
  // NULs included, stay.
  const SaveCase cases[] = {
      {"missing file", std::nullopt, Lf(P, S)},
      {"empty file", "", Lf(P, S)},
      {"already up to date", Lf(P, S), Lf(P, S)},
      {"header without ]",
       "[Preserved\nGLO:Pocet_spusteni_programu=2\n",
       "[Preserved\nGLO:Pocet_spusteni_programu=2\n\n" + Lf(P, S)},
      {"lines without =",
       "[Preserved]\nodd line\nGCU=0\njust text\n",
       "[Preserved]\nodd line\nGCU=1\nGLO:Verze_programu=1.0\nGLO:Pocet_spusteni_programu=3\n"
       "GLO:Prvni_spusteni=0\njust text\n\n" + S},
      {"NUL in the middle",
       "[Foreign]\na=1\n\0\0binary\xff\n[Preserved]\nGCU=7\n[After]\nz=\0x\n"s,
       "[Foreign]\na=1\n\0\0binary\xff\n[Preserved]\nGCU=1\nGLO:Verze_programu=1.0\n"
       "GLO:Pocet_spusteni_programu=3\nGLO:Prvni_spusteni=0\n[After]\nz=\0x\n\n"s + S},
      {"sections before and after, comments",
       "; top comment\n[Before]\nk=v\n\n[Preserved]\n; note\n  GLO:Verze_programu = 0.9  \n\n"
       "[After]\nx=y\n[Sectors]\n__Dont_Touch_Me__=Volba_vystupu\n; last\n",
       "; top comment\n[Before]\nk=v\n\n[Preserved]\n; note\n  GLO:Verze_programu = 1.0\n"
       "GLO:Pocet_spusteni_programu=3\nGLO:Prvni_spusteni=0\nGCU=1\n\n"
       "[After]\nx=y\n[Sectors]\n__Dont_Touch_Me__=Volba_vystupu,Editace_uloh\n; last\n"},
      {"CR LF, no line break at the end",
       "[Preserved]\r\nGCU=0\r\n[Other]\r\nk=v",
       "[Preserved]\r\nGCU=1\r\nGLO:Verze_programu=1.0\r\nGLO:Pocet_spusteni_programu=3\r\n"
       "GLO:Prvni_spusteni=0\r\n[Other]\r\nk=v\r\n\r\n[Sectors]\r\n__Dont_Touch_Me__=Editace_uloh\r\n"},
      {"LF, no line break at the end", "[Other]\nk=v", "[Other]\nk=v\n\n" + Lf(P, S)},
      {"a key written twice, a section twice",
       "[Preserved]\ngcu=5\nGCU=6\n[preserved]\nGLO:Prvni_spusteni=9\n",
       "[Preserved]\ngcu=1\nGCU=6\nGLO:Verze_programu=1.0\nGLO:Pocet_spusteni_programu=3\n"
       "[preserved]\nGLO:Prvni_spusteni=0\n\n" + S},
      {"entries before the first section",
       "GCU=4\n[Preserved]\n",
       "GCU=4\n[Preserved]\nGLO:Verze_programu=1.0\nGLO:Pocet_spusteni_programu=3\n"
       "GLO:Prvni_spusteni=0\nGCU=1\n\n" + S},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own file, or from none.
    fs::remove("velorn.INI");
    if (c.in) WriteFile("velorn.INI", *c.in);
    // Named with a backslash, as the program names the file.
    IniStore store(".\\velorn.INI");
    EXPECT_EQ(SaveProgramKeys(store), std::vector<bool>(4, true));
    EXPECT_EQ(ReadFile("velorn.INI"), c.out);
    EXPECT_EQ(store.GetString("Preserved", "GLO:Verze_programu"), "1.0");
    EXPECT_EQ(store.GetNumber("Preserved", "GLO:Pocet_spusteni_programu"), 3);
    EXPECT_EQ(store.GetNumber("Preserved", "GCU"), 1);
    // The next save finds its lines and leaves the file as it is.
    struct stat before {};
    // The second save finds every line already right: same bytes and the same inode, so the file
    // was not replaced through a temporary, and no temporary remains.
    ASSERT_EQ(::stat("velorn.INI", &before), 0);
    IniStore again("velorn.INI");
    EXPECT_EQ(SaveProgramKeys(again), std::vector<bool>(4, true));
    EXPECT_EQ(ReadFile("velorn.INI"), c.out);
    struct stat after {};
    ASSERT_EQ(::stat("velorn.INI", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a save that changes nothing does not replace the file";
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});
  }
}

TEST_F(IniTest, AFolderInPlaceOfTheFileFailsAndLosesNothing) {
  fs::create_directory("velorn.INI");
  WriteFile("velorn.INI/inside", "[Preserved]\nGCU=5\n");
  IniStore store("velorn.INI");
  // Every write fails; the folder is not read as a file either, so GCU reads 0 and the folder's
  // contents are untouched.
  EXPECT_EQ(SaveProgramKeys(store), std::vector<bool>(4, false));
  EXPECT_EQ(store.GetNumber("Preserved", "GCU"), 0);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});
  EXPECT_EQ(Listing("velorn.INI"), std::set<std::string>{"inside"});
  EXPECT_EQ(ReadFile("velorn.INI/inside"), "[Preserved]\nGCU=5\n");
}

TEST_F(IniTest, ReadsByTheProfileRules) {
  using namespace std::string_literals;
  // "[ Main ]  trailing text" opens section Main, with the blanks inside the brackets and the text
  // after "]" ignored; the later "[MAIN]" opens the same section again.
  WriteFile("velorn.INI",
            "top=before any section\n"
            "[Main\n"
            "broken=header\n"
            "[ Main ]  trailing text\n"
            "; Name=commented\n"
            "no equals sign\n"
            "=no name\n"
            "  Name  =  Hall A  \n"
            "NAME=second\n"
            "Empty=\n"
            "Nul=ab\0cd\n"
            "Count=12\r\n"
            "[MAIN]\n"
            "Late=found\n"
            "Name=third\n"s);
  const IniStore store("velorn.INI");
  const struct {
    const char* section;
    const char* entry;
    const char* text;  // nullptr: missing
    long number;
  } cases[] = {
      {"Main", "Name", "Hall A", 0},      // first match wins, blanks around names and value dropped
      {"main", "name", "Hall A", 0},      // names without regard to case
      {"Main", "Late", "found", 0},       // a second section of the same name is read too
      {"Main", "Empty", "", 0},
      {"Main", "Nul", "ab", 0},           // a NUL ends the value
      {"Main", "Count", "12", 12},        // CR LF line break is no part of the value
      {"Main", "broken", nullptr, 0},     // "[Main" is no header: the line after it is in no section
      {"Main", "; Name", nullptr, 0},     // comments are no entries
      {"Main", "no equals sign", nullptr, 0},
      {"Main", "", nullptr, 0},
      {"Main", "top", nullptr, 0},        // entries before the first section belong to none
      {"Main", "Missing", nullptr, 0},    // a missing number is 0
      {"Other", "Name", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.entry);
    // The fallback "?" tells a missing entry from an empty one.
    EXPECT_EQ(store.GetString(c.section, c.entry, "?"), c.text ? c.text : "?");
    EXPECT_EQ(store.GetNumber(c.section, c.entry), c.number);
  }
}

TEST_F(IniTest, RefusesNamesAndValuesALineCannotCarry) {
  using namespace std::string_literals;
  const std::string original = "[Main]\nName=old\n";
  WriteFile("velorn.INI", original);
  IniStore store("velorn.INI");
  const struct {
    std::string section, entry, value;
  } cases[] = {
      {"", "Name", "x"},      {"Main", "", "x"},       {"Ma]in", "Name", "x"},  {"Main", "Na=me", "x"},
      {" Main", "Name", "x"}, {"Main", "Name ", "x"},  {"Main", "[Name", "x"},  {"Main", ";Name", "x"},
      {"Main", "Name", "a\0b"s}, {"Ma\0in"s, "Name", "x"}, {"Main", "Na\0me"s, "x"},
  };
  // Refused: an empty name, "]" in a section name, "=" in an entry name, blanks at either end of a
  // name, an entry name starting with "[" or ";", and a NUL anywhere; none of them changes the
  // file or leaves a temporary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.entry + "=" + c.value);
    EXPECT_FALSE(store.PutString(c.section, c.entry, c.value));
  }
  EXPECT_EQ(ReadFile("velorn.INI"), original);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"velorn.INI"});
}

}  // namespace
}  // namespace platform
