/*
 * Prepares Kimi diagnostics so that they can be logged without the tokens they may contain.
 * kimiBodyPreview joins the steps: it blanks token members by name, then known secrets by value,
 * then flattens line breaks and shortens the text. The two redactions complement each other, as a
 * fresh token in a reply is not yet among the caller's secrets, and a secret may stand outside a
 * token member. The loggers are shared objects that live until the program ends.
 */
#include "core/services/providers/kimi/KimiLog.h"

#include <array>

#include "core/platform/AppInfo.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace {

constexpr std::size_t kPreviewCharacters = 512;
constexpr std::string_view kRedacted = "<redacted>";

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // An empty search text matches at every position, so the loop would insert marks without end.
    if (what.empty()) return;
    // Continues behind the inserted mark; a secret such as "red" would otherwise be found again
    // inside "<redacted>" forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Replaces the string value of every `"name": "…"` member by the redaction mark. Works on the raw
// text, so it also covers bodies that are not valid JSON (cut off, or of an unexpected shape); a
// string that never closes is redacted to the end.
void redactMember(std::string& text, std::string_view name) {
    // The quotes keep the match to the whole name: "id_token" does not match inside "my_id_token".
    const std::string quotedName = "\"" + std::string(name) + "\"";
    std::size_t search = 0;
    while ((search = text.find(quotedName, search)) != std::string::npos) {
        std::size_t at = search + quotedName.size();
        // Set before the tests below, so that each `continue` resumes behind this name instead of
        // finding it again. A name that stands as a value, with no colon after it, is passed over
        // this way.
        search = at;
        while (at < text.size() && isJsonSpace(text[at])) ++at;
        if (at >= text.size() || text[at] != ':') continue;
        ++at;
        while (at < text.size() && isJsonSpace(text[at])) ++at;
        if (at >= text.size() || text[at] != '"') continue;
        const std::size_t valueStart = at + 1;
        // A backslash skips the character after it, so an escaped quote does not end the value
        // early and leave its rest in the log. A backslash as the last byte steps one past the
        // end, which the min below corrects.
        std::size_t valueEnd = valueStart;
        while (valueEnd < text.size() && text[valueEnd] != '"') valueEnd += text[valueEnd] == '\\' ? 2 : 1;
        valueEnd = std::min(valueEnd, text.size());
        text.replace(valueStart, valueEnd - valueStart, kRedacted);
        search = valueStart + kRedacted.size();
    }
}

}  // namespace

const Logger& kimiAuthLogger() {
    static const Logger logger("KimiAuth");
    return logger;
}

const Logger& kimiUsageLogger() {
    static const Logger logger("KimiUsage");
    return logger;
}

std::string kimiClientVersion() {
    std::string version = AppInfo::version();
    return version.empty() ? "development" : version;
}

std::string decodingErrorDescription(const std::exception& error) {
    // The error arrives as a plain std::exception, so its real type is looked up at run time.
    const auto* decoding = dynamic_cast<const JsonDecodeError*>(&error);
    if (decoding == nullptr) return "unexpected decoding error";
    // The root has an empty path and prints as "$"; a path of "a.b" prints as "$.a.b".
    const std::string path = " path=$" + (decoding->path().empty() ? std::string() : "." + decoding->path());
    switch (decoding->kind()) {
        case JsonDecodeError::Case::typeMismatch:
            return "typeMismatch(expected: " + decoding->expectedType() + ")" + path;
        case JsonDecodeError::Case::valueNotFound:
            return "valueNotFound(expected: " + decoding->expectedType() + ")" + path;
        case JsonDecodeError::Case::keyNotFound:
            return "keyNotFound" + path;
        case JsonDecodeError::Case::dataCorrupted:
            return "dataCorrupted" + path;
    }
    return "unexpected decoding error";
}

std::string redactingSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) replaceAll(text, secret, kRedacted);
    return text;
}

std::string kimiBodyPreview(std::string_view body, const std::vector<std::string>& secrets, bool redactTokenMembers) {
    // Reports just the size here, because the later steps work on text.
    if (body.empty() || !isValidUtf8(body)) return "<" + std::to_string(body.size()) + " binary bytes>";
    std::string text(body);
    if (redactTokenMembers) {
        static constexpr std::array<std::string_view, 5> names{"access_token", "refresh_token", "id_token",
                                                               "accessToken", "refreshToken"};
        for (const auto name : names) redactMember(text, name);
    }
    // Redaction has to come before the cut: a secret split at the limit would no longer match and
    // its first part would be logged.
    text = redactingSecrets(std::move(text), secrets);
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return prefixGraphemes(text, kPreviewCharacters);
}

}  // namespace tallimo
