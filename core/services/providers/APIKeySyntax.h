#pragma once
// The syntax test of DeepSeek and GLM API keys, shared by the services, the key entry and the
// credential store (app and widget host alike). Syntax only: whether the service accepts the key
// is learnt from its answer.
#include <string_view>

namespace tallimo {

/// True when `key` is not empty and none of its user-perceived characters (grapheme clusters)
/// starts with a White_Space code point or a line break (U+000A–U+000D, U+0085, U+2028, U+2029).
/// Nothing is trimmed: callers that forgive surrounding blanks trim first. Zero-width characters
/// such as U+200B and U+FEFF pass, having neither property.
bool isValidAPIKeySyntax(std::string_view key);

/// True at the first Unicode scalar of category Zs, Zl, Zp, Cc or Cf. Empty text gives false.
/// The character test of every pasted key and token (ConnectionSecrets forwards to it).
bool containsWhitespaceOrControlCharacters(std::string_view text);

}  // namespace tallimo
