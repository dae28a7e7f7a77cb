#include "syslib/sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "platform/recordfile.h"
#include "platform/text.h"

namespace syslib {
namespace {

constexpr SDL_AudioFormat kDeviceFormat = AUDIO_S16LSB;
constexpr std::size_t kDeviceFrameBytes = 2 * kSoundChannels;
constexpr off_t kMaxFileBytes = off_t{256} << 20;
constexpr std::size_t kMaxPcmBytes = std::size_t{1} << 30;
constexpr int kChunkFrames = 16384;
constexpr int kTailFrames = 4096;
constexpr std::size_t kKeptFaults = 64;

using Pcm = std::vector<uint8_t>;

// A name the module can look at: not blank, not too long, no NUL.
bool UsableName(std::string_view name) {
  return !platform::text::TrimRight(name).empty() && name.find('\0') == std::string_view::npos &&
         platform::text::CharCount(name) <= kMaxSoundFileChars;
}

SoundFault OpenFault(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP ? SoundFault::NoSuchFile
                                                                                         : SoundFault::CannotRead;
}

// Opens a file without blocking (a pipe or device never holds the caller
// up); -1 with fault set when it is no file to read. A record file this
// process has open is no sound: closing it here would drop the process's
// locks on it.
int OpenSoundFile(const std::string& name, struct stat& st, SoundFault& fault) {
  if (name.empty()) {
    fault = SoundFault::NoSuchFile;
    return -1;
  }
  if (platform::rec::HeldOpenHere(name)) {
    fault = SoundFault::NotWave;
    return -1;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fault = OpenFault(errno);
    return -1;
  }
  fault = ::fstat(fd, &st) != 0 ? SoundFault::CannotRead
          : !S_ISREG(st.st_mode) ? SoundFault::NotWave
          : st.st_size == 0      ? SoundFault::EmptyFile
          : st.st_size > kMaxFileBytes ? SoundFault::TooLarge
                                       : SoundFault::None;
  if (fault == SoundFault::None) return fd;
  ::close(fd);
  return -1;
}

// Reads up to n bytes from the file's position; false on an error.
bool ReadFully(int fd, uint8_t* to, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// What the name, the file's type and size and its RIFF WAVE header show
// (one open, 12 bytes read): the check of a call overtaken before its load.
SoundFault CheckSoundFile(const std::string& name) {
  struct stat st {};
  SoundFault fault = SoundFault::None;
  const int fd = OpenSoundFile(name, st, fault);
  if (fd < 0) return fault;
  uint8_t head[12];
  std::size_t got = 0;
  if (!ReadFully(fd, head, sizeof head, got)) fault = SoundFault::CannotRead;
  else if (got < sizeof head || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
           std::memcmp(head + 8, "WAVE", 4) != 0)
    fault = SoundFault::NotWave;
  ::close(fd);
  return fault;
}

// The whole of a regular file; nullopt with fault set when it cannot be had.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& name, SoundFault& fault) {
  struct stat st {};
  const int fd = OpenSoundFile(name, st, fault);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  const bool read = ReadFully(fd, bytes.data(), bytes.size(), got);
  ::close(fd);
  if (!read) {
    fault = SoundFault::CannotRead;
    return std::nullopt;
  }
  bytes.resize(got);  // a file that shrank meanwhile
  return bytes;
}

// Moves what the stream has ready to the end of out; false past the limit.
bool Drain(SDL_AudioStream* stream, Pcm& out) {
  const int available = SDL_AudioStreamAvailable(stream);
  if (available <= 0) return true;
  const auto n = static_cast<std::size_t>(available);
  if (out.size() + n > kMaxPcmBytes) return false;
  const std::size_t at = out.size();
  out.resize(at + n);
  const int got = SDL_AudioStreamGet(stream, out.data() + at, available);
  if (got < 0) return false;
  out.resize(at + static_cast<std::size_t>(got));
  return true;
}

// The WAV file converted to the device format; nullopt when it cannot be
// played (fault set) or a newer request overtook it (superseded() turned
// true; fault None).
template <typename Superseded>
std::optional<Pcm> LoadWave(const std::string& name, Superseded superseded, SoundFault& fault) {
  auto file = ReadRegularFile(name, fault);
  if (!file) return std::nullopt;
  if (file->empty()) {
    fault = SoundFault::EmptyFile;
    return std::nullopt;
  }
  fault = SoundFault::TooLarge;
  if (file->size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;

  fault = SoundFault::NotWave;
  SDL_RWops* rw = SDL_RWFromConstMem(file->data(), static_cast<int>(file->size()));
  if (rw == nullptr) return std::nullopt;
  SDL_AudioSpec spec{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(rw, 1, &spec, &samples, &length) == nullptr) return std::nullopt;
  file.reset();
  struct FreeWav {
    Uint8* p;
    ~FreeWav() { SDL_FreeWAV(p); }
  } freeWav{samples};

  const std::size_t frameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8u * spec.channels;
  if (frameBytes == 0 || spec.freq <= 0) return std::nullopt;
  const std::size_t frames = length / frameBytes;

  if (spec.format == kDeviceFormat && spec.channels == kSoundChannels && spec.freq == kSoundRate) {
    fault = SoundFault::None;
    return Pcm(samples, samples + frames * frameBytes);
  }

  // The converted size, estimated before any work is done.
  const double estimate = static_cast<double>(frames) * kSoundRate / spec.freq * kDeviceFrameBytes;
  fault = SoundFault::TooLarge;
  if (estimate > static_cast<double>(kMaxPcmBytes)) return std::nullopt;

  SDL_AudioStream* stream =
      SDL_NewAudioStream(spec.format, spec.channels, spec.freq, kDeviceFormat, kSoundChannels, kSoundRate);
  if (stream == nullptr) return std::nullopt;
  struct FreeStream {
    SDL_AudioStream* s;
    ~FreeStream() { SDL_FreeAudioStream(s); }
  } freeStream{stream};

  Pcm out;
  out.reserve(static_cast<std::size_t>(estimate) + 4096);
  // Past here a failure is the converted size's limit (or memory).
  const std::size_t chunkBytes = frameBytes * kChunkFrames;
  for (std::size_t done = 0; done < frames * frameBytes;) {
    const std::size_t n = std::min(chunkBytes, frames * frameBytes - done);
    if (SDL_AudioStreamPut(stream, samples + done, static_cast<int>(n)) < 0) return std::nullopt;
    done += n;
    if (!Drain(stream, out)) return std::nullopt;
    if (superseded()) {
      fault = SoundFault::None;
      return std::nullopt;
    }
  }
  // A flush leaves the resampler's tail in the stream: silence after the
  // sound pushes it out, and the output is cut to the sound's own length.
  const std::vector<uint8_t> silence(frameBytes * kTailFrames, spec.format == AUDIO_U8 ? 0x80 : 0);
  fault = SoundFault::TooLarge;
  if (SDL_AudioStreamPut(stream, silence.data(), static_cast<int>(silence.size())) < 0 ||
      SDL_AudioStreamFlush(stream) < 0 || !Drain(stream, out)) {
    return std::nullopt;
  }
  const auto wanted = static_cast<std::size_t>(std::llround(estimate / kDeviceFrameBytes)) * kDeviceFrameBytes;
  out.resize(std::min(out.size() / kDeviceFrameBytes * kDeviceFrameBytes, wanted));
  fault = SoundFault::None;
  return out;
}

class Player {
 public:
  ~Player() { Shutdown(); }

  // The call's number; 0 while shutting down.
  uint64_t Play(std::string name) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    // Overtaken before its load: only checked.
    if (hasPending_ && overtaken_.size() < kKeptFaults) overtaken_.push_back({requested_.load(), std::move(pending_), {}});
    pending_ = std::move(name);
    hasPending_ = true;
    const uint64_t number = requested_.fetch_add(1) + 1;
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    wake_.notify_one();
    return number;
  }

  std::vector<SoundFaultReport> TakeFaults() {
    const std::lock_guard lock(mutex_);
    std::vector<SoundFaultReport> taken(faults_.begin(), faults_.end());
    faults_.clear();
    return taken;
  }

  void Shutdown() {
    std::thread worker;
    {
      const std::lock_guard lock(mutex_);
      if (!worker_.joinable()) return;
      stopping_ = true;
      worker = std::move(worker_);
      wake_.notify_one();
    }
    worker.join();
    const std::lock_guard lock(mutex_);
    stopping_ = false;
    hasPending_ = false;
    pending_.clear();
    overtaken_.clear();
    handled_ = requested_.load();
    idle_.notify_all();
  }

  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return handled_ == requested_.load(); });
  }

  void SetHook(std::function<void(const std::string&)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  // The module's thread: every SDL call is made here.
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || hasPending_; });
      if (stopping_) break;
      const std::string name = std::move(pending_);
      pending_.clear();
      hasPending_ = false;
      std::vector<SoundFaultReport> overtaken = std::move(overtaken_);
      overtaken_.clear();
      const uint64_t generation = requested_.load();
      const auto hook = hook_;
      lock.unlock();

      if (hook) hook(name);
      const bool ready = OpenDevice();
      SoundFault fault = ready ? SoundFault::None : SoundFault::NoDevice;
      std::optional<Pcm> pcm;
      if (ready) {
        pcm = LoadWave(name, [&] { return requested_.load() != generation || stopping_.load(); }, fault);
      }
      // A newer request has come meanwhile: this one is dropped.
      if (ready && requested_.load() == generation) Replace(pcm);
      // The calls it overtook are checked only for the report, once the
      // newest sound plays: a file on a slow mount must not hold it up.
      for (SoundFaultReport& o : overtaken) o.fault = CheckSoundFile(o.file);

      lock.lock();
      overtaken.push_back({generation, name, fault});
      for (SoundFaultReport& f : overtaken) {
        if (f.fault == SoundFault::None) continue;
        if (faults_.size() == kKeptFaults) faults_.pop_front();
        faults_.push_back(std::move(f));
      }
      if (requested_.load() == generation) {
        handled_ = generation;
        idle_.notify_all();
      }
    }
    lock.unlock();
    CloseDevice();
    SDL_TLSCleanup();  // SDL's per-thread data (its error text) of this thread
  }

  bool OpenDevice() {
    if (device_ != 0) return true;
    if (!sdlReady_) {
      SDL_SetMainReady();
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
      sdlReady_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = kSoundRate;
    want.format = kDeviceFormat;
    want.channels = kSoundChannels;
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Replace(const std::optional<Pcm>& pcm) {
    SDL_ClearQueuedAudio(device_);
    if (pcm && !pcm->empty()) SDL_QueueAudio(device_, pcm->data(), static_cast<Uint32>(pcm->size()));
  }

  void CloseDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (sdlReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlReady_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread worker_;
  std::atomic<bool> stopping_{false};
  bool hasPending_ = false;
  std::string pending_;
  std::vector<SoundFaultReport> overtaken_;  // calls replaced before their load
  std::deque<SoundFaultReport> faults_;
  std::atomic<uint64_t> requested_{0};
  uint64_t handled_ = 0;
  std::function<void(const std::string&)> hook_;
  // Owned by the module's thread.
  SDL_AudioDeviceID device_ = 0;
  bool sdlReady_ = false;
};

Player& ThePlayer() {
  static Player player;
  return player;
}

std::string AbsoluteName(std::string_view file) {
  if (!UsableName(file)) return "";
  std::string name(file);
  if (name[0] == '/') return name;
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return name;
  cwd.resize(cwd.find('\0'));
  return cwd + "/" + name;
}

}  // namespace

const char* SoundFaultText(SoundFault fault) {
  switch (fault) {
    case SoundFault::None: return "";
    case SoundFault::NoSuchFile: return "no such file";
    case SoundFault::EmptyFile: return "empty file";
    case SoundFault::NotWave: return "not a WAV file";
    case SoundFault::CannotRead: return "cannot read the file";
    case SoundFault::TooLarge: return "file too large";
    case SoundFault::NoDevice: return "cannot open the sound device";
  }
  return "";
}

uint64_t PlayWaveAsync(std::string_view file) { return ThePlayer().Play(AbsoluteName(file)); }

std::vector<SoundFaultReport> TakeSoundFaults() { return ThePlayer().TakeFaults(); }

void ShutdownSound() { ThePlayer().Shutdown(); }

bool WaitSoundIdle(std::chrono::milliseconds timeout) { return ThePlayer().WaitIdle(timeout); }

void SetSoundLoadHook(std::function<void(const std::string& file)> hook) { ThePlayer().SetHook(std::move(hook)); }

uint8_t FileExistsByAttributes(std::string_view file) {
  if (!UsableName(file)) return 0;
  const std::string name(file);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  uint8_t attrs = S_ISDIR(st.st_mode) ? kAttrDirectory : S_ISREG(st.st_mode) ? kAttrArchive : kAttrSystem;
  if ((st.st_mode & 0222) == 0) attrs |= kAttrReadOnly;
  const std::string_view base = std::string_view(name).substr(name.find_last_of('/') + 1);
  if (base.size() > 1 && base[0] == '.' && base != "..") attrs |= kAttrHidden;
  return attrs;
}

}  // namespace syslib
