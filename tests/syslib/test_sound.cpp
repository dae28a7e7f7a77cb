// Sound through SDL's disk driver: what is played lands in a file, in real
// time, in the device format (44100 Hz, S16LE, stereo).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/recordfile.h"
#include "syslib/sound.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"
#include "tests/support/wav.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::MakeWav;
using testsupport::Put16;

// Each sample goes through Put16 as its uint16_t bit pattern, so negative values keep their
// two's-complement bits; Frames below reads them back as little-endian int16_t.
std::string Samples16(const std::vector<int16_t>& samples) {
  std::string s;
  for (const int16_t v : samples) Put16(s, static_cast<uint16_t>(v));
  return s;
}

// A recognisable stereo pattern in the device format: left runs through
// base .. base+996, right is its negative.
constexpr int kPatternSpan = 997;
// Frames are interleaved left then right. With base 1000, frame 0 is (1000, -1000), frame 996 is
// (1996, -1996), and frame 997 wraps back to (1000, -1000), so any stretch of the output can be
// recognised without knowing where in the file it started.
std::string PatternData(int base, int frames) {
  std::vector<int16_t> v;
  for (int k = 0; k < frames; ++k) {
    const auto left = static_cast<int16_t>(base + k % kPatternSpan);
    v.push_back(left);
    v.push_back(static_cast<int16_t>(-left));
  }
  return Samples16(v);
}

// Kinds a frame can be classified as. The pattern bases 1000, 3000 and 5000 span 1000..1996,
// 3000..3996 and 5000..5996, so they never overlap one another. They are never zero, so a pattern
// frame can't be taken for silence, and kOther (-1) matches neither.
constexpr int kSilence = 0;
constexpr int kOther = -1;
constexpr int kPatternA = 1000, kPatternB = 3000, kPatternC = 5000;

// One stereo frame of the device format: 4 bytes, two little-endian 16-bit samples.
struct Frame {
  int16_t left, right;
};

// fromByte must lie on a frame boundary, which is why callers round the output size down with size
// / 4 * 4. A trailing partial frame of fewer than 4 bytes, still being written, is skipped by the
// i + 4 <= size test.
std::vector<Frame> Frames(const std::string& bytes, std::size_t fromByte = 0) {
  std::vector<Frame> frames;
  for (std::size_t i = fromByte; i + 4 <= bytes.size(); i += 4) {
    const auto at = [&](std::size_t j) {
      return static_cast<int16_t>(static_cast<uint8_t>(bytes[j]) | (static_cast<uint8_t>(bytes[j + 1]) << 8));
    };
    frames.push_back({at(i), at(i + 2)});
  }
  return frames;
}

// A pattern frame also needs right == -left, so a resampled or mixed frame whose channels differ
// counts as kOther even if its left value falls in a pattern's range.
int Classify(const Frame& f) {
  if (f.left == 0 && f.right == 0) return kSilence;
  for (const int base : {kPatternA, kPatternB, kPatternC}) {
    if (f.left >= base && f.left < base + kPatternSpan && f.right == -f.left) return base;
  }
  return kOther;
}

// A maximal stretch of consecutive frames of one kind.
struct Run {
  int kind;
  std::size_t frames;
};

// The output as runs of silence, patterns and anything else.
std::vector<Run> Runs(const std::vector<Frame>& frames) {
  // Adjacent frames of equal kind merge: silence, A, A, silence gives {0,1}, {1000,2}, {0,1}.
  std::vector<Run> runs;
  for (const auto& f : frames) {
    const int kind = Classify(f);
    if (!runs.empty() && runs.back().kind == kind) {
      ++runs.back().frames;
    } else {
      runs.push_back({kind, 1});
    }
  }
  return runs;
}

// The kinds that sound, in order, silence left out.
std::vector<int> Sounding(const std::vector<Run>& runs) {
  // Runs of the same kind split by silence still give two entries (A, silence, A yields {A, A}),
  // so expecting {kPatternA} means the sound played in one unbroken stretch.
  std::vector<int> kinds;
  for (const auto& r : runs) {
    if (r.kind != kSilence) kinds.push_back(r.kind);
  }
  return kinds;
}

// Totals all runs of the kind, wherever they lie.
std::size_t FramesOf(const std::vector<Run>& runs, int kind) {
  std::size_t n = 0;
  for (const auto& r : runs) {
    if (r.kind == kind) n += r.frames;
  }
  return n;
}

