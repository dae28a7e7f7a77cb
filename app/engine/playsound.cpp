#include "app/engine/playsound.h"

#include <deque>
#include <mutex>

#include "app/engine/logtext.h"
#include "platform/text.h"
#include "syslib/sound.h"

namespace app::engine {

namespace {

// The calls whose faults may still come late: their file and task.
struct Played {
  uint64_t number;
  std::string file, task;
};
constexpr std::size_t kKept = 64;
std::mutex gMutex;
std::deque<Played> gPlayed;

void Say(const std::string& file, const std::string& task, syslib::SoundFault fault, const Report& report) {
  const std::string line =
      "cannot play " + file + (task.empty() ? "" : " for " + task) + ": " + syslib::SoundFaultText(fault);
  WriteLogLine(Stamp() + " " + line);
  if (report) report(line);
}

}  // namespace

std::string TaskLabel(int32_t id, std::string_view name) {
  return "task " + std::to_string(id) + " (" + std::string(platform::text::TrimRight(name)) + ")";
}

void PlaySound(std::string_view file, std::string_view task) {
  const std::string shown(platform::text::TrimRight(file));
  // Recorded under the lock taken before the call, so that a fault taken
  // on another thread at once still finds its file and task.
  const std::lock_guard lock(gMutex);
  const uint64_t number = syslib::PlayWaveAsync(shown);
  if (gPlayed.size() == kKept) gPlayed.pop_front();
  gPlayed.push_back({number, shown, std::string(task)});
}

void SaySoundFaults(const Report& report) {
  for (const syslib::SoundFaultReport& f : syslib::TakeSoundFaults()) {
    std::string file = f.file, task;
    {
      const std::lock_guard lock(gMutex);
      for (const Played& p : gPlayed)
        if (p.number == f.number) {
          file = p.file;
          task = p.task;
        }
    }
    Say(file, task, f.fault, report);
  }
}

}  // namespace app::engine
