#pragma once
// Hosts, public OAuth client identifiers and key prefixes of the outside services, in one place.
// Values nobody here knows stay under the reserved ".invalid" domain. Each service keeps its own
// namespace below; tests never depend on these values (they go through the fake loader).

namespace tallimo::endpoints {

// --- Claude ---

// --- Codex ---

// --- Grok ---

// --- Kimi ---

// --- Cursor ---

// --- Antigravity ---

// --- Muse Code ---

// --- GLM ---

// --- MiniMax ---

// --- Qoder ---

// --- DeepSeek ---

// --- OpenCode Go ---

// --- Command Code ---

// --- Token leaderboard ---

}  // namespace tallimo::endpoints
