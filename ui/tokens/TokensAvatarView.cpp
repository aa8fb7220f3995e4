#include "ui/tokens/TokensAvatarView.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "core/app/presentation/TokensProfileLinks.h"
#include "core/platform/UrlLoader.h"
#include "core/platform/WorkerJobs.h"
#include "ui/components/Fonts.h"

namespace tallimo {

namespace {

// Answers come back through the view's own event loop, and only while the view exists (queued
// calls die with their context object).
class ViewQueue final : public MainQueue {
public:
    explicit ViewQueue(QObject& context) : context_(context) {}
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(
            &context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }

private:
    QObject& context_;
};

}  // namespace

TokensAvatarView::TokensAvatarView(const ViewEnvironment& env, const TokensProfile& profile, QWidget* parent)
    : QWidget(parent), env_(env), initials_(initials(profile.user)) {
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(kSide, kSide);
    setAccessibleName({});
    if (!env_.imageLoader) return;
    url_ = TokensProfileLinks::loadableAvatar(profile);
    if (!url_) return;
    HttpRequest request;
    request.url = *url_;
    request.timeoutSeconds = 20;
    request.maxBodyBytes = kMaximumBytes;
    const int pixelSide = static_cast<int>(std::ceil(kSide * devicePixelRatioF()));
    queue_ = std::make_unique<ViewQueue>(*this);
    fetch_ = std::make_unique<WorkerJobs>(*queue_, WorkerJobs::Ending::detach);
    // The fetch and the decoding hold the loader and the request themselves: the view may go first.
    fetch_->run(
        [loader = env_.imageLoader, request, pixelSide](std::stop_token stop) {
            try {
                const auto response = loader->send(request, stop);
                if (!response.isSuccess() || stop.stop_requested()) return QImage();
                return decodePicture(response.body, pixelSide);
            } catch (...) {
                return QImage();  // no picture: the initials stay
            }
        },
        [this](const QImage& image) {
            if (image.isNull()) return;
            picture_ = image;
            picture_.setDevicePixelRatio(devicePixelRatioF());
            update();
            Q_EMIT pictureLoaded();
        });
}

TokensAvatarView::~TokensAvatarView() {
    if (fetch_) fetch_->stopAll();
}

QImage TokensAvatarView::decodePicture(const std::string& bytes, int pixelSide) {
    if (pixelSide <= 0) return {};
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Raster pictures only, by their content (never by a name a server chose).
    static const QList<QByteArray> kRasterFormats = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    if (!kRasterFormats.contains(reader.format())) return {};
    // The size the file states, read before anything is decoded: a small file may state a huge one.
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.isEmpty() || stated.width() > kMaximumSourceSide ||
        stated.height() > kMaximumSourceSide)
        return {};
    // Scaled to cover the square, then its middle. The PNG decoder still builds the whole picture
    // first and scales it after: the stated size's cap above is what bounds the memory.
    const QSize covering = stated.scaled(pixelSide, pixelSide, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(covering);
    reader.setScaledClipRect(
        QRect((covering.width() - pixelSide) / 2, (covering.height() - pixelSide) / 2, pixelSide, pixelSide));
    QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(pixelSide, pixelSide)) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString TokensAvatarView::initials(const TokensProfile::User& user) {
    const std::string& source = user.displayName ? *user.displayName : user.username;
    return QString::fromStdString(source).left(2).toUpper();
}

void TokensAvatarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setClipPath(circle);
    if (!picture_.isNull()) {
        // Already the drawn size: nothing is scaled here.
        painter.drawImage(rect(), picture_);
    } else {
        painter.fillRect(rect(), env_.color(ThemeColor::controlBackground));
        painter.setPen(env_.color(ThemeColor::secondaryText));
        painter.setFont(Fonts::headline());
        painter.drawText(rect(), Qt::AlignCenter, initials_);
    }
    painter.setClipping(false);
    QColor border = env_.color(ThemeColor::divider);
    border.setAlphaF(border.alphaF() * 0.6);
    painter.setPen(QPen(border, 1));
    painter.drawPath(circle);
}

}  // namespace tallimo
