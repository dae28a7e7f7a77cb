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

// syslib::PlayWaveAsync(file), remembering the file and the task for what
// SaySoundFaults says of it. task: "" or TaskLabel. Any thread.
void PlaySound(std::string_view file, std::string_view task);

// Says the sounds found unplayable since the last call (their faults are
// found on the sound module's thread, a moment after PlaySound), each with
// the file and the task PlaySound was given. Called on every tick of the
// window hosting the engine, so a scan's or a playback's line comes within
// a tick, the editor's trial playback's when the editor has closed.
void SaySoundFaults(const Report& report);

}  // namespace app::engine
