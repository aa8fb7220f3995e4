#pragma once
// Logging to the journal (stderr when there is none). Every argument is marked: Public values are
// printed, Private ones become "<private>". Tokens, keys, codes, cookies and passwords are never
// passed at all; use tokenFingerprint where an identity is needed.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tallimo {

struct LogArgument {
    std::string text;
    bool isPublic;
};
/// A value printed as is.
template <class T>
LogArgument Public(const T& value) {
    return {fmt::format("{}", value), true};
}
/// A value shown as "<private>".
template <class T>
LogArgument Private(const T&) {
    return {{}, false};
}

enum class LogLevel { debug, info, notice, error, fault };

class Logger {
public:
    /// A logger of subsystem AppInfo::bundleIdentifier() and the given category ("ConnectionCatalog").
    explicit Logger(std::string category);

    /// `format` uses "{}" places, one per argument.
    template <class... A>
    void debug(std::string_view format, const A&... args) const {
        write(LogLevel::debug, format, {args...});
    }
    template <class... A>
    void info(std::string_view format, const A&... args) const {
        write(LogLevel::info, format, {args...});
    }
    template <class... A>
    void notice(std::string_view format, const A&... args) const {
        write(LogLevel::notice, format, {args...});
    }
    template <class... A>
    void error(std::string_view format, const A&... args) const {
        write(LogLevel::error, format, {args...});
    }
    template <class... A>
    void fault(std::string_view format, const A&... args) const {
        write(LogLevel::fault, format, {args...});
    }

    const std::string& category() const { return category_; }

    /// The rendered line of a call, for tests: "{}" places filled, private ones as "<private>".
    static std::string render(std::string_view format, const std::vector<LogArgument>& args);
    /// Test hook: every line written (category, rendered text) goes to `sink` instead of the journal.
    using Sink = void (*)(LogLevel, const std::string& category, const std::string& line);
    static void setSinkForTesting(Sink sink);

private:
    void write(LogLevel level, std::string_view format, const std::vector<LogArgument>& args) const;
    std::string category_;
};

}  // namespace tallimo
