/*
 * Turns a model name into the suffix of a maker's mark by trying it against a table of regular
 * expressions, row by row. The source table is plain text; on first use it is compiled into a list
 * in the same order, which then stays in memory and is shared by later calls. A lookup normalises
 * the name once, walks rows and their patterns in sequence and stops at the first hit, so a row's
 * place in the table is part of its meaning. The asset name and the row count are both built on
 * that same list.
 */
#include "core/app/presentation/ModelIconMatcher.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace tallimo {
namespace {

// The compiled form of one table row. It owns its patterns through unique_ptr, so an entry can be
// moved but not copied. The suffix is a view of a string literal in the table, which is why the
// view handed out by modelIconSuffix stays valid for the life of the program.
struct Entry {
    std::string_view suffix;
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns;
};

// One row as written in the table. An initializer_list does not own its elements: the arrays
// behind these lists live as long as kSources because the rows are initialised in place there.
// Copying a Source out of a temporary would leave its list dangling.
struct Source {
    std::string_view suffix;
    std::initializer_list<const char*> patterns;
};

// The order matters: earlier entries win (gemini-3-pro-image-preview is NanoBanana, not Gemini).
const Source kSources[] = {
    {"OpenAI", {"gpt-3"}},
    {"OpenAI", {"gpt-4"}},
    {"OpenAI", {"gpt-5"}},
    {"Sora", {"sora"}},
    {"OpenAI", {"gpt-oss"}},
    {"OpenAI", {"o1-", "^o1", "/o1", "o3-", "^o3", "/o3", "o4-", "^o4", "/o4"}},
    {"Dalle", {"dalle", "dall-e"}},
    {"OpenAI",
     {"text-embedding-", "tts-", "whisper-", "codex", "davinci", "babbage", "omni-moderation", "text-moderation",
      "text-adb", "text-ada", "computer-use"}},
    {"OpenAI", {"^gpt-", "/gpt-", "openai"}},
    {"GLMV", {"^glm-(.*)v", "/glm-(.*)v", "-glm-(.*)v"}},
    {"ZAI", {"^glm-5", "/glm-5", "/glm5", "-glm-4", "^glm-4", "/glm-4", "/glm4", "-glm-5"}},
    {"ChatGLM", {"^glm-", "/glm-", "chatglm", "-glm-"}},
    {"CodeGeeX", {"^codegeex", "/codegeex"}},
    {"Claude", {"claude"}},
    {"Anthropic", {"anthropic"}},
    {"Aws", {"titan"}},
    {"Fireworks", {"accounts/fireworks/models/fire"}},
    {"InternLM", {"internlm", "internvl"}},
    {"NousResearch", {"deephermes", "hermes", "genstruct", "minos"}},
    {"Nvidia", {"nemotron", "openreasoning", "nemoretriever", "neva-", "nv-"}},
    {"Meta", {"llama", "/l3"}},
    {"LLaVA", {"llava"}},
    {"NanoBanana",
     {"gemini-3.1-flash-image-preview", "gemini-3-pro-image-preview",
      "gemini-\\d+(?:\\.\\d+)?-(?:flash(?:-lite)?|pro)-image(?:-preview)?(?::|$)", "nanobanana", "nano-banana"}},
    {"Gemini", {"gemini"}},
    {"DeepMind", {"^imagen-", "/imagen-", "^imagen\\d/", "/imagen\\d"}},
    {"Gemma", {"gemma"}},
    {"Moonshot", {"kimi", "moonshot"}},
    {"Qiniu", {"qiniu"}},
    {"Qwen", {"qwen", "qwq", "qvq", "wanx", "wan\\d/", "wan\\d\\.\\d-", "tongyi", "gte-rerank"}},
    {"Minimax", {"minimax", "abab", "^image-"}},
    {"Mistral",
     {"mistral", "mixtral", "codestral", "mathstral", "/mn-", "pixtral", "ministral", "magistral", "devstral",
      "voxtral"}},
    {"Perplexity", {"pplx", "sonar"}},
    {"Yi", {"^yi-", "/yi-", "-yi-"}},
    {"OpenRouter", {"^openrouter"}},
    {"Relace", {"^relace-", "/relace-"}},
    {"Arcee",
     {"^trinity-", "/trinity-", "afm-4.5b", "caller-large", "spotlight", "maestro-reasoning", "virtuoso-medium-v2",
      "virtuoso-large", "coder-large", "arcee-blitz"}},
    {"EssentialAI", {"^rnj-", "/rnj-"}},
    {"DeepCogito", {"^deepcogito-", "/deepcogito-", "^cogito-", "/cogito-"}},
    {"Morph", {"^morph-", "/morph-"}},
    {"Ai2", {"^olmo-", "/olmo-"}},
    {"Inception", {"^mercury", "/mercury"}},
    {"OpenChat", {"^openchat"}},
    {"Aya", {"aya"}},
    {"Cohere", {"command"}},
    {"Dbrx", {"dbrx"}},
    {"Stepfun", {"step"}},
    {"AiMass", {"taichu"}},
    {"Ai360", {"360gpt", "360zhinao"}},
    {"Baichuan", {"baichuan"}},
    {"Rwkv", {"rwkv", "/eagle-"}},
    {"Wenxin", {"ernie", "irag"}},
    {"Jina", {"^jina", "/jina"}},
    {"Jimeng", {"^jimeng-", "/jimeng-", "seedream", "seededit", "seedance-"}},
    {"Doubao", {"^ep-", "doubao-"}},
    {"Kling", {"^kling", "kling-", "klingai"}},
    {"Hunyuan", {"hunyuan", "hy3"}},
    {"FishAudio", {"^d_", "^g_", "^wd_"}},
    {"ByteDance", {"skylark", "seed-", "bytedance"}},
    {"BurnCloud", {"burncloud"}},
    {"Stability",
     {"stable-diffusion", "stable-video", "stable-cascade", "sdxl", "stablelm", "^stable-", "^sd3", "^sd2", "^sd1"}},
    {"Flux", {"flux"}},
    {"Suno", {"suno"}},
    {"Microsoft", {"wizardlm", "/phi-", "^phi-", "-phi-", "mai-", "microsoft"}},
    {"Adobe", {"firefly"}},
    {"Ai21", {"jamba", "^j2-", "ai21"}},
    {"Upstage", {"^solar-", "/solar"}},
    {"PaLM", {"palm"}},
    {"SenseNova", {"SenseChat", "SenseNova"}},
    {"Grok", {"^grok-", "/grok-"}},
    {"Ideogram", {"ideogram", "^v_1", "^v_2", "^v3$", "^upscale$", "^describe$"}},
    {"Meta", {"(^|/)muse-spark($|-)"}},
    {"Spark",
     {"spark", "general$", "generalv3$", "generalv3.5$", "4.0ultra$", "pro-128k$", "^max-32k$", "^lite$", "^x1$"}},
    {"Udio", {"udio"}},
    {"UnionAlpha", {"union-alpha", "unionalpha", "pareto"}},
    {"DeepSeek", {"deepseek"}},
    {"Voyage", {"voyage"}},
    {"AssemblyAI", {"assemblyai"}},
    {"Liquid", {"liquid", "lfm"}},
    {"Inflection", {"inflection-"}},
    {"AionLabs", {"aion-"}},
    {"AiHubMix", {"aihubmix"}},
    {"V0", {"^v0-"}},
    {"VertexAI", {"^veo-", "/veo-", "^veo3"}},
    {"Google", {"google", "learnlm", "nano-banana"}},
    {"CogView", {"cogview"}},
    {"Kolors", {"kolors"}},
    {"BaiduCloud", {"baidu", "qianfan"}},
    {"Phind", {"phind"}},
    {"Dolphin", {"dolphin"}},
    {"IBM", {"ibm", "granite"}},
    {"Skywork", {"skywork"}},
    {"BilibiliIndex", {"bilibili-index", "index-tts"}},
    {"Bilibili", {"bilibili"}},
    {"LG", {"kmmlu", "exaone", "lgai"}},
    {"TII", {"falcon"}},
    {"Menlo", {"menlo", "lucy", "jan-nano"}},
    {"LongCat", {"longcat"}},
    {"Kwaipilot", {"kat-"}},
    {"Nova", {"^nova-", "/nova-"}},
    {"XiaomiMiMo", {"^mimo-", "/mimo-"}},
    {"BAAI", {"^baai", "^bge-", "/beg-", "touchd", "robobrain"}},
    {"Ace", {"ace-step"}},
    {"Cursor", {"^composer", "/composer", "-composer"}},
};

// The compiled list is a function-local static, so the first caller pays for compiling the whole
// table, and the language guarantees that callers on other threads wait for that one
// initialisation. Afterwards the list is const and only read.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> compiled = [] {
        std::vector<Entry> list;
        // Rows are compiled in table order and none are merged, even when they share a suffix.
        // OpenAI has several rows, and joining them would change which names the rows in between
        // can catch.
        for (const auto& source : kSources) {
            Entry entry{source.suffix, {}};
            for (const char* pattern : source.patterns) {
                // The status must start fresh for each pattern. ICU functions return at once when
                // handed a status that already holds a failure, so a shared one would let a single
                // bad pattern drop every pattern after it.
                UErrorCode status = U_ZERO_ERROR;
                UParseError parseError{};
                // compile returns a pointer the caller must delete, so it goes straight into a
                // unique_ptr. The case-insensitive flag matters even though names are lower-cased:
                // "SenseChat" in the table has capitals and would otherwise never match
                // "sensechat".
                std::unique_ptr<icu::RegexPattern> compiledPattern(icu::RegexPattern::compile(
                    icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
                // A pattern that does not compile is left out; an entry left empty never matches.
                if (U_SUCCESS(status) && compiledPattern) entry.patterns.push_back(std::move(compiledPattern));
            }
            list.push_back(std::move(entry));
        }
        return list;
    }();
    return compiled;
}

}  // namespace

