#pragma once
// A text that never changes once made, which every copy shares: copying one costs a pointer however
// long the text is, so a record held in several places (a document, a library, a worker's job)
// holds its long texts once. Reads as a const std::string; a new value is assigned whole.
#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tallimo {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return !text_; }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    char operator[](std::size_t index) const { return str()[index]; }

    /// A new text in this copy's place; other copies keep theirs.
    SharedText& operator+=(std::string_view more) {
        *this = SharedText(str() + std::string(more));
        return *this;
    }

    // The return type names no member: the class is not complete there (clang holds to that).
    template <class Stream>
    friend auto operator<<(Stream& out, const SharedText& text) -> decltype(out << std::declval<const std::string&>()) {
        return out << text.str();
    }

    /// True when both are the same text, often without reading it: copies share one.
    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
        return a.str().compare(b.str()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) {
        return a.str().compare(b) <=> 0;
    }

    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, char b) { return a.str() + b; }
    friend std::string operator+(char a, const SharedText& b) { return a + b.str(); }

private:
    static const std::string& none() {
        static const std::string none;
        return none;
    }

    // Null for the empty text.
    std::shared_ptr<const std::string> text_;
};

}  // namespace tallimo

template <>
struct std::hash<tallimo::SharedText> {
    std::size_t operator()(const tallimo::SharedText& text) const noexcept {
        return std::hash<std::string>{}(text.str());
    }
};
