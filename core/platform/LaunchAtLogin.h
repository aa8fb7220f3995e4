#pragma once
// Opening the application at login, through an XDG autostart desktop file
// ("$XDG_CONFIG_HOME/autostart/org.pelmark.tallimo.desktop"). The decision of what to do for a
// wanted state works on a LoginItem, so tests can drive every status and every failure.
#include <filesystem>
#include <optional>
#include <string>

namespace tallimo {

/// The outcome shown by the settings page.
enum class LaunchAtLoginResult { enabled, disabled, requiresApproval, failed };

/// The state of the login item. The desktop never asks for approval, but the case is kept so the
/// decision stays complete.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    /// Throws on failure.
    virtual void registerItem() = 0;
    /// Throws on failure.
    virtual void unregisterItem() = 0;
};

/// The autostart desktop file of this application.
class AutostartLoginItem final : public LoginItem {
public:
    /// `file` is the desktop file to manage; `executable` the program its Exec line starts, `name`
    /// the name the desktop's session settings show for it.
    AutostartLoginItem(std::filesystem::path file, std::filesystem::path executable, std::string name = "Tallimo");
    /// The file in $XDG_CONFIG_HOME/autostart and the running program (/proc/self/exe); nothing when
    /// either cannot be determined.
    static std::optional<AutostartLoginItem> forCurrentApplication();
    /// The widget host's file in $XDG_CONFIG_HOME/autostart, starting tallimo-widgets from the
    /// running program's folder (the app and the host are installed side by side).
    static std::optional<AutostartLoginItem> forWidgetHost();

    /// enabled when the file exists, starts this executable and is not switched off (Hidden,
    /// X-GNOME-Autostart-enabled=false); notRegistered otherwise.
    LoginItemStatus status() const override;
    /// Writes the desktop file atomically (temp file, fsync, rename).
    void registerItem() override;
    /// Removes the desktop file; an absent file counts as removed.
    void unregisterItem() override;

    const std::filesystem::path& file() const { return file_; }

    /// The file's text: a Desktop Entry named `name` starting `executable`.
    static std::string desktopEntry(const std::filesystem::path& executable, const std::string& name = "Tallimo");
    /// The Exec value for a program path: quoted and escaped so every character survives the
    /// desktop's string unescaping, field-code expansion and argument parsing. A path with "%" is
    /// started through /usr/bin/env (see the definition). Throws for text that cannot be written
    /// into a desktop file (not UTF-8, or holding a NUL), and for a path with both "%" and "=".
    static std::string execValue(const std::string& executable);

private:
    std::filesystem::path file_;
    std::filesystem::path executable_;
    std::string name_;
};

/// The name of the autostart desktop file.
inline constexpr const char* kAutostartDesktopFileName = "org.pelmark.tallimo.desktop";
/// The name of the widget host's autostart desktop file.
inline constexpr const char* kWidgetHostAutostartDesktopFileName = "org.pelmark.tallimo.widgets.desktop";

/// Turns opening at login on or off on `item`: an item already in the wanted state (or waiting for
/// approval, when enabling) is left alone; a failing register or unregister gives `failed`; after a
/// successful one the status read again decides.
LaunchAtLoginResult setOpensAtLogin(bool enabled, LoginItem& item);
/// The same on this application's autostart file; `failed` when there is none.
LaunchAtLoginResult setOpensAtLogin(bool enabled);
/// Whether this application opens at login now.
bool opensAtLogin();

}  // namespace tallimo