// Record layout for the record-file test: one 4-byte Long field, matching recordBytes = 4.
struct Held {
  int32_t n = 0;
};

// Each test gets its own TempDir and its own disk-driver output file, so output from one test
// can't show up in another.
class Sound : public testing::Test {
 protected:
  // The SDL variables are set here, before any call in the test reaches the sound module.
  void SetUp() override {
    out_ = dir_.file("out.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
  }
  // The hook is cleared first, so no later test calls a lambda that still refers to this test's
  // locals (promises, mutexes, vectors).
  void TearDown() override {
    syslib::SetSoundLoadHook(nullptr);
    syslib::ShutdownSound();
  }

  // Writes a WAV in the device format holding the pattern; gives its path.
  std::string PatternWav(const std::string& name, int base, int frames) {
    // The WAV already matches the device rate, channel count and sample size, so the output should
    // hold the exact bytes of PatternData.
    const std::string path = dir_.file(name);
    WriteFile(path, MakeWav(PatternData(base, frames), syslib::kSoundRate, 2, 16));
    return path;
  }

  // Reads the whole file each time. The disk driver keeps appending, so a later call may return
  // more.
  std::string Output() const { return ReadFile(out_); }

  // Polls the output (written in real time) until pred holds or 10 s pass.
  template <typename Pred>
  bool WaitForOutput(Pred pred) {
    // The predicate is tested before the deadline, so output that is already there returns true
    // without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (pred(Output())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  // The final output, after the device is closed.
  std::string FinalOutput() {
    // Closing the device means no more bytes are appended, so the result is stable for exact
    // counts.
    syslib::ShutdownSound();
    return Output();
  }

  TempDir dir_;
  std::string out_;
};

TEST_F(Sound, TheFileSamplesAppearInTheOutput) {
  // 11025 frames at 44100 Hz. Finding data verbatim shows the samples passed unaltered. A single
  // sounding kind with exactly 11025 pattern frames shows nothing was dropped, repeated or
  // interrupted.
  const int frames = 11025;  // 0.25 s
  const std::string a = PatternWav("a.wav", kPatternA, frames);
  const std::string data = PatternData(kPatternA, frames);
  syslib::PlayWaveAsync(a);
  ASSERT_TRUE(WaitForOutput([&](const std::string& o) { return o.find(data) != std::string::npos; }));
  const std::string output = FinalOutput();
  EXPECT_NE(output.find(data), std::string::npos);
  const auto runs = Runs(Frames(output));
  EXPECT_EQ(Sounding(runs), std::vector<int>{kPatternA});
  EXPECT_EQ(FramesOf(runs, kPatternA), static_cast<std::size_t>(frames));
}

TEST_F(Sound, ANewCallReplacesTheSoundPlaying) {
  // 3 s is 132300 frames, long enough to still be playing when b is started. b's 8820 frames are
  // 0.2 s.
  const int longFrames = 3 * syslib::kSoundRate;
  const int shortFrames = 8820;
  const std::string a = PatternWav("a.wav", kPatternA, longFrames);
  const std::string b = PatternWav("b.wav", kPatternB, shortFrames);
  const std::string bData = PatternData(kPatternB, shortFrames);

  syslib::PlayWaveAsync(a);
  // b is started only once some of a has been heard, so a shows up first in the output.
  ASSERT_TRUE(WaitForOutput([](const std::string& o) { return FramesOf(Runs(Frames(o)), kPatternA) > 0; }));
  syslib::PlayWaveAsync(b);
  ASSERT_TRUE(WaitForOutput([&](const std::string& o) { return o.find(bData) != std::string::npos; }));

  const auto runs = Runs(Frames(FinalOutput()));
  // A then B with no silence between them in the sounding order. A fewer than its full length
  // shows it was cut off, and B complete shows the new call played to the end.
  EXPECT_EQ(Sounding(runs), (std::vector<int>{kPatternA, kPatternB}));
  EXPECT_LT(FramesOf(runs, kPatternA), static_cast<std::size_t>(longFrames));
  EXPECT_EQ(FramesOf(runs, kPatternB), static_cast<std::size_t>(shortFrames));
}

TEST_F(Sound, TheNewestRequestWinsOverALoadInProgress) {
  const std::string a = PatternWav("a.wav", kPatternA, 4410);
  const std::string b = PatternWav("b.wav", kPatternB, 4410);
  const std::string c = PatternWav("c.wav", kPatternC, 4410);
  // entered tells the test the hook is inside the first load; release lets that load go on.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex m;
  std::vector<std::string> loads;
  syslib::SetSoundLoadHook([&, released](const std::string& file) {
    bool first;
    {
      const std::lock_guard lock(m);
      loads.push_back(file);
      // Only the first load, which is a's, blocks; later loads just record their file name.
      first = loads.size() == 1;
    }
    if (first) {
      entered.set_value();
      released.wait();
    }
  });

  syslib::PlayWaveAsync(a);
  // Once this is ready, the module's thread is held inside a's load.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // The module's thread is busy with a: these calls return at once.
  syslib::PlayWaveAsync(b);
  syslib::PlayWaveAsync(c);
  // With a zero wait, false shows the module is still busy with a.
  EXPECT_FALSE(syslib::WaitSoundIdle(0ms));
  release.set_value();
  ASSERT_TRUE(syslib::WaitSoundIdle(10s));

  const std::string cData = PatternData(kPatternC, 4410);
  ASSERT_TRUE(WaitForOutput([&](const std::string& o) { return o.find(cData) != std::string::npos; }));
  EXPECT_EQ(Sounding(Runs(Frames(FinalOutput()))), std::vector<int>{kPatternC});
  const std::lock_guard lock(m);
  // Only a and c reached the loader. c replaced b while the thread was blocked, so b was never
  // loaded, and only c's pattern is heard.
  EXPECT_EQ(loads, (std::vector<std::string>{a, c}));  // b was overtaken before its load
}

TEST_F(Sound, ARelativeNameIsTakenFromTheCurrentFolderAtTheCall) {
  // 441 frames are 10 ms of sound.
  PatternWav("rel.wav", kPatternA, 441);
  std::promise<std::string> seen;
  syslib::SetSoundLoadHook([&](const std::string& file) { seen.set_value(file); });
  const auto previous = std::filesystem::current_path();
  // The working folder is changed only around the call and restored right after. The hook later
  // receives the absolute path, which shows the name was resolved at call time, not when the
  // thread loaded it.
  std::filesystem::current_path(dir_.path());
  syslib::PlayWaveAsync("rel.wav");
  std::filesystem::current_path(previous);
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), dir_.file("rel.wav"));
  const std::string data = PatternData(kPatternA, 441);
  EXPECT_TRUE(WaitForOutput([&](const std::string& o) { return o.find(data) != std::string::npos; }));
}

