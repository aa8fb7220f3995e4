// Renders every registered page with demo data, light and dark, into PNG files, so the interface can
// be reviewed without a desktop. Usage: tallimo_gallery [output folder] [name filter]
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyleFactory>

#include <cstdio>
#include <memory>

#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/FakeClock.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/Theme.h"

namespace tallimo::gallery {

std::vector<GalleryPage>& galleryPages() {
    static std::vector<GalleryPage> pages;
    return pages;
}

/// The gallery's fixed moment: Tuesday 14 April 2026, 10:00 UTC.
Date galleryNow() { return Date::fromUnix(1776160800); }

}  // namespace tallimo::gallery

int main(int argc, char** argv) {
    using namespace tallimo;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The app's control family over Fusion, as the app draws it over the desktop's style.
    QApplication::setStyle(new ThemeControlStyle(QStyleFactory::create("Fusion")));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/test/gallery");
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    testing::FakeClock clock(gallery::galleryNow());
    int written = 0;
    int failed = 0;
    for (const bool dark : {false, true}) {
        ViewEnvironmentHost::Options options;
        options.clock = &clock;
        options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
            DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, false});
        options.paletteIsDark = dark;
        options.appliesToApplication = true;
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        options.fixedDisplay = UsageDisplayPreference::used;
        ViewEnvironmentHost host(std::move(options));
        for (const auto& page : gallery::galleryPages()) {
            const QString name = QString::fromStdString(page.name);
            if (!filter.isEmpty() && !name.contains(filter)) continue;
            std::unique_ptr<QWidget> widget(page.make(host.environment()));
            widget->setAutoFillBackground(true);
            widget->ensurePolished();
            const QSize hint = widget->sizeHint().expandedTo(QSize(16, 16));
            QSize size(page.size.width() > 0 ? page.size.width() : hint.width(),
                       page.size.height() > 0 ? page.size.height() : hint.height());
            if (page.size.height() <= 0 && widget->hasHeightForWidth())
                size.setHeight(widget->heightForWidth(size.width()));
            widget->resize(size);
            widget->show();
            QApplication::processEvents();
            const QString file = QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"));
            if (widget->grab().save(file)) {
                ++written;
            } else {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failed;
            }
        }
    }
    std::printf("gallery: %d images in %s\n", written, qPrintable(folder));
    return failed == 0 ? 0 : 1;
}
