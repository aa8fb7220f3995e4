#pragma once
// Query and form encoding shared by every service: the one form encoder of request bodies and the
// query-component escaping of sign-in addresses.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallimo {

/// Percent-encodes `text` as one URL query component: the unreserved characters (letters, digits,
/// "-", ".", "_", "~") and ":" and "/" stay; every other byte becomes "%XX" (upper-case hex), so a
/// space is "%20" and "+", "&", "=" cannot change the meaning of the query.
std::string percentEncodeQueryComponent(std::string_view text);

/// "name=value" pairs joined with "&", in the given order, each side encoded as above.
std::string encodeQueryItems(const std::vector<std::pair<std::string, std::string>>& items);

/// The form body of `fields`: the pairs sorted by name (byte order), encoded as query items, no
/// leading "?"; an empty map gives the empty text.
std::string formURLEncodedBody(const std::map<std::string, std::string>& fields);

}  // namespace tallimo
