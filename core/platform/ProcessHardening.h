#pragma once
// Keeps the secrets a process holds (keys, tokens) out of crash dumps: no core file is written, and
// a core handler behind a pipe is told so and handed no memory of the process. The process stays
// visible to the desktop's own services of the same user (the settings portal opens /proc/<pid>/root
// to tell who is asking, which a process marked not dumpable refuses).
namespace tallimo {

/// The environment switch that leaves core dumps on, for debugging a crash: "1" turns hardening off.
inline constexpr const char* kAllowCoreDumpsVariable = "TALLIMO_ALLOW_CORE_DUMPS";

/// Turns core dumps off for this process (and what it starts) unless the switch is set. Call it
/// first in main, before any secret is read. Returns false when the switch left dumps on.
bool hardenProcess();

}  // namespace tallimo