TEST_F(Sound, AnUnplayableFileStopsTheSoundAndPlaysNothing) {
  const int longFrames = 3 * syslib::kSoundRate;
  // The cases are a missing file, text, a WAV header with format code 0x0055, a directory, a FIFO,
  // an empty name, a name of spaces, and an over-long name.
  const std::string a = PatternWav("a.wav", kPatternA, longFrames);

  WriteFile(dir_.file("text.wav"), "This is not a sound.\n");
  WriteFile(dir_.file("mp3.wav"), MakeWav(std::string(4000, '\x55'), 44100, 2, 16, 0x0055));
  std::filesystem::create_directory(dir_.file("folder.wav"));
  ASSERT_EQ(::mkfifo(dir_.file("pipe.wav").c_str(), 0600), 0);
  // A name of 248 characters whose first 247 name a playable file.
  const std::string prefix = dir_.path() + "/";
  // This assumes the temp folder path is shorter than 247 characters. The copy makes a valid file
  // at 247 characters, so only the length of the 248-character name can make it fail.
  const std::string cut = prefix + std::string(247 - prefix.size(), 'p');
  std::filesystem::copy_file(a, cut);
  const std::string tooLong = cut + "x";

  const std::string names[] = {dir_.file("missing.wav"), dir_.file("text.wav"), dir_.file("mp3.wav"),
                               dir_.file("folder.wav"),  dir_.file("pipe.wav"), "",
                               "   ",                    tooLong};
  for (const auto& name : names) {
    // Each round examines only output written after this point, aligned to a frame.
    const std::size_t from = Output().size() / 4 * 4;
    syslib::PlayWaveAsync(a);
    ASSERT_TRUE(WaitForOutput([&](const std::string& o) {
      // a must be audible before the bad name is sent, so the bad call has something to stop.
      return FramesOf(Runs(Frames(o, from)), kPatternA) > 0;
    })) << name;
    syslib::PlayWaveAsync(name);
    // WaitSoundIdle means the bad name has been handled. The silence check below then shows
    // playback stopped rather than a continuing.
    ASSERT_TRUE(syslib::WaitSoundIdle(10s)) << name;
    // Stopped: a tenth of a second of silence follows a part of a.
    ASSERT_TRUE(WaitForOutput([&](const std::string& o) {
      const auto runs = Runs(Frames(o, from));
      // The last run is at least 4410 frames (0.1 s) of silence, and the run just before it is a,
      // so nothing else sounded in between.
      return runs.size() >= 2 && runs.back().kind == kSilence && runs.back().frames >= 4410 &&
             runs[runs.size() - 2].kind == kPatternA;
    })) << name;
    const auto runs = Runs(Frames(Output(), from));
    EXPECT_EQ(Sounding(runs), std::vector<int>{kPatternA}) << name;
    EXPECT_LT(FramesOf(runs, kPatternA), static_cast<std::size_t>(longFrames)) << name;
  }
  // The module still plays after all that.
  const std::size_t from = Output().size() / 4 * 4;
  // Plays a short new file after all the failures; searching from the aligned offset finds it only
  // in the new output.
  const std::string b = PatternWav("b.wav", kPatternB, 441);
  syslib::PlayWaveAsync(b);
  const std::string bData = PatternData(kPatternB, 441);
  EXPECT_TRUE(WaitForOutput([&](const std::string& o) { return o.find(bData, from) != std::string::npos; }));
}

