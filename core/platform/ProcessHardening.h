#pragma once
// Keeps the secrets a process holds (keys, tokens) out of crash dumps and away from other processes
// of the same user: no core file is written, and the process is not dumpable, which also refuses
// ptrace attachment and /proc/<pid>/mem to processes that are not root.
namespace tallimo {

/// The environment switch that leaves core dumps on, for debugging a crash: "1" turns hardening off.
inline constexpr const char* kAllowCoreDumpsVariable = "TALLIMO_ALLOW_CORE_DUMPS";

/// Turns core dumps off for this process (and what it starts) unless the switch is set. Call it
/// first in main, before any secret is read. Returns false when the switch left dumps on.
bool hardenProcess();

}  // namespace tallimo
