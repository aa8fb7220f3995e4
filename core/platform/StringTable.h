#pragma once
// Our translations of the user-facing texts, compiled in. The English text is the key (and the
// fallback, so English needs no entries); every other language has one line per key.
//
// Adding a text or a language: add one line { "<language>", "<English key>", "<translation>" } to
// the table in StringTable.cpp at its sorted place (by language code, then by key, byte order; the
// build fails when a line is out of order or doubled). A language is an ICU code: "de" for every
// German locale, or "de_AT" for one region only (looked up before "de"). Keep the placeholders of
// the key ("%@" text, "%lld" integer); to reorder them use positional ones ("%2$@ %1$lld").
//
// Glossary: English keys say what is true on this desktop, in the same words everywhere.
//   credential storage  "the system keyring"   (never "Keychain")
//   sync                "credentials are not synced between computers"; connection details sync
//                       through a folder the user keeps in step (never "iCloud")
//   this machine        "this computer"        (never "this Mac")
//   shortcuts           "Ctrl+N", "Ctrl+R", "Ctrl+,"  (never "⌘")
//   system settings     not mentioned: rows that would only open them are not shown
#include <optional>
#include <span>
#include <string_view>

namespace tallimo {

struct StringTableEntry {
    std::string_view language;
    std::string_view key;
    std::string_view text;
};

/// Every entry of the table, sorted by language, then key.
std::span<const StringTableEntry> stringTableEntries();
/// The translation of `key` for exactly `language` ("de", "de_AT"); nothing when the table has none.
std::optional<std::string_view> stringTableText(std::string_view language, std::string_view key);

}  // namespace tallimo
