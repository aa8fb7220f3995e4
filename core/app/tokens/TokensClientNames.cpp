/*
 * Turns an agent identifier into the name shown for it by looking it up in one constant table. The
 * table is built on the first call and then shared by later callers, and the lookup falls back to
 * the identifier itself, so an agent without an entry still gets a label.
 */
#include "core/app/tokens/TokensClientNames.h"

#include <utility>

namespace tallimo {

const std::unordered_map<std::string, std::string>& tokensClientDisplayNames() {
    // A function-local static is initialised once even when threads race to the first call, and
    // the returned reference stays good until the process exits. Keys must be unique, since the
    // map keeps a single entry per key.
    static const std::unordered_map<std::string, std::string> names = {
        {"opencode", "OpenCode"},
        {"claude", "Claude Code"},
        {"codex", "Codex CLI"},
        {"copilot", "Copilot"},
        {"gemini", "Gemini CLI"},
        {"cursor", "Cursor"},
        {"amp", "Amp"},
        {"codebuff", "Codebuff"},
        {"freebuff", "Freebuff"},
        {"droid", "Droid"},
        {"openclaw", "OpenClaw"},
        {"hermes", "Hermes Agent"},
        {"pi", "Pi"},
        {"kimi", "Kimi"},
        {"qwen", "Qwen"},
        {"roocode", "Roo Code"},
        {"kilocode", "Kilo"},
        {"kilo", "Kilo CLI"},
        {"mux", "Mux"},
        {"kiro", "Kiro"},
        {"crush", "Crush"},
        {"goose", "Goose"},
        {"antigravity", "Antigravity"},
        {"antigravity-cli", "Antigravity CLI"},
        {"zed", "Zed Agent"},
        {"trae", "Trae"},
        {"warp", "Warp"},
        {"cline", "Cline"},
        {"synthetic", "Synthetic"},
        {"gjc", "Gajae Code"},
        {"9router", "9Router"},
        {"grok", "Grok Build"},
        {"jcode", "Jcode"},
        {"commandcode", "Command Code"},
        {"micode", "MiMo Code"},
        {"junie", "Junie"},
        {"zcode", "ZCode"},
        {"opencodereview", "OpenCodeReview"},
        {"codebuddy", "CodeBuddy"},
        {"workbuddy", "WorkBuddy"},
        {"devin-cli", "Devin CLI"},
        {"devin-desktop", "Devin Desktop"},
        {"reasonix", "Reasonix"},
        {"fx", "Fx"},
        {"senpi", "Senpi (OmO Native)"},
        {"augment", "Augment Code"},
        {"kimchi", "Kimchi"},
        {"prime-agent", "Prime Agent"},
        {"cherrystudio", "Cherry Studio"},
        {"dsh", "DeepSeek Harness"},
        {"mcode", "MiniMax Code"},
        {"omp", "Oh My Pi"},
        {"lmstudio", "LM Studio"},
        {"unsloth", "Unsloth"},
        {"hindsight", "Hindsight"},
        {"craft-agent", "Craft Agent"},
    };
    return names;
}

std::string tokensClientDisplayName(std::string_view client) {
    const auto& names = tokensClientDisplayNames();
    // The map hashes std::string only, so the view is copied into a temporary string for the
    // search. "codex" finds "Codex CLI", while "Codex" misses and comes back as it is.
    const auto found = names.find(std::string(client));
    return found == names.end() ? std::string(client) : found->second;
}

}  // namespace tallimo
