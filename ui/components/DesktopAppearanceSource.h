#pragma once
// What the desktop says about appearance: its colour scheme, whether it asks for higher contrast and
// whether it turns animations off. Each value is absent until (or unless) the desktop tells it.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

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
/// The first window must show in the desktop's look, so a source is made with the portal's first
/// answers: the reads are sent with a time-out of kFirstAnswerBound and the source waits for them
/// (no longer, whatever the bus does) before its constructor returns, which is before any window of
/// the look is shown. A read that ran out then (the portal slow to start) is sent again and applied
/// when it comes, as any change. readAhead() sends them as the program starts, so they travel
/// while it sets up.
class PortalDesktopAppearanceSource final : public DesktopAppearanceSource {
    Q_OBJECT
public:
    /// How long the first answers may take: the portal is started on demand at a session's first
    /// start, which takes 60–130 ms.
    static constexpr int kFirstAnswerBoundMs = 200;

    /// Sends the session bus's reads now (right after the QApplication is made): the first source
    /// made on the session bus takes their answers instead of asking anew.
    static void readAhead();
    /// The same on `bus` (a test's own).
    static void readAhead(const QDBusConnection& bus);

    /// Follows the portal on `bus` (the session bus unless a test names its own).
    explicit PortalDesktopAppearanceSource(QObject* parent = nullptr);
    explicit PortalDesktopAppearanceSource(const QDBusConnection& bus, QObject* parent = nullptr);
    /// Whether the portal's SettingChanged signal reaches this source (false without a bus).
    bool followsChanges() const { return followsChanges_; }
    DesktopAppearance current() const override { return appearance_; }

    /// Applies one portal setting (used by the reply handlers and the change signal; public for tests).
    void applySetting(const QString& settingNamespace, const QString& key, const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& settingNamespace, const QString& key);
    QDBusConnection bus_;
    DesktopAppearance appearance_;
    bool followsChanges_ = false;
};

}  // namespace tallimo
