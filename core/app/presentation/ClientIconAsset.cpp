/*
 * Finds a client's icon names and brand colour in a fixed table. The entry is returned by value,
 * and its string views point at literals, so a caller may keep it for as long as it likes.
 */
#include "core/app/presentation/ClientIconAsset.h"

#include <array>
#include <string>

#include "core/platform/Text.h"

namespace tallimo {
namespace {

// Typed empty values, so that a row of the table says which of its two optional columns is
// missing.
constexpr std::optional<std::string_view> noArt = std::nullopt;
constexpr std::optional<std::uint32_t> noBrand = std::nullopt;

// Keys must be lower case, since lookup lowers the name before comparing. The size must match the
// rows: one row too many does not compile, and one too few leaves an entry with an empty key that
// an empty client name would match. Clients that share a mark, such as "kilo" and "kilocode", each
// need their own row. The alphabetical order is for readers; lookup does not depend on it.
const std::array<ClientIconAsset, 31> kClients = {{
    {"amp", "VexaClient-Amp", "VexaClientColor-Amp", 0xF34E3F},
    {"antigravity", "VexaClient-Antigravity", "VexaClientColor-Antigravity", noBrand},
    {"antigravity-cli", "VexaClient-Antigravity", "VexaClientColor-Antigravity", noBrand},
    {"cherrystudio", "VexaClient-CherryStudio", "VexaClientColor-CherryStudio", 0xEA5E5D},
    {"claude", "VexaClient-ClaudeCode", "VexaClientColor-ClaudeCode", 0xD97757},
    {"cline", "VexaClient-Cline", noArt, noBrand},
    {"codebuddy", "VexaClient-CodeBuddy", "VexaClientColor-CodeBuddy", 0x6C4DFF},
    {"codex", "VexaClient-Codex", "VexaClientColor-Codex", noBrand},
    {"commandcode", "VexaClient-CommandCode", noArt, noBrand},
    {"copilot", "VexaClient-Copilot", "VexaClientColor-Copilot", noBrand},
    {"cursor", "VexaClient-Cursor", noArt, noBrand},
    {"devin-cli", "VexaClient-Devin", "VexaClientColor-Devin", noBrand},
    {"devin-desktop", "VexaClient-Devin", "VexaClientColor-Devin", noBrand},
    {"dsh", "VexaClient-DeepSeek", "VexaClientColor-DeepSeek", 0x4D6BFE},
    {"gemini", "VexaClient-GeminiCLI", "VexaClientColor-GeminiCLI", noBrand},
    {"goose", "VexaClient-Goose", noArt, noBrand},
    {"grok", "VexaClient-Grok", noArt, noBrand},
    {"hermes", "VexaClient-HermesAgent", noArt, noBrand},
    {"junie", "VexaClient-Junie", "VexaClientColor-Junie", 0x47E054},
    {"kilo", "VexaClient-KiloCode", noArt, 0xF8F676},
    {"kilocode", "VexaClient-KiloCode", noArt, 0xF8F676},
    {"kimi", "VexaClient-Kimi", noArt, noBrand},
    {"kiro", "VexaClient-Kiro", "VexaClientColor-Kiro", 0x9046FF},
    {"lmstudio", "VexaClient-LmStudio", noArt, 0x4338CA},
    {"mcode", "VexaClient-Minimax", "VexaClientColor-Minimax", 0xF23F5D},
    {"openclaw", "VexaClient-OpenClaw", "VexaClientColor-OpenClaw", 0xFF4D4D},
    {"opencode", "VexaClient-OpenCode", noArt, noBrand},
    {"qwen", "VexaClient-Qwen", "VexaClientColor-Qwen", 0x615CED},
    {"roocode", "VexaClient-RooCode", noArt, noBrand},
    {"trae", "VexaClient-Trae", "VexaClientColor-Trae", 0x32F08C},
    {"unsloth", "VexaClient-Unsloth", "VexaClientColor-Unsloth", 0x16B88A},
}};

}  // namespace

std::optional<ClientIconAsset> ClientIconAsset::lookup(std::string_view client) {
    const std::string key = lowercased(client, "en_US_POSIX");
    for (const auto& entry : kClients) {
        // Whole keys only: "Claude" finds the "claude" row, but "claude code" finds nothing.
        if (entry.key == key) return entry;
    }
    return std::nullopt;
}

}  // namespace tallimo
