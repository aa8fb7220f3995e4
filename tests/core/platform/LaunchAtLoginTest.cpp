/*
 * Checks how the application is switched to open at login, from the decision down to the desktop
 * file that carries it out. A scripted login item first drives setOpensAtLogin through
 * combinations of status and call outcome. The later tests use AutostartLoginItem on files in a
 * temporary environment: its Exec value is read back by a small parser written here, its entries
 * are validated and launched with the desktop's own tools where those are installed, and its
 * status is read from files of various contents. Registering writes the file, unregistering
 * removes it, and the status comes from what the file says.
 */
#include "core/platform/LaunchAtLogin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;
using Status = LoginItemStatus;
using Result = LaunchAtLoginResult;

// --- the decision over a login item ---

class ScriptedLoginItem final : public LoginItem {
public:
    // What status() answers until the first register or unregister call; after takes over from
    // then on, even when that call threw.
    Status before = Status::notRegistered;
    Status after = Status::notRegistered;
    bool callFails = false;
    int registers = 0;
    int unregisters = 0;

    // Switches on the number of calls made, so a test can script a call that returns normally and
    // yet leaves the status unchanged.
    Status status() const override { return (registers + unregisters) == 0 ? before : after; }
    void registerItem() override {
        // Counted before the throw, so a failed attempt still shows up in the expected number of
        // calls.
        ++registers;
        if (callFails) throw std::runtime_error("refused");
    }
    void unregisterItem() override {
        ++unregisters;
        if (callFails) throw std::runtime_error("refused");
    }
};

struct DecisionCase {
    const char* name;
    bool enable;
    Status before;
    bool callFails;
    // Has no effect in rows that expect no call. The row for enabling while waiting for approval
    // sets it to enabled and still expects requiresApproval, with no register call.
    Status after;
    Result expected;
    int registers;
    int unregisters;
};

TEST(LaunchAtLoginTest, OutcomeOfEachStatusAndCall) {
    // Three rules show in the rows: a status that already fits the wish leads to no call, a call
    // that throws gives failed, and otherwise the result is the status read again after the call.
    // So registering that returns normally but leaves the item notRegistered is reported as
    // disabled.
    const std::vector<DecisionCase> cases = {
        {"enable when enabled", true, Status::enabled, false, Status::enabled, Result::enabled, 0, 0},
        {"enable while waiting for approval", true, Status::requiresApproval, false, Status::enabled,
         Result::requiresApproval, 0, 0},
        {"enable registers", true, Status::notRegistered, false, Status::enabled, Result::enabled, 1, 0},
        {"enable when not found registers", true, Status::notFound, false, Status::enabled, Result::enabled, 1, 0},
        {"registered but now needs approval", true, Status::notRegistered, false, Status::requiresApproval,
         Result::requiresApproval, 1, 0},
        {"registered but status stays off", true, Status::notRegistered, false, Status::notRegistered, Result::disabled,
         1, 0},
        {"register fails", true, Status::notRegistered, true, Status::notRegistered, Result::failed, 1, 0},
        {"disable when not registered", false, Status::notRegistered, false, Status::notRegistered, Result::disabled, 0,
         0},
        {"disable when not found", false, Status::notFound, false, Status::notFound, Result::disabled, 0, 0},
        {"disable unregisters", false, Status::enabled, false, Status::notRegistered, Result::disabled, 0, 1},
        {"disable while waiting for approval", false, Status::requiresApproval, false, Status::notRegistered,
         Result::disabled, 0, 1},
        {"unregistered but still enabled", false, Status::enabled, false, Status::enabled, Result::enabled, 0, 1},
        {"unregister fails", false, Status::enabled, true, Status::enabled, Result::failed, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLoginItem item;
        item.before = c.before;
        item.after = c.after;
        item.callFails = c.callFails;
        // Every row gets a new item, since the call counters decide which status it reports.
        EXPECT_EQ(setOpensAtLogin(c.enable, item), c.expected);
        EXPECT_EQ(item.registers, c.registers);
        EXPECT_EQ(item.unregisters, c.unregisters);
    }
}

// --- the autostart desktop file ---

// Reads an Exec value back the way the desktop does: string escapes, then field codes, then the
// quoting of arguments. Returns the arguments.
std::vector<std::string> parseExec(const std::string& value) {
    // The three passes must run in this order, each undoing one layer. The value "/a\\\\b\\$c%%d"
    // becomes "/a\\b\$c%%d" after the string escapes, "/a\\b\$c%d" after the field codes, and the
    // single argument /a\b$c%d once the quoting is gone.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is by the else
        // branch.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
            // Stricter than plain unescaping: apart from n, t, r and s, a backslash may be
            // followed just by another one, so a quoting backslash that was not doubled, as in \$,
            // is refused here.
            if (next != 'n' && next != 't' && next != 'r' && next != 's' && next != '\\') {
                throw std::invalid_argument("unknown string escape");
            }
        } else {
            unescaped += value[i];
        }
    }
    std::string expanded;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%') {
            // Accepts "%%" and nothing else: "%u", or a "%" at the very end, would mean that a
            // path was written without doubling it.
            if (i + 1 >= unescaped.size() || unescaped[i + 1] != '%') throw std::invalid_argument("field code");
            // Skips the first "%" so that the second is appended: "100%% real" gives "100% real".
            ++i;
        }
        expanded += unescaped[i];
    }
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false;
    // Tells whether an argument has begun, which current being empty cannot: a pair of quotes with
    // nothing between them is an empty argument, while two spaces in a row add none.
    bool any = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (inQuotes) {
            // Inside quotes a backslash escapes just these four characters; before any other it
            // stands for itself and stays in the argument.
            if (c == '\\' && i + 1 < expanded.size() &&
                std::string_view("\"`$\\").find(expanded[i + 1]) != std::string_view::npos) {
                current += expanded[++i];
            } else if (c == '"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            // Keeps current, so quoted and unquoted pieces with no space between them join into
            // one argument: a"b c"d gives "ab cd".
            inQuotes = any = true;
        } else if (c == ' ') {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            // These characters are legal inside quotes alone; meeting one here means the writer
            // left out the quotes.
            if (std::string_view("\t\n'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
                throw std::invalid_argument("reserved character outside quotes");
            }
            current += c;
            any = true;
        }
    }
    if (inQuotes) throw std::invalid_argument("unterminated quote");
    // The last argument has no space after it to end it.
    if (any) arguments.push_back(current);
    return arguments;
}

