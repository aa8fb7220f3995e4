/*
 * Percent-encodes names and values and joins them as name=value pairs with "&", for queries and
 * form bodies alike.
 */
#include "corvaneMac/providers/FormURLEncoding.h"

namespace tallimo {

namespace {
bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == ':' || c == '/';
}
}  // namespace

std::string percentEncodeQueryComponent(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        // The cast keeps bytes above 0x7F positive, so the shift yields an index from 0 to 15. A
        // space becomes "%20", not "+", and the UTF-8 bytes C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string encodeQueryItems(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string query;
    for (const auto& [name, value] : items) {
        // Each item adds at least "=", so the query is empty only before the first one, even if
        // names are empty.
        if (!query.empty()) query.push_back('&');
        query += percentEncodeQueryComponent(name);
        query.push_back('=');
        query += percentEncodeQueryComponent(value);
    }
    return query;
}

std::string formURLEncodedBody(const std::map<std::string, std::string>& fields) {
    // std::map already iterates in byte order of the names.
    return encodeQueryItems({fields.begin(), fields.end()});
}

}  // namespace tallimo