// Each call that cannot be played is told with its number, its file and
// the reason, once the module has handled it: what the name, the type, the
// size and the header show, what the decoding shows, and a missing audio
// system. A playable file tells nothing. A call overtaken before its load is
// checked all the same.
TEST_F(Sound, EachFileThatCannotBePlayedIsToldWithItsReason) {
  using syslib::SoundFault;
  // Cases are an empty file, plain text, a WAV cut to its first 30 bytes, a WAV with format code
  // 0x0055, and a directory.
  WriteFile(dir_.file("empty.wav"), "");
  WriteFile(dir_.file("text.wav"), "This is not a sound.\n");
  WriteFile(dir_.file("cut.wav"), MakeWav(std::string(4000, '\x11'), 44100, 2, 16).substr(0, 30));
  WriteFile(dir_.file("mp3.wav"), MakeWav(std::string(4000, '\x55'), 44100, 2, 16, 0x0055));
  std::filesystem::create_directory(dir_.file("folder.wav"));
  const std::string good = PatternWav("good.wav", kPatternA, 441);
  struct Case {
    std::string name, told;  // told: the name the fault gives
    SoundFault fault;
  };
  // A name of spaces is reported with an empty file name. A path through a regular file
  // (good.wav/x) counts as missing, while a directory counts as not a wave.
  const Case cases[] = {
      {dir_.file("missing.wav"), dir_.file("missing.wav"), SoundFault::NoSuchFile},
      {dir_.file("good.wav/x"), dir_.file("good.wav/x"), SoundFault::NoSuchFile},
      {"   ", "", SoundFault::NoSuchFile},
      {dir_.file("empty.wav"), dir_.file("empty.wav"), SoundFault::EmptyFile},
      {dir_.file("text.wav"), dir_.file("text.wav"), SoundFault::NotWave},
      {dir_.file("folder.wav"), dir_.file("folder.wav"), SoundFault::NotWave},
      {dir_.file("cut.wav"), dir_.file("cut.wav"), SoundFault::NotWave},
      {dir_.file("mp3.wav"), dir_.file("mp3.wav"), SoundFault::NotWave},
      {good, good, SoundFault::None},
  };
  (void)syslib::TakeSoundFaults();  // what earlier cases left
  for (const Case& c : cases) {
    // PlayWaveAsync returns a nonzero number for each call, and the fault carries that number.
    const uint64_t number = syslib::PlayWaveAsync(c.name);
    EXPECT_NE(number, 0u) << c.name;
    ASSERT_TRUE(syslib::WaitSoundIdle(10s)) << c.name;
    const auto told = syslib::TakeSoundFaults();
    if (c.fault == SoundFault::None) {
      EXPECT_TRUE(told.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0].number, number);
    EXPECT_EQ(told[0].file, c.told);
    EXPECT_EQ(std::string(syslib::SoundFaultText(told[0].fault)), syslib::SoundFaultText(c.fault)) << c.name;
  }

  // Calls overtaken while the module's thread loads another: checked, in
  // order, before the newest one plays.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // exchange makes only the first load block; the second good load passes straight through.
  std::atomic<bool> first{true};
  syslib::SetSoundLoadHook([&, released](const std::string&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  syslib::PlayWaveAsync(good);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // Sent while the thread is held. Both are overtaken by the later good call, yet they are still
  // checked and reported in call order.
  const uint64_t missing = syslib::PlayWaveAsync(dir_.file("missing.wav"));
  const uint64_t empty = syslib::PlayWaveAsync(dir_.file("empty.wav"));
  syslib::PlayWaveAsync(good);
  release.set_value();
  ASSERT_TRUE(syslib::WaitSoundIdle(10s));
  syslib::SetSoundLoadHook(nullptr);
  // The blocked first good load and the final good call report nothing, so exactly the two bad
  // calls remain.
  const auto overtaken = syslib::TakeSoundFaults();
  ASSERT_EQ(overtaken.size(), 2u);
  EXPECT_EQ(overtaken[0].number, missing);
  EXPECT_EQ(overtaken[0].fault, SoundFault::NoSuchFile);
  EXPECT_EQ(overtaken[1].number, empty);
  EXPECT_EQ(overtaken[1].fault, SoundFault::EmptyFile);

  // No audio system to open: every call is told so.
  syslib::ShutdownSound();
  ::setenv("SDL_AUDIODRIVER", "velorn-no-such-driver", 1);
  // With an unknown driver the device can't be opened. The call still gets a number, and its fault
  // carries the fixed text checked below.
  const uint64_t number = syslib::PlayWaveAsync(good);
  ASSERT_TRUE(syslib::WaitSoundIdle(10s));
  const auto told = syslib::TakeSoundFaults();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].number, number);
  EXPECT_EQ(std::string(syslib::SoundFaultText(told[0].fault)), "cannot open the sound device");
  // Closing again and restoring the disk driver keeps TearDown and later tests on the disk device.
  syslib::ShutdownSound();
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
}

