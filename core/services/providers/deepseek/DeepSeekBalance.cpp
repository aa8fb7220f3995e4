#include "core/services/providers/deepseek/DeepSeekBalance.h"

#include <map>

#include "core/platform/Json.h"

namespace tallimo {

namespace {

// The parsed document's numbers are doubles, which would lose digits, so the record is read from
// the parser's events instead: for each member of the top-level object, what kind of value it holds
// and, for scalars, its exact text. Nested values of members we ignore are skipped.
class TopLevelMembers {
public:
    struct Value {
        enum class Kind { null, boolean, number, string, container } kind = Kind::null;
        std::string text;  // the string, the number's text, "true" or "false"
    };

    const std::map<std::string, Value>& members() const { return members_; }

    bool null() { return scalar({Value::Kind::null, {}}); }
    bool boolean(bool value) { return scalar({Value::Kind::boolean, value ? "true" : "false"}); }
    bool number_integer(Json::number_integer_t value) { return scalar({Value::Kind::number, std::to_string(value)}); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar({Value::Kind::number, std::to_string(value)}); }
    bool number_float(Json::number_float_t, const Json::string_t& text) {
        // The parser writes the decimal point as the C library's current one; put the JSON point back.
        std::string json = text;
        for (char& c : json) {
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')) c = '.';
        }
        return scalar({Value::Kind::number, std::move(json)});
    }
    bool string(Json::string_t& value) { return scalar({Value::Kind::string, value}); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return depth_ > 0 && open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool scalar(Value value) {
        if (depth_ == 0) return false;  // the top level must be an object
        if (depth_ == 1) members_[key_] = std::move(value);
        return true;
    }
    bool open() {
        if (depth_ == 1) members_[key_] = {Value::Kind::container, {}};
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
    std::map<std::string, Value> members_;
};

using Member = TopLevelMembers::Value;

const Member* member(const std::map<std::string, Member>& members, const std::string& key, Member::Kind kind) {
    const auto found = members.find(key);
    return found != members.end() && found->second.kind == kind ? &found->second : nullptr;
}

std::optional<Decimal> amount(const std::map<std::string, Member>& members, const std::string& key) {
    const Member* value = member(members, key, Member::Kind::number);
    return value ? Decimal::fromJsonNumberText(value->text) : std::nullopt;
}

}  // namespace

std::string DeepSeekBalance::encoded() const {
    return "{\"currency\":" + compactJson(Json(currency)) + ",\"total\":" + total.text() +
           ",\"granted\":" + granted.text() + ",\"toppedUp\":" + toppedUp.text() +
           ",\"isAvailable\":" + (isAvailable ? "true" : "false") + "}";
}

std::optional<DeepSeekBalance> DeepSeekBalance::decoded(std::string_view bytes) {
    TopLevelMembers reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!parsed) return std::nullopt;

    const auto& members = reader.members();
    const Member* currency = member(members, "currency", Member::Kind::string);
    const Member* isAvailable = member(members, "isAvailable", Member::Kind::boolean);
    const auto total = amount(members, "total");
    const auto granted = amount(members, "granted");
    const auto toppedUp = amount(members, "toppedUp");
    if (!currency || !isAvailable || !total || !granted || !toppedUp) return std::nullopt;
    return DeepSeekBalance{currency->text, *total, *granted, *toppedUp, isAvailable->text == "true"};
}

}  // namespace tallimo
