#pragma once
// What the desktop says about appearance: its colour scheme, whether it asks for higher contrast and
// whether it turns animations off. Each value is absent until (or unless) the desktop tells it.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <memory>
#include <optional>

namespace tallimo {

enum class DesktopColorScheme { noPreference, dark, light };

struct DesktopAppearance {
    std::optional<DesktopColorScheme> colorScheme;
    std::optional<bool> highContrast;
    std::optional<bool> reducedMotion;
    bool operator==(const DesktopAppearance&) const = default;
};

class DesktopAppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopAppearanceSource() override = default;
    virtual DesktopAppearance current() const = 0;

Q_SIGNALS:
    void changed();
};

/// A source whose values the owner sets: tests, the gallery, and machines without a desktop.
class StaticDesktopAppearanceSource final : public DesktopAppearanceSource {
    Q_OBJECT
public:
    explicit StaticDesktopAppearanceSource(DesktopAppearance appearance = {}, QObject* parent = nullptr);
    DesktopAppearance current() const override { return appearance_; }
    /// Replaces the values and announces the change when they differ.
    void set(DesktopAppearance appearance);

private:
    DesktopAppearance appearance_;
};

/// The freedesktop settings portal (org.freedesktop.portal.Settings): "org.freedesktop.appearance"
/// "color-scheme" and "contrast", and GNOME's "enable-animations"; changes arrive through the
/// portal's SettingChanged signal.
///
/// The first window must show in the desktop's look, but need not wait for it to be built. The reads
/// are sent as the program starts (readAhead()), and the source is made at once with what has come by
/// then; the first window to show (or whoever draws in the look before any window shows, through
/// settle()) waits for the rest, counted from when they were sent: kFirstAnswerBoundMs for a portal
/// that was running then, kActivationBoundMs for one the bus had to start for them (at the first
/// start of a session), and not at all where there is no portal. An answer later than that is
/// applied when it comes, as any change.
class PortalDesktopAppearanceSource final : public DesktopAppearanceSource {
    Q_OBJECT
public:
    /// How long the first answers of a running portal may take.
    static constexpr int kFirstAnswerBoundMs = 200;
    /// How long the first answers may take when the bus starts the portal for them: 300–400 ms on
    /// a desktop at rest, more while a session's other programs start beside it.
    static constexpr int kActivationBoundMs = 1500;

    /// Sends the session bus's reads now (right after the QApplication is made): the first source
    /// made on the session bus takes their answers instead of asking anew.
    static void readAhead();
    /// The same on `bus` (a test's own).
    static void readAhead(const QDBusConnection& bus);

    /// Follows the portal on `bus` (the session bus unless a test names its own).
    explicit PortalDesktopAppearanceSource(QObject* parent = nullptr);
    explicit PortalDesktopAppearanceSource(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalDesktopAppearanceSource() override;
    /// Whether the portal's SettingChanged signal reaches this source (false without a bus).
    bool followsChanges() const { return followsChanges_; }
    DesktopAppearance current() const override { return appearance_; }

    /// Waits for the first answers still on their way, within their bound, and applies what came.
    /// The first window to show calls it by itself; a program that draws in the look before any
    /// window shows (a picture of a widget) calls it first.
    void settle();
    /// Whether no first answer is awaited any more.
    bool settled() const { return settled_; }

    /// Applies one portal setting (used by the reply handlers and the change signal; public for tests).
    void applySetting(const QString& settingNamespace, const QString& key, const QVariant& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onSettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

private:
    struct Pending;
    /// Applies a finished first read and forgets it; true when the look changed.
    bool take(const QString& settingNamespace, const QString& key, const QDBusPendingCall& call);
    bool apply(const QString& settingNamespace, const QString& key, const QVariant& value);
    void stopWaiting();

    QDBusConnection bus_;
    DesktopAppearance appearance_;
    bool followsChanges_ = false;
    bool settled_ = true;
    std::unique_ptr<Pending> pending_;
};

}  // namespace tallimo
