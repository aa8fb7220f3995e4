#include "core/platform/LaunchAtLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/platform/AtomicFile.h"
#include "core/platform/Container.h"
#include "core/platform/Text.h"

namespace tallimo {

namespace fs = std::filesystem;

namespace {

std::string desktopValueTrimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The value of `key` in the file's [Desktop Entry] group, if present.
std::optional<std::string> desktopEntryValue(const std::string& contents, std::string_view key) {
    std::istringstream lines(contents);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        const auto text = desktopValueTrimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inEntry = text == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (desktopValueTrimmed(std::string_view(text).substr(0, equals)) == key)
            return desktopValueTrimmed(std::string_view(text).substr(equals + 1));
    }
    return std::nullopt;
}

void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Desktop files are ordinary readable files; the folder is created private, as XDG asks of
// folders below the configuration home.
void writeAtomically(const fs::path& file, const std::string& contents) {
    if (!Container::createFolders(file.parent_path(), 0700)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), "autostart folder");
    }
    AtomicFile::write(file, contents, 0644);
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(fs::path file, fs::path executable, std::string name)
    : file_(std::move(file)), executable_(std::move(executable)), name_(std::move(name)) {}

std::optional<AutostartLoginItem> AutostartLoginItem::forCurrentApplication() {
    // The configuration folder is $XDG_CONFIG_HOME/tallimo; autostart entries live beside it.
    const auto config = Container::configFolder();
    if (!config) return std::nullopt;
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return AutostartLoginItem(config->parent_path() / "autostart" / kAutostartDesktopFileName, executable);
}

std::optional<AutostartLoginItem> AutostartLoginItem::forWidgetHost() {
    const auto config = Container::configFolder();
    if (!config) return std::nullopt;
    std::error_code error;
    const auto program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;
    return AutostartLoginItem(config->parent_path() / "autostart" / kWidgetHostAutostartDesktopFileName,
                              program.parent_path() / "tallimo-widgets", "Tallimo Widgets");
}

LoginItemStatus AutostartLoginItem::status() const {
    std::error_code error;
    if (!fs::is_regular_file(file_, error)) return LoginItemStatus::notRegistered;
    std::ifstream input(file_, std::ios::binary);
    if (!input) return LoginItemStatus::notRegistered;
    std::ostringstream contents;
    contents << input.rdbuf();
    // A file switched off by the desktop's session settings does not start anything.
    if (desktopEntryValue(contents.str(), "Hidden") == "true") return LoginItemStatus::notRegistered;
    if (desktopEntryValue(contents.str(), "X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::notRegistered;
    // An entry left by a copy of the program at another path starts nothing once that path is
    // gone; it counts as not registered so switching on writes this program's entry.
    try {
        if (desktopEntryValue(contents.str(), "Exec") != execValue(executable_.string())) {
            return LoginItemStatus::notRegistered;
        }
    } catch (const std::invalid_argument&) {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

void AutostartLoginItem::registerItem() { writeAtomically(file_, desktopEntry(executable_, name_)); }

void AutostartLoginItem::unregisterItem() {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) throwErrno("unlink");
}

std::string AutostartLoginItem::desktopEntry(const fs::path& executable, const std::string& name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=" +
           execValue(executable.string()) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartLoginItem::execValue(const std::string& executable) {
    if (!isValidUtf8(executable)) throw std::invalid_argument("the program path is not UTF-8");
    // The desktop reads the value in three steps: string escapes (\\, \n, \t, \r), field codes
    // (%%), then the quoting of arguments. Each is undone here in the reverse order.
    // A literal "%" must be written "%%", but GLib (and so the GNOME session that reads autostart
    // entries) looks for the program named in Exec before expanding "%%", finds no such file and
    // refuses the whole entry. Through env the program Exec names always exists, and env gets the
    // expanded path. env would read a path holding "=" as a variable, so that one cannot be started.
    const bool throughEnv = executable.find('%') != std::string::npos;
    if (throughEnv && executable.find('=') != std::string::npos) {
        throw std::invalid_argument("the program path holds both % and =");
    }
    std::string quoted = throughEnv ? "/usr/bin/env \"" : "\"";
    for (const char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        switch (c) {
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                // Other control characters have no escape in a desktop file.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    throw std::invalid_argument("the program path holds a control character");
                }
                value += c;
        }
    }
    return value;
}

LaunchAtLoginResult setOpensAtLogin(bool enabled, LoginItem& item) {
    const auto before = item.status();
    if (enabled) {
        if (before == LoginItemStatus::enabled) return LaunchAtLoginResult::enabled;
        if (before == LoginItemStatus::requiresApproval) return LaunchAtLoginResult::requiresApproval;
    } else if (before == LoginItemStatus::notRegistered || before == LoginItemStatus::notFound) {
        return LaunchAtLoginResult::disabled;
    }
    try {
        if (enabled) {
            item.registerItem();
        } else {
            item.unregisterItem();
        }
    } catch (...) {
        // The settings page shows its own message; the error adds nothing the user can act on.
        return LaunchAtLoginResult::failed;
    }
    switch (item.status()) {
        case LoginItemStatus::enabled:
            return LaunchAtLoginResult::enabled;
        case LoginItemStatus::requiresApproval:
            return LaunchAtLoginResult::requiresApproval;
        default:
            return LaunchAtLoginResult::disabled;
    }
}

LaunchAtLoginResult setOpensAtLogin(bool enabled) {
    auto item = AutostartLoginItem::forCurrentApplication();
    if (!item) return LaunchAtLoginResult::failed;
    return setOpensAtLogin(enabled, *item);
}

bool opensAtLogin() {
    const auto item = AutostartLoginItem::forCurrentApplication();
    return item && item->status() == LoginItemStatus::enabled;
}

}  // namespace tallimo