TEST(LaunchAtLoginTest, ExecLineKeepsEveryCharacterOfThePath) {
    const std::vector<std::string> paths = {
        "/usr/bin/tallimo",
        "/home/ann/My Apps/tallimo",
        "/opt/100% real/tallimo",
        "/tmp/\"quoted\" $HOME `cmd` \\back\\slash/tallimo",
        "/tmp/semi;colon&amp|pipe(paren)*?#~<>'/tallimo",
        "/tmp/new\nline\ttab/tallimo",
        "/tmp/Übersicht/タリモ",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const auto value = AutostartLoginItem::execValue(path);
        // A raw line break would end the Exec line in the file and turn the rest of the path into
        // a line of its own.
        EXPECT_EQ(value.find('\n'), std::string::npos);
        // A path with "%" goes through env, which GLib can find before expanding "%%".
        const auto expected = path.find('%') != std::string::npos ? std::vector<std::string>{"/usr/bin/env", path}
                                                                  : std::vector<std::string>{path};
        EXPECT_EQ(parseExec(value), expected);
    }
    // Fixed strings beside the round trip, so that a mistake shared by the writer and the parser
    // above cannot go unnoticed.
    EXPECT_EQ(AutostartLoginItem::execValue("/usr/bin/tallimo"), "\"/usr/bin/tallimo\"");
    // The path is /a\b$c%d. Its backslash is doubled for the quoting and doubled again as a string
    // escape, giving four; "$" takes one quoting backslash, doubled to two; "%" is doubled once,
    // and its presence brings in env.
    EXPECT_EQ(AutostartLoginItem::execValue("/a\\b$c%d"), "/usr/bin/env \"/a\\\\\\\\b\\\\$c%%d\"");
    // env would take a path with "=" for a variable.
    EXPECT_THROW(AutostartLoginItem::execValue("/opt/100%/a=b/tallimo"), std::invalid_argument);
}

std::string readFile(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    return text.str();
}

