/*
 * Finds translations by binary search in a constant array, so there is no map to build at
 * start-up. The search works only if the array is sorted by the same comparison it uses, so one
 * function serves both the compile-time check and the lookup. Returned views point at string
 * literals and stay valid for the life of the process.
 */
#include "core/platform/StringTable.h"

#include <algorithm>
#include <iterator>

namespace tallimo {

namespace {

// Sorted by language, then key (byte order). One line per entry; see StringTable.h.
constexpr StringTableEntry kEntries[] = {
    {"de", "%@ is out of quota", "%@ hat kein Kontingent mehr"},
    {"de", "%@ may run out early", "%@ könnte vorzeitig aufgebraucht sein"},
    {"de", "%lld-hour limit", "%lld-Stunden-Limit"},
    {"de", "%lld-minute limit", "%lld-Minuten-Limit"},
    {"de", "%lld-second limit", "%lld-Sekunden-Limit"},
    {"de", "%lldd %@", "%lld T %@"},
    {"de", "%lldh %lldm", "%lld Std. %lld Min."},
    {"de", "%lldm", "%lld Min."},
    {"de", "All quotas have room", "Alle Kontingente haben Luft"},
    {"de", "Claude", "Claude"},
    {"de", "Codex", "Codex"},
    {"de", "Cursor", "Cursor"},
    {"de", "Fable %@ left", "Fable: %@ übrig"},
    {"de", "Grok", "Grok"},
    {"de", "Just now", "Gerade eben"},
    {"de", "Kimi", "Kimi"},
    {"de", "Left", "Übrig"},
    {"de", "Next Reset", "Nächster Reset"},
    {"de", "Not updated", "Nicht aktualisiert"},
    {"de", "Out of quota", "Kontingent aufgebraucht"},
    {"de", "Runs out at", "Aufgebraucht um"},
    {"de", "Short-term quota", "Kurzzeit-Kontingent"},
    {"de", "Today %@", "Heute %@"},
    {"de", "Unknown", "Unbekannt"},
    {"de", "Updated %@", "Aktualisiert %@"},
    {"de", "Used", "Verbraucht"},
};

// Characters compare by byte value, not by locale: "%lldd %@" comes before "%lldh %lldm" because
// 'd' is less than 'h'.
constexpr bool entryBefore(const StringTableEntry& a, const StringTableEntry& b) {
    return a.language != b.language ? a.language < b.language : a.key < b.key;
}

constexpr bool strictlySorted() {
    // Equal neighbours fail as well, since neither is before the other; that is how doubles are
    // caught.
    for (std::size_t i = 1; i < std::size(kEntries); ++i)
        if (!entryBefore(kEntries[i - 1], kEntries[i])) return false;
    return true;
}

static_assert(strictlySorted(), "string table lines must be sorted by language, then key, without doubles");

}  // namespace

std::span<const StringTableEntry> stringTableEntries() { return kEntries; }

std::optional<std::string_view> stringTableText(std::string_view language, std::string_view key) {
    const StringTableEntry probe{language, key, {}};
    const auto* found = std::lower_bound(std::begin(kEntries), std::end(kEntries), probe, entryBefore);
    // The search yields the first line not before the probe, which may be another key: "Total" in
    // "de" lands on "Unknown". The end test comes first because the end must not be dereferenced.
    if (found == std::end(kEntries) || found->language != language || found->key != key) return std::nullopt;
    return found->text;
}

}  // namespace tallimo
