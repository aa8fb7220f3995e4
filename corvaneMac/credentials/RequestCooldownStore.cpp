/*
 * Remembers on disk until when a request should not be repeated, with one small JSON file per
 * request key. requestCooldownKey() hashes the request into that key, retryAfterDate() turns a
 * Retry-After header into a time, and applyRequestCooldown() records a time or looks one up. A
 * file lock joins its reading, comparing and writing into one step across processes. An unreadable
 * entry counts as absent, while folder, lock and write failures throw.
 */
#include "corvaneMac/credentials/RequestCooldownStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/Container.h"
#include "platform/Crypto.h"
#include "platform/FileLock.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

// The three forms RFC 9110 allows for an HTTP date, tried in this order.
constexpr std::string_view kHttpDatePatterns[] = {
    "EEE, dd MMM yyyy HH:mm:ss zzz",  // IMF-fixdate
    "EEEE, dd-MMM-yy HH:mm:ss zzz",   // obsolete RFC 850 form
    "EEE MMM d HH:mm:ss yyyy",        // asctime
};

bool isAsciiDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keys become file names, so anything but our own hash form is refused before it touches a path.
bool isCooldownKey(std::string_view key) {
    // A SHA-256 hash has 32 bytes, each written as two digits. Upper-case digits are refused too,
    // so one hash has one file name.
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

// A folder passed in wins over the app-group container, and that over the cache folder. The result
// exists on return, as missing parents are created too.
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
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw CooldownStoreError(CooldownStoreError::Case::folderUnavailable, error.value());
    return folder;
}

// The stored retry time, or nothing for a missing, unreadable or undecodable entry.
std::optional<Date> readEntry(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (stream.bad()) return std::nullopt;
    try {
        const Json value = parseJson(bytes);
        // Valid JSON of another type counts as no entry, so the next recorded time simply replaces
        // it.
        if (!value.is_number()) return std::nullopt;
        const double seconds = value.get<double>();
        if (!std::isfinite(seconds)) return std::nullopt;
        return Date{seconds};
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Temp file, fsync, rename, fsync of the folder: a reader sees the old entry or the new one, never a
// part, and a crash leaves no half-written entry behind.
void writeEntryAtomically(const fs::path& folder, const std::string& key, const std::string& bytes) {
    const fs::path target = folder / key;
    // In the same folder because rename is atomic only within one file system. The leading dot and
    // the suffix keep the name from ever passing as a key.
    const fs::path temporary = folder / ("." + key + "." + std::to_string(::getpid()) + ".tmp");
    // Takes the error number by value, so the caller's errno is read before unlink can change it.
    const auto fail = [&](int errorNumber) {
        ::unlink(temporary.c_str());
        throw CooldownStoreError(CooldownStoreError::Case::writeFailed, errorNumber);
    };
    // O_TRUNC lets a leftover file of the same name be reused.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw CooldownStoreError(CooldownStoreError::Case::writeFailed, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int errorNumber = errno;
            ::close(fd);
            fail(errorNumber);
        }
        written += static_cast<std::size_t>(n);
    }
    // Must come before the rename: otherwise a crash could leave the new name pointing at data
    // that never reached the disk.
    if (::fsync(fd) != 0) {
        const int errorNumber = errno;
        ::close(fd);
        fail(errorNumber);
    }
    if (::close(fd) != 0) fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);  // best effort: the entry is already in place
        ::close(dir);
    }
}

}  // namespace

// Joins the URL, method, three account headers and the optional extra, and hashes them, so two
// accounts calling one address get separate cooldowns. The zero bytes keep the parts apart: "ab"
// and "c" do not hash like "a" and "bc". A missing header counts as an empty one, and an empty
// method as GET. An empty extra still adds its separator and so gives another key than none.
// Changing the order or the parts would orphan the entries already stored.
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

// Accepts a number of seconds or an HTTP date: "120" gives now plus two minutes. The result is
// never before now.
std::optional<Date> retryAfterDate(const std::optional<std::string>& header, Date now) {
    if (!header) return std::nullopt;
    const std::string text = trimWhitespaceAndNewlines(*header);
    if (text.empty()) return std::nullopt;

    if (isAsciiDigits(text)) {
        // strtod reads digits the same in every locale; a value too large for a double becomes inf.
        const double seconds = std::strtod(text.c_str(), nullptr);
        // The upper bound keeps the sum from passing the latest date in use; infinity is turned
        // away as well.
        if (std::isfinite(seconds) && seconds <= kDistantFuture.secondsSince(now)) return now.adding(seconds);
    }

    for (const std::string_view pattern : kHttpDatePatterns) {
        if (const auto date = parseDatePattern(text, pattern, "en_US_POSIX", "UTC")) {
            // A date already past means that a retry is allowed at once.
            return *date < now ? now : *date;
        }
    }
    return std::nullopt;
}

// With a retry time it records, without one it looks up. Returns the time in force, or nothing
// when the request may be sent.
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
        // An entry that ends exactly now has expired: stored 100 at time 100 is removed. If the
        // removal fails, the next lookup finds it expired again.
        if (*stored <= clock.now()) {
            std::error_code ignored;
            fs::remove(entry, ignored);
            return std::nullopt;
        }
        return stored;
    }

    // A cooldown is never shortened: with 500 stored and 300 offered, 500 stays and is returned,
    // so the result can be later than the time passed in.
    const Date kept = stored ? std::max(*stored, *retryAt) : *retryAt;
    writeEntryAtomically(folder, key, compactJson(jsonDate(kept)));
    return kept;
}

}  // namespace tallimo