// A task or the operator may name a record file as the sound: it is not
// opened, so the program's locks on it stay and another reader leaves its
// log in place.
TEST_F(Sound, ARecordFileHeldOpenIsNotOpenedAsASound) {
  // Creates and opens a record file. The -wal file must exist after Open, and its inode is kept to
  // detect it being deleted and recreated.
  const std::string db = dir_.file("Tasks.tps");
  platform::rec::FileDecl decl;
  decl.label = "T";
  decl.fileName = db;
  decl.recordBytes = 4;
  decl.fields = {platform::rec::Field("T:N", platform::rec::FieldType::Long, 0, &Held::n)};
  platform::rec::File<Held> file(decl);
  ASSERT_EQ(file.Create(), 0);
  ASSERT_EQ(file.Open(), 0);
  struct stat wal {};
  ASSERT_EQ(::stat((db + "-wal").c_str(), &wal), 0);
  // The database and both companion files are each named as a sound. After each call the sqlite
  // tool must read the database, and the -wal must still be the same file.
  for (const std::string& name : {db, db + "-wal", db + "-shm"}) {
    syslib::PlayWaveAsync(name);
    ASSERT_TRUE(syslib::WaitSoundIdle(10s)) << name;
    ASSERT_TRUE(testsupport::ReadWithSqliteTool(db)) << name;
    struct stat after {};
    EXPECT_EQ(::stat((db + "-wal").c_str(), &after), 0) << name;
    EXPECT_EQ(after.st_ino, wal.st_ino) << name;
  }
}

TEST_F(Sound, AMissingFileAloneLeavesOnlySilence) {
  // A missing file alone still lets the output file fill with frames.
  syslib::PlayWaveAsync(dir_.file("missing.wav"));
  ASSERT_TRUE(syslib::WaitSoundIdle(10s));
  // 4 * 8820 bytes are 8820 frames, 0.2 s of output.
  ASSERT_TRUE(WaitForOutput([](const std::string& o) { return o.size() >= 4 * 8820; }));
  const auto runs = Runs(Frames(FinalOutput()));
  ASSERT_FALSE(runs.empty());
  EXPECT_TRUE(Sounding(runs).empty());
}

