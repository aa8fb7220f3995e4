// Stored credential records come back from the keyring (and the connection library from the
// preferences file), where anything may have been written: each decoder must give a record or
// nothing, and a record that decodes must survive its stored form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/antigravity/AntigravityCredentials.h"
#include "core/services/providers/claude/ClaudeCredentials.h"
#include "core/services/providers/codex/CodexCredentials.h"
#include "core/services/providers/commandcode/CommandCodeCredentials.h"
#include "core/services/providers/cursor/CursorCredentials.h"
#include "core/services/providers/deepseek/DeepSeekCredentials.h"
#include "core/services/providers/glm/GLMCredentials.h"
#include "core/services/providers/grok/GrokCredentials.h"
#include "core/services/providers/kimi/KimiCredentials.h"
#include "core/services/providers/minimax/MiniMaxCredentials.h"
#include "core/services/providers/musecode/MuseCodeCredentials.h"
#include "core/services/providers/opencodego/OpenCodeGoCredentials.h"
#include "core/services/providers/qoder/QoderCredentials.h"

namespace {

template <class Record>
void roundTrip(std::string_view bytes) {
    const auto record = Record::decoded(bytes);
    if (!record) return;
    std::string stored;
    try {
        stored = record->encoded();
    } catch (const std::exception&) {
        return;  // a value that cannot be written (a non-finite date) is refused on saving
    }
    const auto again = Record::decoded(stored);
    if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    roundTrip<AntigravityCredentials>(bytes);
    roundTrip<ClaudeCredentials>(bytes);
    roundTrip<CodexCredentials>(bytes);
    roundTrip<CommandCodeCredentials>(bytes);
    roundTrip<CursorCredentials>(bytes);
    roundTrip<DeepSeekCredentials>(bytes);
    roundTrip<GLMCredentials>(bytes);
    roundTrip<GrokCredentials>(bytes);
    roundTrip<KimiCredentials>(bytes);
    roundTrip<MiniMaxCredentials>(bytes);
    roundTrip<MuseCodeCredentials>(bytes);
    roundTrip<OpenCodeGoCredentials>(bytes);
    roundTrip<QoderCredentials>(bytes);
    if (const auto library = AccountConnectionRecord::decodeLibrary(bytes)) {
        const auto stored = AccountConnectionRecord::encodeLibrary(*library);
        if (stored) {
            const auto again = AccountConnectionRecord::decodeLibrary(*stored);
            if (!again || *again != *library) std::abort();
        }
    }
    return 0;
}
