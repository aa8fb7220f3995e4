// Gallery pages of the shared components.
#include <QPainter>

#include "corvaneMac/components/MacTheme.h"
#include "tests/gallery/GalleryRegistry.h"

namespace tallimo::gallery {
namespace {

// Every palette colour as a labelled swatch, so a change of the palette is seen at a glance.
class ThemeSwatches final : public QWidget {
public:
    explicit ThemeSwatches(const ViewEnvironment& env) : env_(env) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), env_.color(ThemeColor::windowBackground));
        QFont font = painter.font();
        font.setPixelSize(11);
        painter.setFont(font);
        for (int i = 0; i < kThemeColorCount; ++i) {
            const auto role = static_cast<ThemeColor>(i);
            const QRect row(12, 10 + i * 22, width() - 24, 18);
            painter.fillRect(QRect(row.left(), row.top(), 40, 18), env_.color(role));
            painter.setPen(env_.color(ThemeColor::divider));
            painter.drawRect(QRect(row.left(), row.top(), 40, 18).adjusted(0, 0, -1, -1));
            painter.setPen(env_.color(ThemeColor::primaryText));
            painter.drawText(row.adjusted(52, 0, 0, 0), Qt::AlignVCenter, QString::fromUtf8(MacTheme::name(role).data()));
        }
    }

private:
    const ViewEnvironment& env_;
};

const GalleryRegistration themePage{"components-theme", QSize(320, 22 * kThemeColorCount + 20),
                                    [](const ViewEnvironment& env) { return new ThemeSwatches(env); }};

}  // namespace
}  // namespace tallimo::gallery