// The first matching row decides. For example "glm-4.5v" matches "^glm-(.*)v" and gives GLMV,
// "glm-4.5" has no v and falls through to "^glm-4" and ZAI, and "glm-3-turbo" reaches the broader
// "^glm-" and ChatGLM. A new narrow row therefore has to stand above any broader row that also
// matches its names.
std::optional<std::string_view> modelIconSuffix(std::string_view model) {
    // The length is passed explicitly because a string_view need not end in a null character.
    // Malformed UTF-8 does not fail here; ICU puts replacement characters in its place.
    icu::UnicodeString name =
        icu::UnicodeString::fromUTF8(icu::StringPiece(model.data(), static_cast<int32_t>(model.size())));
    // The root locale keeps the result the same on every system. Under Turkish rules "GEMINI"
    // would lower-case to a form with dotless i letters, and "gemini" would not be found in it.
    name.toLower(icu::Locale::getRoot());
    for (const auto& entry : entries()) {
        for (const auto& pattern : entry.patterns) {
            UErrorCode status = U_ZERO_ERROR;
            // The matcher keeps a reference to the name instead of a copy, so the name must
            // outlive it and stay unchanged during the search. A new matcher is made for each try
            // because it carries search state, while the shared pattern does not.
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(name, status));
            if (U_FAILURE(status) || !matcher) continue;
            // find searches anywhere in the name, so only patterns with their own "^" or "$" are
            // tied to its ends. The status is read after the search, since an error can also arise
            // while matching; such a pattern counts as no match and the loop goes on.
            if (matcher->find(status) && U_SUCCESS(status)) return entry.suffix;
        }
    }
    return std::nullopt;
}

std::optional<std::string> modelIconAsset(std::string_view model) {
    const auto suffix = modelIconSuffix(model);
    if (!suffix) return std::nullopt;
    return "VexaModel-" + std::string(*suffix);
}

// Counts rows, not distinct suffixes, so OpenAI and Meta count once for each of their rows.
// Calling this compiles the table if no lookup has done so yet.
std::size_t modelIconEntryCount() { return entries().size(); }

}  // namespace tallimo
