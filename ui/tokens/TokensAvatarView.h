#pragma once
// The profile's round picture: the initials on a muted disc until the picture has loaded. The
// picture is fetched on a worker thread, only from an https address, at most 2 MB, and decoded
// there to the size it is drawn at. Only raster formats are read (an SVG costs what its drawing
// costs, whatever its size), and a picture whose stated size is unknown or has a side above 2,048
// pixels is refused before decoding. The view keeps only that small square. Closing
// the view stops the fetch without waiting for it; the fetch holds the loader it uses.
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "core/app/tokens/TokensProfile.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class MainQueue;
class WorkerJobs;

class TokensAvatarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 40;
    static constexpr std::size_t kMaximumBytes = 2 * 1024 * 1024;
    /// The longest side a picture may state; anything larger is refused unread. The decoders of
    /// some formats (PNG among them) build the whole picture before scaling it, so this bounds the
    /// memory of a decode: 2,048 x 2,048 at 4 bytes a pixel is 16 MB, ample for a picture drawn a
    /// few hundred pixels across at twice the density.
    static constexpr int kMaximumSourceSide = 2048;

    TokensAvatarView(const ViewEnvironment& env, const TokensProfile& profile, QWidget* parent = nullptr);
    ~TokensAvatarView() override;

    /// The first two characters of the display name when there is one (even blank), else of the name,
    /// upper-cased.
    static QString initials(const TokensProfile::User& user);
    /// The picture in `bytes` decoded to a square of `pixelSide` pixels (the middle of the picture,
    /// scaled to cover it); null when it does not decode, states no size, or states a side above
    /// kMaximumSourceSide. Runs on the loading thread.
    static QImage decodePicture(const std::string& bytes, int pixelSide);

    QString initialsText() const { return initials_; }
    bool hasPicture() const { return !picture_.isNull(); }
    /// The picture as kept and drawn (device pixels).
    const QImage& picture() const { return picture_; }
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
    // Last: the fetch stops (unwaited) before the rest goes.
    std::unique_ptr<MainQueue> queue_;
    std::unique_ptr<WorkerJobs> fetch_;
};

}  // namespace tallimo
