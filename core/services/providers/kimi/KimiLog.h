#pragma once
// What every Kimi component shares for its diagnostics: the two loggers ("KimiAuth" for sign-in,
// renewal and the credential provider; "KimiUsage" for the usage service), the application version
// the requests announce, the one-line text of a decoding error, and the body preview of error log
// lines. Tokens and device identifiers reach a log line only as tokenFingerprint (platform/Crypto.h).
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Logger.h"

namespace tallimo {

/// The "KimiAuth" logger, made on first use.
const Logger& kimiAuthLogger();
/// The "KimiUsage" logger, made on first use.
const Logger& kimiUsageLogger();

/// The application's version, or "development" when the build gives none.
std::string kimiClientVersion();

/// One line naming what failed to decode and where: "typeMismatch(expected: Double) path=$.a.b",
/// "valueNotFound(expected: String) path=$.a", "keyNotFound path=$.a.limit", "dataCorrupted path=$";
/// "unexpected decoding error" for anything that is not a JSON decoding error.
std::string decodingErrorDescription(const std::exception& error);

/// `text` with every occurrence of each non-empty `secrets` entry replaced by "<redacted>".
std::string redactingSecrets(std::string text, const std::vector<std::string>& secrets);

/// A body for an error log line: "<N binary bytes>" when it is empty or not UTF-8; otherwise the
/// text with every non-empty `secrets` entry replaced by "<redacted>" and, when `redactTokenMembers`
/// is set, the string values of token members ("access_token", "refresh_token", "id_token" and their
/// camel-case forms) as well; then line feeds and carriage returns become spaces and the first 512
/// characters are kept.
std::string kimiBodyPreview(std::string_view body, const std::vector<std::string>& secrets,
                            bool redactTokenMembers = false);

}  // namespace tallimo
