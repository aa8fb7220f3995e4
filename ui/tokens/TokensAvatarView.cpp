#include "ui/tokens/TokensAvatarView.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <thread>

#include "core/app/presentation/TokensProfileLinks.h"
#include "core/platform/UrlLoader.h"
#include "ui/components/Fonts.h"

namespace tallimo {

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
    QPointer<TokensAvatarView> self(this);
    UrlLoader* loader = env_.imageLoader;
    // The fetch runs on its own thread, never joined from the GUI thread: the view only asks it to
    // stop, and a late result finds the view gone.
    std::thread([self, loader, request, stop = stop_.get_token()] {
        QImage image;
        try {
            const auto response = loader->send(request, stop);
            if (response.isSuccess()) {
                image.loadFromData(reinterpret_cast<const uchar*>(response.body.data()),
                                   static_cast<int>(response.body.size()));
            }
        } catch (...) {
            return;  // no picture: the initials stay
        }
        if (image.isNull() || stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, image] {
                if (!self) return;
                self->picture_ = image;
                self->update();
                Q_EMIT self->pictureLoaded();
            },
            Qt::QueuedConnection);
    }).detach();
}

TokensAvatarView::~TokensAvatarView() { stop_.request_stop(); }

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
        const QImage scaled =
            picture_.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(rect(), scaled,
                          QRect(QPoint((scaled.width() - width() * devicePixelRatioF()) / 2,
                                       (scaled.height() - height() * devicePixelRatioF()) / 2),
                                size() * devicePixelRatioF()));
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
