// Renders every registered page with demo data, light and dark, into PNG files, so the interface can
// be reviewed without a desktop: at 1x into the output folder, then (run again by itself at a device
// pixel ratio of 2) at 2x into its "2x" subfolder. Each 1x page is checked as it is drawn: every
// shown label's text at 9 px or more and at WCAG 2.1 contrast against what it is drawn on (4.5:1, or
// 3:1 for large text), and nothing scrolling sideways; "contrast-report.txt" lists what falls short.
// Usage: tallimo_gallery [output folder] [name filter] [--strict: exit 2 when the check finds any]
//        [--1x: skip the 2x run]
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScrollBar>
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

namespace {

// The colour most of `area` shows: behind a line of text, its background.
QColor dominantColor(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The page's shown labels that are too small or too faint, one line each.
QStringList checkText(const QString& page, QWidget& root, const QImage& image) {
    QStringList problems;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().trimmed().isEmpty() || label->width() <= 0) continue;
        // Only labels drawn in their palette's colour: rich text may colour itself.
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
        const QRect area(label->mapTo(&root, QPoint(0, 0)), label->size());
        if (!image.rect().intersects(area)) continue;
        const QFontInfo font(label->font());
        const QString name =
            QStringLiteral("%1: \"%2\"").arg(page, label->text().left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        if (font.pixelSize() < 9) problems << QStringLiteral("%1 is %2 px").arg(name).arg(font.pixelSize());
        QColor text =
            label->palette().color(label->isEnabled() ? QPalette::Active : QPalette::Disabled, label->foregroundRole());
        const QColor behind = dominantColor(image, area);
        if (!label->isEnabled()) continue;  // disabled text has no floor
        const bool large = font.pixelSize() >= 24 || (font.bold() && font.pixelSize() >= 19);
        const double floor = large ? 3.0 : 4.5;
        const double ratio = Theme::contrastRatio(text, behind);
        if (ratio + 0.005 < floor) {
            problems << QStringLiteral("%1 at %2:1 (%3 on %4, floor %5:1)")
                            .arg(name)
                            .arg(ratio, 0, 'f', 2)
                            .arg(text.name(QColor::HexArgb), behind.name())
                            .arg(floor, 0, 'f', 1);
        }
    }
    // No page is wider than its window: a scroll area that can scroll sideways means content wider
    // than the room it was given.
    for (QAbstractScrollArea* area : root.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&root) || area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) continue;
        const int overflow = area->horizontalScrollBar()->maximum();
        if (overflow > 0) {
            problems << QStringLiteral("%1: %2 \"%3\" is %4 px wider than its room")
                            .arg(page, QString::fromLatin1(area->metaObject()->className()), area->objectName())
                            .arg(overflow);
        }
    }
    return problems;
}

}  // namespace

}  // namespace tallimo::gallery

int main(int argc, char** argv) {
    using namespace tallimo;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The 2x run is this program again, at a device pixel ratio of 2 from the start.
    const bool scaled = qEnvironmentVariableIsSet("TALLIMO_GALLERY_2X");
    if (scaled) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    // The app's control family over Fusion, as the app draws it over the desktop's style.
    QApplication::setStyle(new ThemeControlStyle(QStyleFactory::create("Fusion")));
    QStringList positional;
    bool strict = false;
    bool only1x = false;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--strict")) {
            strict = true;
        } else if (argument == QLatin1String("--1x")) {
            only1x = true;
        } else {
            positional << argument;
        }
    }
    const QString folder = positional.value(0, QStringLiteral("build/test/gallery"));
    const QString filter = positional.value(1);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    testing::FakeClock clock(gallery::galleryNow());
    int written = 0;
    int failed = 0;
    QStringList problems;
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
            const QPixmap picture = widget->grab();
            if (!scaled) {
                problems << gallery::checkText(QFileInfo(file).fileName(), *widget,
                                               picture.toImage().convertToFormat(QImage::Format_RGB32));
            }
            if (picture.save(file)) {
                ++written;
            } else {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failed;
            }
        }
    }
    std::printf("gallery: %d images in %s\n", written, qPrintable(folder));
    if (scaled) return failed == 0 ? 0 : 1;

    QFile report(QDir(folder).filePath(QStringLiteral("contrast-report.txt")));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        report.write(problems.join(QLatin1Char('\n')).toUtf8());
        report.write("\n");
    }
    std::printf("gallery: %lld text findings (contrast-report.txt)\n", static_cast<long long>(problems.size()));

    if (failed != 0) return 1;
    const int verdict = strict && !problems.isEmpty() ? 2 : 0;
    if (only1x) return verdict;

    // The same pages at 2x.
    QStringList arguments{QDir(folder).filePath(QStringLiteral("2x"))};
    if (!filter.isEmpty()) arguments << filter;
    QProcess twice;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALLIMO_GALLERY_2X"), QStringLiteral("1"));
    twice.setProcessEnvironment(environment);
    twice.setProcessChannelMode(QProcess::ForwardedChannels);
    twice.start(QCoreApplication::applicationFilePath(), arguments);
    const bool scaledOk =
        twice.waitForFinished(-1) && twice.exitStatus() == QProcess::NormalExit && twice.exitCode() == 0;
    return scaledOk ? verdict : 1;
}
