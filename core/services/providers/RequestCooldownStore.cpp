#include "core/services/providers/RequestCooldownStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"
#include "core/platform/Crypto.h"
#include "core/platform/FileLock.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

// HTTP dates in the three forms RFC 9110 allows, tried in this order:
//   IMF-fixdate  "Wed, 21 Oct 2015 07:28:00 GMT"      (EEE, dd MMM yyyy HH:mm:ss zzz)
//   RFC 850      "Wednesday, 21-Oct-15 07:28:00 GMT"  (EEEE, dd-MMM-yy HH:mm:ss zzz)
//   asctime      "Wed Oct 21 07:28:00 2015"           (EEE MMM d HH:mm:ss yyyy)
// A small exact reader instead of ICU date patterns tried in turn: those read an RFC 850 date with
// the first pattern (as the year 15) and let "32 Oct" through. Names match without regard to case,
// the zone must be GMT (or UTC), and the weekday must be a real name but is not checked against the
// date.
class HttpDateReader {
public:
    HttpDateReader(std::string_view text, Date now) : text_(text), now_(now) {}

    std::optional<Date> read() {
        for (auto form : {&HttpDateReader::imfFixdate, &HttpDateReader::rfc850, &HttpDateReader::asctime}) {
            position_ = 0;
            if (auto date = (this->*form)()) return date;
        }
        return std::nullopt;
    }

private:
    static constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                     "Friday", "Saturday", "Sunday"};
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

    std::optional<Date> imfFixdate() {
        if (!name(kShortDays) || !literal(", ")) return std::nullopt;
        const int day = digits(1, 2);
        if (!literal(" ")) return std::nullopt;
        const int month = name(kMonths);
        if (!literal(" ")) return std::nullopt;
        const int year = digits(4, 4);
        if (!literal(" ")) return std::nullopt;
        return timeAndZone(year, month, day);
    }

    std::optional<Date> rfc850() {
        if (!name(kLongDays) || !literal(", ")) return std::nullopt;
        const int day = digits(1, 2);
        if (!literal("-")) return std::nullopt;
        const int month = name(kMonths);
        if (!literal("-")) return std::nullopt;
        const int shortYear = digits(2, 2);
        if (shortYear < 0 || !literal(" ")) return std::nullopt;
        return timeAndZone(fullYear(shortYear), month, day);
    }

    std::optional<Date> asctime() {
        if (!name(kShortDays) || !literal(" ")) return std::nullopt;
        const int month = name(kMonths);
        if (!literal(" ")) return std::nullopt;
        literal(" ");  // a one-digit day is padded with a space
        const int day = digits(1, 2);
        if (!literal(" ")) return std::nullopt;
        const auto time = clock();
        if (!time || !literal(" ")) return std::nullopt;
        const int year = digits(4, 4);
        if (!atEnd()) return std::nullopt;
        return dateOf(year, month, day, *time);
    }

    struct Time {
        int hour, minute, second;
    };

    std::optional<Date> timeAndZone(int year, int month, int day) {
        const auto time = clock();
        if (!time || !literal(" ")) return std::nullopt;
        if (!literal("GMT") && !literal("UTC")) return std::nullopt;
        if (!atEnd()) return std::nullopt;
        return dateOf(year, month, day, *time);
    }

    std::optional<Time> clock() {
        const int hour = digits(2, 2);
        if (!literal(":")) return std::nullopt;
        const int minute = digits(2, 2);
        if (!literal(":")) return std::nullopt;
        const int second = digits(2, 2);
        if (hour < 0 || minute < 0 || second < 0) return std::nullopt;
        return Time{hour, minute, second};
    }

    static std::optional<Date> dateOf(int year, int month, int day, Time time) {
        if (year < 0 || month < 1 || day < 1) return std::nullopt;
        return dateFromFields(year, month, day, time.hour, time.minute, time.second, "UTC");
    }

    // A two-digit year lies within 80 years before and 20 years after now.
    int fullYear(int shortYear) const {
        const int nowYear = calendarFields(now_, "UTC").year;
        int year = (nowYear - 80) / 100 * 100 + shortYear;
        if (year < nowYear - 80) year += 100;
        return year;
    }

    bool atEnd() const { return position_ == text_.size(); }

    bool literal(std::string_view expected) {
        if (text_.size() - position_ < expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text_[position_ + i])) !=
                std::tolower(static_cast<unsigned char>(expected[i]))) {
                return false;
            }
        }
        position_ += expected.size();
        return true;
    }

    // The 1-based index of the name found here, or 0.
    template <std::size_t N>
    int name(const std::string_view (&names)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) return static_cast<int>(i) + 1;
        }
        return 0;
    }

    // Between `least` and `most` ASCII digits as a number, or -1.
    int digits(std::size_t least, std::size_t most) {
        std::size_t count = 0;
        int value = 0;
        while (count < most && position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
            value = value * 10 + (text_[position_++] - '0');
            ++count;
        }
        return count >= least ? value : -1;
    }

    std::string_view text_;
    Date now_;
    std::size_t position_ = 0;
};