// Each case lasts 0.2 s and must come out as 8820 frames at 44100 Hz. The 8-bit sample 192 is
// unsigned with 128 as zero, so it is +64, and scaled to 16 bits it is 64 << 8 = 16384.
TEST_F(Sound, OtherFormatsAreConvertedToTheDeviceFormat) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels, bits;
    std::string data;
    std::size_t frames;  // in the output
    int16_t value;       // in the output, both channels
  } cases[] = {
      {"mono22k.wav", 22050, 1, 16, Samples16(std::vector<int16_t>(4410, 1000)), 8820, 1000},
      {"stereo48k.wav", 48000, 2, 16, Samples16(std::vector<int16_t>(2 * 9600, -2000)), 8820, -2000},
      {"mono8bit.wav", 44100, 1, 8, std::string(8820, static_cast<char>(128 + 64)), 8820, 64 << 8},
  };
  for (const auto& c : cases) {
    // Each case starts from the frame-aligned end of the output so far, after the previous case's
    // silence.
    const std::size_t from = Output().size() / 4 * 4;
    WriteFile(dir_.file(c.name), MakeWav(c.data, c.rate, c.channels, c.bits));
    syslib::PlayWaveAsync(dir_.file(c.name));
    // Played out: at least its length of sound, then silence.
    ASSERT_TRUE(WaitForOutput([&](const std::string& o) {
      const auto runs = Runs(Frames(o, from));
      std::size_t sounding = 0;
      for (const auto& r : runs) sounding += r.kind != kSilence ? r.frames : 0;
      // All non-silent frames count, kOther included, since resampled edges need not match any
      // pattern. 98% of 8820 is 8643 frames.
      return sounding >= c.frames * 98 / 100 && runs.back().kind == kSilence && runs.back().frames >= 4410;
    })) << c.name;
    const auto frames = Frames(Output(), from);
    std::vector<Frame> sounding;
    for (const auto& f : frames) {
      if (f.left != 0 || f.right != 0) sounding.push_back(f);
    }
    EXPECT_GE(sounding.size(), c.frames * 98 / 100) << c.name;
    EXPECT_LE(sounding.size(), c.frames * 102 / 100) << c.name;
    // Away from the edges the level is the source's.
    const std::size_t lo = sounding.size() / 10, hi = sounding.size() * 9 / 10;
    for (std::size_t i = lo; i < hi; ++i) {
      ASSERT_EQ(sounding[i].left, sounding[i].right) << c.name << " frame " << i;
      // The tolerance is 2% of the level: 20 for 1000, 40 for -2000, 327 for 16384. Mono sources
      // must come out with equal channels.
      ASSERT_NEAR(sounding[i].left, c.value, std::abs(c.value) / 50) << c.name << " frame " << i;
    }
  }
}

// Attribute mapping as checked: a regular file gives Archive; a leading dot adds Hidden; mode 0444
// adds ReadOnly; a directory (with or without a trailing slash) gives Directory alone; a FIFO or
// device gives System; a link follows its target; and a broken link, a missing file or a bad path
// gives 0.
TEST(FileExistsByAttributesTest, Cases) {
  using namespace syslib;
  TempDir dir;
  WriteFile(dir.file("file.wav"), "x");
  WriteFile(dir.file(".hidden"), "x");
  WriteFile(dir.file("readonly"), "x");
  ::chmod(dir.file("readonly").c_str(), 0444);
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("file.wav"), dir.file("link"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("broken"));
  const std::string prefix = dir.path() + "/";
  // Builds a name of exactly kMaxSoundFileChars characters, which assumes the temp folder path is
  // shorter than that. With one more character the name gives 0, though its prefix exists.
  const std::string exact = prefix + std::string(kMaxSoundFileChars - prefix.size(), 'e');
  WriteFile(exact, "x");

  const struct {
    std::string name;
    uint8_t attrs;
  } cases[] = {
      {"", 0},
      {"    ", 0},
      {dir.file("missing"), 0},
      {dir.file("file.wav"), kAttrArchive},
      {dir.file(".hidden"), kAttrArchive | kAttrHidden},
      {dir.file("readonly"), kAttrArchive | kAttrReadOnly},
      {dir.file("folder"), kAttrDirectory},
      {dir.file("folder") + "/", kAttrDirectory},
      {dir.path(), kAttrDirectory},
      {dir.file("pipe"), kAttrSystem},
      {"/dev/null", kAttrSystem},
      {dir.file("link"), kAttrArchive},
      {dir.file("broken"), 0},
      {dir.file("file.wav/x"), 0},
      {exact, kAttrArchive},
      {exact + "x", 0},  // over the limit, though its first 247 characters name a file
      {dir.file("file.wav") + std::string(1, '\0') + "x", 0},
  };
  // The embedded NUL case is one std::string, so it checks that a name with a NUL in it is not cut
  // short at the NUL and taken for the existing file.wav.
  for (const auto& c : cases) EXPECT_EQ(FileExistsByAttributes(c.name), c.attrs) << c.name;
}

}  // namespace
