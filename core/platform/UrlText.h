#pragma once
// The character helpers of addresses and digests: hexadecimal digits and percent-encoding. Each
// caller's own rule (which punctuation stays, whether "+" means a space, whether a broken escape
// fails) is a parameter here, so there is one copy of each loop.
#include <optional>
#include <string>
#include <string_view>

namespace tallimo {

enum class HexCase { lower, upper };

/// Whether `c` is 0-9, a-f or A-F.
bool isHexDigit(char c);
/// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int hexDigitValue(char c);
/// The digit of `value` (0-15) in the given case.
char hexDigit(unsigned value, HexCase letterCase);
/// `bytes` as two hexadecimal digits per byte.
std::string hexEncoded(std::string_view bytes, HexCase letterCase);

/// The punctuation a URL query component keeps besides the unreserved characters.
inline constexpr std::string_view kQueryComponentKept = ":/";
/// The punctuation a URL path keeps besides the unreserved characters (RFC 3986 pchar and "/").
inline constexpr std::string_view kPathKept = "!$&'()*+,/:=@";

/// `text` with every byte other than the unreserved characters (ASCII letters, digits, "-", ".",
/// "_", "~") and those in `alsoKept` written as "%XX" (upper-case hex).
std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});

/// `text` with each "%XX" decoded; a "%" without two hex digits after it stays as written, and
/// with `plusIsSpace` a "+" becomes a space (form encoding).
std::string percentDecoded(std::string_view text, bool plusIsSpace = false);
/// Like percentDecoded(), but nothing when a "%" is not followed by two hex digits.
std::optional<std::string> strictPercentDecoded(std::string_view text);

}  // namespace tallimo
