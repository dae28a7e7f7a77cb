// Sounds the program plays, and what it says when one cannot be played: one
// line "cannot play FILE: REASON" ("cannot play FILE for task N (NAME):
// REASON" when a task plays it) on the program's output (the Report given,
// a service's journal) and, with "/debug", in Debug.log, stamped. REASON is
// the sound module's ("no such file", "not a WAV file", "empty file",
// "cannot open the sound device" ...). No box: a scan never waits for the
// operator. What plays the sound (relays, booking, window) goes on as if
// it played.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/engine/engine_view.h"

namespace app::engine {

// "task N (NAME)", the name without trailing blanks.
[[nodiscard]] std::string TaskLabel(int32_t id, std::string_view name);

// syslib::PlayWaveAsync(file); a fault it finds at once is said now, one
// found later on the sound module's thread by SayLateSoundFaults. task: ""
// or TaskLabel. Any thread; the lines are written on the calling thread.
void PlaySound(std::string_view file, std::string_view task, const Report& report);

// Says the faults the sound module found after its calls returned (the
// device, a WAV that cannot be decoded), each naming the file and the task
// as PlaySound was given them. Called on every tick of the window hosting
// the engine.
void SayLateSoundFaults(const Report& report);

}  // namespace app::engine
