#pragma once
// The profile's round picture: the initials on a muted disc until the picture has loaded. The
// picture is fetched on a worker thread, only from an https address, at most 2 MB, and shown when it
// decodes; the fetch is asked to stop when the view goes away (the image loader outlives every view).
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <stop_token>
#include <string>

#include "core/app/tokens/TokensProfile.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensAvatarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 40;
    static constexpr std::size_t kMaximumBytes = 2 * 1024 * 1024;

    TokensAvatarView(const ViewEnvironment& env, const TokensProfile& profile, QWidget* parent = nullptr);
    ~TokensAvatarView() override;

    /// The first two characters of the display name when there is one (even blank), else of the name,
    /// upper-cased.
    static QString initials(const TokensProfile::User& user);
    QString initialsText() const { return initials_; }
    bool hasPicture() const { return !picture_.isNull(); }
    /// The address being loaded; nothing when none is (no loader, or not https).
    const std::optional<std::string>& requestedUrl() const { return url_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

Q_SIGNALS:
    void pictureLoaded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
    QString initials_;
    std::optional<std::string> url_;
    QImage picture_;
    std::stop_source stop_;
};

}  // namespace tallimo