bool isAsciiDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keys become file names, so anything but our own hash form is refused before it touches a path.
bool isCooldownKey(std::string_view key) {
    return key.size() == 64 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The user's cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache. Only used when there is no
// app-group container.
std::optional<fs::path> cacheFolder() {
    if (const char* value = std::getenv("XDG_CACHE_HOME"); value && *value == '/') return fs::path(value) / "tallimo";
    if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".cache" / "tallimo";
    return std::nullopt;
}

fs::path storeFolder(const std::optional<fs::path>& directory) {
    fs::path folder;
    if (directory) {
        folder = *directory;
    } else if (auto container = Container::appGroupFolder()) {
        folder = *container / kCooldownFolderName;
    } else if (auto cache = cacheFolder()) {
        folder = *cache / kCooldownFolderName;
    } else {
        throw CooldownStoreError(CooldownStoreError::Case::folderUnavailable, ENOENT);
    }
    errno = 0;
    if (!Container::createFolders(folder, 0700)) {
        throw CooldownStoreError(CooldownStoreError::Case::folderUnavailable, errno != 0 ? errno : ENOTDIR);
    }
    return folder;
}

// The stored retry time, or nothing for a missing, unreadable or undecodable entry.
std::optional<Date> readEntry(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    try {
        const Json value = parseJson(bytes);
        if (!value.is_number()) return std::nullopt;
        const double seconds = value.get<double>();
        if (!std::isfinite(seconds)) return std::nullopt;
        return Date{seconds};
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// A reader sees the old entry or the new one, never a part; a writer killed mid-write leaves a
// temporary that the next write removes.
void writeEntryAtomically(const fs::path& folder, const std::string& key, const std::string& bytes) {
    try {
        AtomicFile::write(folder / key, bytes, 0600);
    } catch (const std::system_error& error) {
        throw CooldownStoreError(CooldownStoreError::Case::writeFailed, error.code().value());
    }
}

}  // namespace

std::string requestCooldownKey(const HttpRequest& request, const std::optional<std::string>& extra) {
    std::string joined = request.url;
    joined.push_back('\0');
    joined += request.method.empty() ? std::string("GET") : request.method;
    for (const char* name : {"Authorization", "Cookie", "ChatGPT-Account-Id"}) {
        joined.push_back('\0');
        joined += request.header(name).value_or(std::string());
    }
    if (extra) {
        joined.push_back('\0');
        joined += *extra;
    }
    return hexLower(sha256(joined));
}

std::optional<Date> retryAfterDate(const std::optional<std::string>& header, Date now) {
    if (!header) return std::nullopt;
    const std::string text = trimWhitespaceAndNewlines(*header);
    if (text.empty()) return std::nullopt;

    if (isAsciiDigits(text)) {
        // strtod reads digits the same in every locale; a value too large for a double becomes inf.
        const double seconds = std::strtod(text.c_str(), nullptr);
        if (std::isfinite(seconds) && seconds <= kDistantFuture.secondsSince(now)) return now.adding(seconds);
    }

    if (const auto date = HttpDateReader(text, now).read()) return *date < now ? now : *date;
    return std::nullopt;
}

std::optional<Date> applyRequestCooldown(const std::string& key, std::optional<Date> retryAt,
                                         const std::optional<fs::path>& directory, const Clock& clock,
                                         std::stop_token stop) {
    if (!isCooldownKey(key)) throw std::invalid_argument("a cooldown key is 64 lower-case hexadecimal digits");
    const fs::path folder = storeFolder(directory);

    const FileLock lock(folder / kCooldownLockFileName, stop);
    if (!lock.held()) throw CooldownStoreError(CooldownStoreError::Case::lockUnavailable, lock.errorNumber());

    const fs::path entry = folder / key;
    const std::optional<Date> stored = readEntry(entry);

    if (!retryAt) {
        if (!stored) return std::nullopt;
        if (*stored <= clock.now()) {
            std::error_code ignored;
            fs::remove(entry, ignored);
            return std::nullopt;
        }
        return stored;
    }

    const Date kept = stored ? std::max(*stored, *retryAt) : *retryAt;
    writeEntryAtomically(folder, key, compactJson(jsonDate(kept)));
    return kept;
}

}  // namespace tallimo