// Runs through the shell with all output dropped. A program that is not installed also gives a
// non-zero status, which lets the callers use this to find out whether a tool is there.
bool commandSucceeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The entry written for any path passes the desktop's own checker, and GLib (which the GNOME
// session starts autostart entries with) loads it and starts exactly that program. A "%" in the
// path is the hard case: written "%%" as the rules say, GLib alone refuses a plain entry.
TEST(LaunchAtLoginTest, AutostartEntriesLoadAndStartTheProgram) {
    if (!commandSucceeds("desktop-file-validate --help")) GTEST_SKIP() << "desktop-file-utils is not installed";
    // Without gio the entries are still written and validated; the launch alone is left out.
    const bool haveGio = commandSucceeds("gio help launch");
    testing::TestEnvironment environment;
    const std::vector<std::string> folders = {
        "plain",
        "100% real",
        "%u%f%%",
        "trailing%",
        "\"quoted\" $HOME `cmd` \\back\\slash",
        "semi;colon&amp|pipe(paren)*?#~<>'",
        "Übersicht タリモ",
    };
    int index = 0;
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        // A program that says it ran, at a path with the folder's characters.
        const fs::path program = environment.root() / "programs" / folder / "tallimo";
        fs::create_directories(program.parent_path());
        // Named by number, so the proof that the program ran does not depend on the folder's
        // special characters.
        const fs::path marker = environment.root() / ("ran-" + std::to_string(index));
        {
            // The inner block closes the stream, so the whole script is written out before
            // anything starts it.
            std::ofstream script(program);
            script << "#!/bin/sh\ntouch " << shellQuoted(marker.string()) << "\n";
        }
        // The execute permission is needed to start the script; a newly created file does not have
        // it.
        fs::permissions(program, fs::perms::owner_all);

        // Each entry gets its own numbered folder, which does not exist yet: registering has to
        // create it. The index moves on here, after the marker above has used the same number.
        const auto file = environment.root() / "autostart" / std::to_string(index++) / kAutostartDesktopFileName;
        AutostartLoginItem item(file, program);
        ASSERT_EQ(setOpensAtLogin(true, item), Result::enabled);
        EXPECT_EQ(item.status(), Status::enabled);
        EXPECT_TRUE(commandSucceeds("desktop-file-validate " + shellQuoted(file.string()))) << readFile(file);
        if (!haveGio) continue;
        EXPECT_TRUE(commandSucceeds("gio launch " + shellQuoted(file.string()))) << readFile(file);
        bool ran = false;
        // The program may still be starting when gio returns, so this polls for the marker, up to
        // 6000 waits of 10 ms or about a minute, and stops as soon as it appears.
        for (int wait = 0; wait < 6000 && !(ran = fs::exists(marker)); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ran) << "the program did not start: " << readFile(file);
    }
}

TEST(LaunchAtLoginTest, PathsADesktopFileCannotHoldAreRefused) {
    // The byte 0xFF cannot occur in UTF-8, the encoding of desktop files.
    EXPECT_THROW(AutostartLoginItem::execValue("/tmp/\xff/tallimo"), std::invalid_argument);
    // The length of 8 carries the zero byte and the "b" into the string; without it the path would
    // be the harmless "/tmp/a".
    EXPECT_THROW(AutostartLoginItem::execValue(std::string("/tmp/a\0b", 8)), std::invalid_argument);
    EXPECT_THROW(AutostartLoginItem::execValue("/tmp/bell\a"), std::invalid_argument);

    // Registering such a path fails and writes nothing.
    testing::TestEnvironment environment;
    const auto file = environment.root() / "autostart" / kAutostartDesktopFileName;
    AutostartLoginItem item(file, "/tmp/\xff/tallimo");
    // The exception thrown for the path reaches the caller as a result, not as an exception.
    EXPECT_EQ(setOpensAtLogin(true, item), Result::failed);
    EXPECT_FALSE(fs::exists(file));
    // The folder may or may not have been created before the path was refused; if it was, no
    // temporary file may be left in it.
    if (fs::exists(file.parent_path())) {
        EXPECT_TRUE(fs::is_empty(file.parent_path()));
    }
}

