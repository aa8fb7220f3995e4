/*
 * Renders a log call into one line and hands it to one destination: the test sink when one is set,
 * else the journal, else stderr. Private values are replaced while rendering, before the
 * destination is chosen, so none of the three receives them. A journal send that fails falls
 * through to stderr.
 */
#include "core/platform/Logger.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <systemd/sd-journal.h>

#include "core/platform/AppInfo.h"

namespace tallimo {

namespace {

std::atomic<Logger::Sink> testSink{nullptr};

// Syslog priorities fall as severity rises; 4, warning, has no level here.
int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return 7;
        case LogLevel::info:
            return 6;
        case LogLevel::notice:
            return 5;
        case LogLevel::error:
            return 3;
        case LogLevel::fault:
            return 2;
    }
    return 6;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    return "info";
}

// Decided once: a process does not gain or lose its journal while it runs.
bool journalAvailable() {
    static const bool available = ::access("/run/systemd/journal/socket", F_OK) == 0;
    return available;
}

void writeToStderr(LogLevel level, const std::string& subsystem, const std::string& category, const std::string& line) {
    // One write per line so lines of different threads do not interleave.
    const std::string text =
        subsystem + "[" + std::to_string(::getpid()) + "] " + levelName(level) + " " + category + ": " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

Logger::Logger(std::string category) : category_(std::move(category)) {}

std::string Logger::render(std::string_view format, const std::vector<LogArgument>& args) {
    std::string line;
    line.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Once the arguments run out, a further "{}" is kept as text; arguments beyond the last
        // place are ignored.
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < args.size()) {
            const LogArgument& arg = args[next++];
            line += arg.isPublic ? arg.text : "<private>";
            // Steps over the '}'; the loop's own step passes the '{'.
            ++i;
        } else {
            line.push_back(format[i]);
        }
    }
    return line;
}

void Logger::setSinkForTesting(Sink sink) { testSink.store(sink); }

void Logger::write(LogLevel level, std::string_view format, const std::vector<LogArgument>& args) const {
    const std::string line = render(format, args);
    // Read once, so the pointer tested is the one called even if another thread resets it in
    // between.
    if (const Sink sink = testSink.load()) {
        sink(level, category_, line);
        return;
    }
    const std::string subsystem = AppInfo::bundleIdentifier();
    // The line goes in as the value of a %s, so a '%' in it is not taken as a format; the closing
    // null ends the argument list.
    if (journalAvailable() && sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%i", syslogPriority(level),
                                              "SYSLOG_IDENTIFIER=%s", subsystem.c_str(), "SUBSYSTEM=%s",
                                              subsystem.c_str(), "CATEGORY=%s", category_.c_str(), nullptr) >= 0) {
        return;
    }
    writeToStderr(level, subsystem, category_, line);
}

}  // namespace tallimo
