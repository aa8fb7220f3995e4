/*
 * Writes query text from name and value pairs; a form body is the same text made from a sorted
 * map.
 */
#include "core/services/providers/FormURLEncoding.h"

#include "core/platform/UrlText.h"

namespace tallimo {

std::string percentEncodeQueryComponent(std::string_view text) { return percentEncoded(text, kQueryComponentKept); }

std::string encodeQueryItems(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string query;
    for (const auto& [name, value] : items) {
        // Every pair leaves at least its "=" behind, so the text is empty only before the first
        // pair, even when names and values are empty.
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