TEST(LaunchAtLoginTest, RegisteringWritesTheAutostartFileAndUnregisteringRemovesIt) {
    testing::TestEnvironment environment;
    const auto file = environment.root() / "config" / "autostart" / kAutostartDesktopFileName;
    AutostartLoginItem item(file, "/opt/Tallimo App/tallimo");
    EXPECT_EQ(item.status(), Status::notRegistered);

    EXPECT_EQ(setOpensAtLogin(true, item), Result::enabled);
    // Compares the whole file, so a new key or a changed order of lines has to be made here too.
    EXPECT_EQ(readFile(file),
              "[Desktop Entry]\nType=Application\nName=Tallimo\nExec=\"/opt/Tallimo App/tallimo\"\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits. The mode is checked because a file made as a private
    // temporary one would keep its narrower permissions after the rename.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Only the file itself is left behind: the temporary file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Asking again for the state already reached is no error, for enabling here and for disabling
    // below once the file is gone.
    EXPECT_EQ(setOpensAtLogin(true, item), Result::enabled);
    EXPECT_EQ(setOpensAtLogin(false, item), Result::disabled);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(setOpensAtLogin(false, item), Result::disabled);
}

TEST(LaunchAtLoginTest, AFileSwitchedOffByTheSessionCountsAsNotRegistered) {
    testing::TestEnvironment environment;
    const auto file = environment.root() / kAutostartDesktopFileName;
    AutostartLoginItem item(file, "/usr/bin/tallimo");
    // Built for the same path as item, so the rows differ in the keys around it and not in the
    // program they start.
    const std::string exec = "Exec=" + AutostartLoginItem::execValue("/usr/bin/tallimo") + "\n";
    // Hidden=true or the GNOME key set to false switches the entry off, with or without spaces
    // around "=". Keys count in the [Desktop Entry] group alone: the Hidden=true under [Desktop
    // Action x] leaves the entry enabled.
    const std::vector<std::pair<std::string, Status>> cases = {
        {"[Desktop Entry]\nType=Application\n" + exec, Status::enabled},
        {"[Desktop Entry]\n" + exec + "Hidden=true\n", Status::notRegistered},
        {"[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled = false\n", Status::notRegistered},
        {"[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n", Status::enabled},
        // An entry of a copy at another path, or with no program at all, starts nothing of ours.
        {"[Desktop Entry]\nExec=\"/opt/old/tallimo\"\n", Status::notRegistered},
        {"[Desktop Entry]\nType=Application\n", Status::notRegistered},
    };
    for (const auto& [contents, status] : cases) {
        SCOPED_TRACE(contents);
        // The unnamed stream is closed at the end of this statement, so status() on the next line
        // reads the complete contents.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
        EXPECT_EQ(item.status(), status);
    }
    // Enabling replaces a switched-off file, or one of another program path, with an enabled one.
    for (const char* stale : {"[Desktop Entry]\nHidden=true\n", "[Desktop Entry]\nExec=\"/opt/old/tallimo\"\n"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << stale;
        // Since both stale files count as notRegistered, enabling does register and writes the
        // file anew, rather than stopping because a file is there.
        EXPECT_EQ(setOpensAtLogin(true, item), Result::enabled);
        EXPECT_EQ(item.status(), Status::enabled);
    }
}

TEST(LaunchAtLoginTest, AnUnwritableFolderGivesFailed) {
    testing::TestEnvironment environment;
    // The autostart "folder" is a file, so nothing can be written into it.
    const auto blocker = environment.root() / "autostart";
    // Creating the folder or a file below this path fails, whatever the permissions of the user
    // running the test.
    std::ofstream(blocker) << "not a folder";
    AutostartLoginItem item(blocker / kAutostartDesktopFileName, "/usr/bin/tallimo");
    EXPECT_EQ(setOpensAtLogin(true, item), Result::failed);

    // A folder in the file's place is no autostart entry, and is left alone.
    const auto folderInstead = environment.root() / "other" / kAutostartDesktopFileName;
    fs::create_directories(folderInstead);
    AutostartLoginItem other(folderInstead, "/usr/bin/tallimo");
    EXPECT_EQ(other.status(), Status::notRegistered);
    // The status is already notRegistered, so disabling has nothing to remove and the folder
    // survives.
    EXPECT_EQ(setOpensAtLogin(false, other), Result::disabled);
    EXPECT_TRUE(fs::is_directory(folderInstead));
}

TEST(LaunchAtLoginTest, TheApplicationsItemLivesInTheAutostartFolder) {
    testing::TestEnvironment environment;
    const auto item = AutostartLoginItem::forCurrentApplication();
    ASSERT_TRUE(item);
    // The environment puts the configuration folder under its own root, so the calls below do not
    // touch the autostart folder of whoever runs the test.
    EXPECT_EQ(item->file(), environment.root() / "config" / "autostart" / "org.pelmark.tallimo.desktop");
    // The forms without an item argument work on the application's own entry, which is why the
    // file of item changes with them.
    EXPECT_FALSE(opensAtLogin());
    EXPECT_EQ(setOpensAtLogin(true), Result::enabled);
    EXPECT_TRUE(opensAtLogin());
    // Compares just the start of the value, an opening quote and an absolute path, since the rest
    // depends on where the running program lies.
    EXPECT_NE(readFile(item->file()).find("Exec=\"/"), std::string::npos);
    EXPECT_EQ(setOpensAtLogin(false), Result::disabled);
    EXPECT_FALSE(opensAtLogin());
}

}  // namespace
}  // namespace tallimo
