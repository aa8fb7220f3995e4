// Browser requests as the sign-in listener reads them: in pieces, bounded, then parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/platform/Text.h"
#include "core/services/credentials/LoopbackRequestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tallimo::LoopbackRequestReader;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The first byte picks the size of the pieces, as the network would cut them.
    const std::size_t piece = size == 0 ? 1 : static_cast<std::size_t>(data[0] % 64) + 1;
    LoopbackRequestReader reader;
    LoopbackRequestReader::Status status = LoopbackRequestReader::Status::needMore;
    for (std::size_t at = 0; at < size && status == LoopbackRequestReader::Status::needMore; at += piece) {
        status = reader.append(input.substr(at, piece));
    }
    if (status == LoopbackRequestReader::Status::needMore) status = reader.peerClosed();
    if (reader.buffer().size() > LoopbackRequestReader::kMaxRequestBytes + piece) __builtin_trap();

    for (const std::string_view path : {std::string_view("/callback"), std::string_view("/auth/callback")}) {
        const auto callback = tallimo::parseLoopbackCallbackRequest(input, path);
        if (!callback) continue;
        for (const auto* value : {&callback->code, &callback->state, &callback->error, &callback->errorDescription}) {
            if (*value && !tallimo::isValidUtf8(**value)) __builtin_trap();
        }
    }
    return 0;
}
