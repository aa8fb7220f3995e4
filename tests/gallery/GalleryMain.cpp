// Renders every registered page with demo data, light and dark, into PNG files, so the interface can
// be reviewed without a desktop: at 1x into the output folder, then (run again by itself at a device
// pixel ratio of 2) at 2x into its "2x" subfolder. Each page is checked as it is drawn, at every
// ratio: every text it paints (a label's, a link's, a caption a widget draws itself) at 9 px or more
// and at WCAG 2.1 contrast against what it is drawn on (4.5:1, or 3:1 for large text), every symbol
// at 3:1, no label's text cut off by its own box, nothing drawn over a text, and nothing scrolling
// sideways; "contrast-report.txt" lists what falls short.
// Usage: tallimo_gallery [output folder] [name filter] [--strict: exit 2 when the check finds any]
//        [--1x: skip the 2x run] [--theme-switch: instead, every page through changes of look]
//        [--text-scale <factor>: the desktop's text that much larger, 1.5 for 150 %]
//        [--focus-check: instead, Tab round the window's pages, each stop showing a focus ring]
//        [--self-check: instead, check that the checks find faults planted on purpose]
//        [--shard <k>/<n>: only the k-th of n even shares of the pages, so ctest can run the shares
//         side by side; every page falls in exactly one share]
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/platform/Preferences.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/gallery/WidgetFrame.h"
#include "tests/support/FakeClock.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/FocusRing.h"
#include "ui/components/PaintedItem.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"
#include "ui/components/ThemeFollow.h"
#include "ui/overview/QuotaList.h"
#include "ui/receipt/TokensReceiptShareView.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widgethost/host/WidgetGalleryDialog.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo::gallery {

std::vector<GalleryPage>& galleryPages() {
    static std::vector<GalleryPage> pages;
    return pages;
}

/// The gallery's fixed moment: Tuesday 14 April 2026, 10:00 UTC.
Date galleryNow() { return Date::fromUnix(1776160800); }

namespace {

// The pages one run renders: those whose name holds the filter, and of them the ones in the run's
// share. Pages are dealt to the shares round-robin in the order of their names, so the shares are
// alike in size and the same in every run of one build.
class PageChoice {
public:
    PageChoice(QString filter, int shard, int shards) : filter_(std::move(filter)) {
        if (shards <= 1) return;
        QStringList names;
        for (const auto& page : galleryPages()) names << QString::fromStdString(page.name);
        names.sort();
        for (int i = shard - 1; i < names.size(); i += shards) shareNames_ << names[i];
        sharded_ = true;
    }
    bool takes(const QString& name) const {
        if (!filter_.isEmpty() && !name.contains(filter_)) return false;
        return !sharded_ || shareNames_.contains(name);
    }

private:
    QString filter_;
    bool sharded_ = false;
    QStringList shareNames_;
};

// The colour most of `area` shows: behind a line of text, its background.
// Each colour `area` shows (alpha ignored) with the number of its pixels: a text's box holds a few
// dozen colours over thousands of pixels, so whatever is judged per colour is judged once per colour
// instead of once per pixel.
QHash<QRgb, int> colorCounts(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    // The checks' images hold plain 32-bit pixels, read straight from their lines; any other format
    // goes through QImage::pixel, which converts.
    const bool plain = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    // Counted in runs of one colour: most of a box is its background, row after row.
    QRgb run = 0;
    int length = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = (plain ? line[x] : image.pixel(x, y)) | 0xff000000u;
            if (length > 0 && pixel == run) {
                ++length;
                continue;
            }
            if (length > 0) counts[run] += length;
            run = pixel;
            length = 1;
        }
    }
    if (length > 0) counts[run] += length;
    return counts;
}

// The colour with the most pixels among `counts` (the lowest on a tie, so a run does not depend on
// the hash's order).
QRgb mostCommon(const QHash<QRgb, int>& counts) {
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most || (it.value() == most && it.key() < best)) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

QColor dominantColor(const QImage& image, const QRect& area) {
    return QColor::fromRgb(mostCommon(colorCounts(image, area)));
}

// The room `label`'s text needs when its box cuts it off (a word or a line it cannot show), else an
// empty size. Text that wraps is laid out at the box's width; other text needs its whole line.
QSize clippedBy(const QLabel& label) {
    const QRect box = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    QSize needed;
    if (label.textFormat() == Qt::RichText ||
        (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setDocumentMargin(0);
        document.setHtml(label.text());
        if (label.wordWrap()) document.setTextWidth(box.width());
        needed = QSizeF(label.wordWrap() ? document.idealWidth() : document.size().width(), document.size().height())
                     .toSize();
    } else {
        const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
        // A rolling figure draws itself smaller to fit its box, down to a least size.
        const auto* rolling = qobject_cast<const RollingNumberLabel*>(&label);
        const QFontMetrics metrics(rolling ? rolling->fittedFont() : label.font());
        needed = metrics.boundingRect(box, flags, label.text()).size();
        // The lines' room above the tallest letter and below the lowest, and the leading after the
        // last line, hold nothing: a box may cut them and show every letter whole.
        const int ink = metrics.tightBoundingRect(label.text().section(QLatin1Char('\n'), 0, 0)).height();
        needed.rheight() -= std::max(0, metrics.leading()) + std::max(0, metrics.height() - ink);
    }
    // A pixel of rounding either way is no cut.
    if (needed.width() <= box.width() + 1 && needed.height() <= box.height() + 1) return {};
    return needed;
}

// `area` (the page's logical pixels) in `image`'s pixels.
QRect inPixels(const QImage& image, const QRectF& area) {
    const qreal ratio = image.devicePixelRatio();
    return QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect();
}

bool isLarge(const QFont& font) {
    const QFontInfo info(font);
    return info.pixelSize() >= 24 || (info.weight() >= QFont::Bold && info.pixelSize() >= 19);
}

// Whether `a` and `b` share more than a sliver: two pixels each way.
bool overlaps(const QRectF& a, const QRectF& b) {
    const QRectF common = a & b;
    return common.width() >= 2 && common.height() >= 2;
}

QString quoted(const QString& text) {
    return QStringLiteral("\"%1\"").arg(text.left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

QString widgetName(const QWidget* widget) {
    if (!widget) return QStringLiteral("?");
    const QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name.left(40));
}

// The colour most of `area` shows other than `ink`: what a text or a symbol is drawn on, even where
// the ink itself fills most of its box.
QColor colorBehind(const QImage& image, const QRect& area, const QColor& ink) {
    const QRect inside = area.adjusted(-2, -2, 2, 2).intersected(image.rect());
    const QColor opaque = QColor::fromRgb(ink.rgb());
    auto counts = colorCounts(image, inside);
    counts.removeIf([&](const QHash<QRgb, int>::iterator& entry) {
        return Theme::contrastRatio(QColor::fromRgb(entry.key()), opaque) < 1.15;
    });
    if (counts.isEmpty()) return dominantColor(image, area);
    return QColor::fromRgb(mostCommon(counts));
}

// Text that is a picture, not words to read: a service's monogram in its mark or as a watermark
// (one or two letters, nothing else), and everything drawn inside an illustration of the app (the
// onboarding's preview card and phone, the widget guide's desktop, the printed receipt). Such text
// has no contrast or size floor (logotypes and incidental text), and a watermark sits under words.
bool isPictureText(const PaintedItem& item) {
    const QString letters = item.text.trimmed();
    if (!letters.isEmpty() && letters.size() <= 2 &&
        std::all_of(letters.begin(), letters.end(), [](QChar c) { return c.isLetter(); }))
        return true;
    static const char* const illustrations[] = {"tallimo::OnboardingPreviewCard", "tallimo::ShowcasePhone",
                                                "tallimo::WidgetGuideDesktopScene", "tallimo::TokensProfileReceipt"};
    for (const QWidget* widget = item.widget; widget; widget = widget->parentWidget()) {
        for (const char* name : illustrations) {
            if (qstrcmp(widget->metaObject()->className(), name) == 0) return true;
        }
    }
    return false;
}

// Everything the page paints, judged as it reaches the screen: each run of text (a label's, a link's
// in rich text, a caption a widget draws itself) at 9 px or more and at its floor against what it is
// drawn on (4.5:1, 3:1 large); each symbol (a picture in one colour) at 3:1; and nothing drawn over
// a text: another text, or a shape or picture of another widget, under it or over it.
QStringList checkDrawn(const QString& page, QWidget& root, const QImage& image) {
    QStringList problems;
    // A widget's texts under an opacity effect (a row without credentials fades its marks and bars)
    // are judged as faint as the effect draws them. The app's views are still recorded as they were:
    // an effect's widget as one picture.
    std::vector<PaintedItem> items = recordPainting(root, [](const QWidget& dimmed) {
        for (const QWidget* widget = &dimmed; widget; widget = widget->parentWidget()) {
            if (dynamic_cast<const WidgetFrame*>(widget)) return true;
        }
        return false;
    });
    // The desktop round a widget's corners is not drawn over its content: the content is cut there.
    std::erase_if(items, [](const PaintedItem& item) {
        return item.widget && item.widget->objectName() == QLatin1String(WidgetCorners::kObjectName);
    });
    const auto judged = [](const PaintedItem& item) { return item.widget && item.widget->isEnabled(); };
    for (const PaintedItem& item : items) {
        if (!judged(item)) continue;  // disabled controls have no floor
        const QRect pixels = inPixels(image, item.kind == PaintedItem::Kind::text ? item.line : item.area);
        if (!image.rect().intersects(pixels)) continue;
        if (!item.color.isValid()) continue;
        const QColor behind = colorBehind(image, pixels, item.color);
        if (item.kind == PaintedItem::Kind::text) {
            if (isPictureText(item)) continue;
            const QString name = QStringLiteral("%1: %2 (%3)").arg(page, quoted(item.text), widgetName(item.widget));
            const int size = QFontInfo(item.font).pixelSize();
            if (size < 9) problems << QStringLiteral("%1 is %2 px").arg(name).arg(size);
            const double floor = isLarge(item.font) ? 3.0 : 4.5;
            const double ratio = Theme::contrastRatio(item.color, behind);
            if (ratio + 0.005 < floor) {
                problems << QStringLiteral("%1 at %2:1 (%3 on %4, floor %5:1)")
                                .arg(name)
                                .arg(ratio, 0, 'f', 2)
                                .arg(item.color.name(QColor::HexArgb), behind.name())
                                .arg(floor, 0, 'f', 1);
            }
        } else if (item.kind == PaintedItem::Kind::picture && item.color.isValid() && item.opacity >= 0.9 &&
                   item.area.width() >= 6 && item.area.height() >= 6 && item.area.width() <= 64 &&
                   item.area.height() <= 64) {
            QColor ink = item.color;
            ink.setAlphaF(static_cast<float>(item.opacity));
            const double ratio = Theme::contrastRatio(ink, behind);
            if (ratio + 0.005 < 3.0) {
                problems << QStringLiteral("%1: symbol drawn by %2 at %3:1 (%4 on %5, floor 3.0:1)")
                                .arg(page, widgetName(item.widget))
                                .arg(ratio, 0, 'f', 2)
                                .arg(ink.name(QColor::HexArgb), behind.name());
            }
        }
    }
    // Drawn over each other: a text and, painted after it or before it, another text crossing its
    // letters, or a shape or picture of a widget that is not behind it (its own or an ancestor's
    // background). A line of a pixel or two (an underline, a divider) is no overlap.
    const auto behindOf = [](const PaintedItem& under, const PaintedItem& text) {
        return under.widget == text.widget || (under.widget && text.widget && under.widget->isAncestorOf(text.widget));
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PaintedItem& text = items[i];
        if (text.kind != PaintedItem::Kind::text || isPictureText(text)) continue;
        for (std::size_t j = 0; j < items.size(); ++j) {
            const PaintedItem& other = items[j];
            if (j == i || !overlaps(text.area, other.area)) continue;
            if (other.kind == PaintedItem::Kind::text) {
                if (isPictureText(other)) continue;
                if (j < i) continue;  // each pair once
                problems << QStringLiteral("%1: %2 (%3) and %4 (%5) are drawn over each other")
                                .arg(page, quoted(text.text), widgetName(text.widget), quoted(other.text),
                                     widgetName(other.widget));
                continue;
            }
            if (other.area.width() <= 2 || other.area.height() <= 2) continue;
            if (j > i && other.widget != text.widget && !(other.widget && other.widget->isAncestorOf(text.widget))) {
                problems << QStringLiteral("%1: %2 (%3) is drawn over by %4")
                                .arg(page, quoted(text.text), widgetName(text.widget), widgetName(other.widget));
            } else if (j > i && other.widget == text.widget) {
                problems << QStringLiteral("%1: %2 (%3) is drawn over by its own widget's painting")
                                .arg(page, quoted(text.text), widgetName(text.widget));
            } else if (j < i && !behindOf(other, text)) {
                problems << QStringLiteral("%1: %2 (%3) is drawn over %4")
                                .arg(page, quoted(text.text), widgetName(text.widget), widgetName(other.widget));
            }
        }
    }
    problems.removeDuplicates();
    return problems;
}

// The page's shown labels that are too small or cut off by their own box, one line each; then all
// it draws (checkDrawn).
QStringList checkText(const QString& page, QWidget& root, const QImage& image) {
    QStringList problems;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().trimmed().isEmpty() || label->width() <= 0) continue;
        const QRect area = inPixels(image, QRectF(label->mapTo(&root, QPoint(0, 0)), label->size()));
        if (!image.rect().intersects(area)) continue;
        const QString name =
            QStringLiteral("%1: \"%2\"").arg(page, label->text().left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        if (const QSize cut = clippedBy(*label); !cut.isEmpty()) {
            problems << QStringLiteral("%1 is cut off: it needs %2×%3 px, its box holds %4×%5")
                            .arg(name)
                            .arg(cut.width())
                            .arg(cut.height())
                            .arg(label->contentsRect().width() - 2 * label->margin())
                            .arg(label->contentsRect().height() - 2 * label->margin());
        }
    }
    problems << checkDrawn(page, root, image);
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

// The look every page is drawn in: a fixed clock, locale, zone and display choice, no minute
// timer, and the desktop's scheme (motion off where two pictures must differ in one thing only).
ViewEnvironmentHost::Options galleryOptions(testing::FakeClock& clock, bool dark, bool reducedMotion) {
    ViewEnvironmentHost::Options options;
    options.clock = &clock;
    options.desktop = std::make_unique<StaticDesktopAppearanceSource>(
        DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, reducedMotion});
    options.paletteIsDark = dark;
    options.appliesToApplication = true;
    options.runsMinuteTimer = false;
    options.locale = "en_US";
    options.timeZone = "UTC";
    options.fixedDisplay = UsageDisplayPreference::used;
    return options;
}

// Lets `root` come to rest: every shown list has made all its cards (it fills in slices of time)
// and is not bringing its open card into view (for a moment after it shows, that holds the scroll
// where the card is, whatever else asks to scroll), every shown share preview has its picture (it is
// drawn on a worker), every preview of an Add Widget gallery has come, and a turn of the event loop
// moves no scroll bar and changes no range. While
// either is busy it waits for the next event, never for a time. Says
// whether the page came to rest; the minute only ends a hang.
bool settle(QWidget& root) {
    const auto positions = [&root] {
        std::vector<int> values;
        for (QScrollBar* bar : root.findChildren<QScrollBar*>())
            values.insert(values.end(), {bar->value(), bar->maximum()});
        return values;
    };
    const auto busy = [&root] {
        const auto lists = root.findChildren<QuotaList*>();
        const auto previews = root.findChildren<ReceiptSharePreview*>();
        // The Add Widget gallery shows a placeholder's shapes until each preview has come.
        auto galleries = root.findChildren<WidgetGalleryDialog*>();
        if (auto* self = qobject_cast<WidgetGalleryDialog*>(&root)) galleries << self;
        if (std::any_of(galleries.begin(), galleries.end(),
                        [](const WidgetGalleryDialog* gallery) { return gallery->previewsPending() > 0; }))
            return true;
        return std::any_of(lists.begin(), lists.end(),
                           [](const QuotaList* list) {
                               return list->isVisible() && (list->isFilling() || list->isRevealing());
                           }) ||
               std::any_of(previews.begin(), previews.end(), [](const ReceiptSharePreview* preview) {
                   return preview->isVisible() && preview->isDrawing();
               });
    };
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&hung] { hung = true; });
    guard.start(60'000);
    auto last = positions();
    while (!hung) {
        const bool waiting = busy();
        QApplication::processEvents(waiting ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
        const auto now = positions();
        if (!waiting && !busy() && now == last) return true;
        last = now;
    }
    return false;
}

// Writes a review picture. Quality 80 is zlib's fastest level: the suite writes some two thousand
// pictures per build, and at the default level their compression took half of the focus check's time.
template <typename Picture>
bool savePicture(const Picture& picture, const QString& file) {
    return picture.save(file, "PNG", 80);
}

// The finding for a page that never came to rest: its picture shows it half drawn.
QString restless(const QString& page) {
    return page + QStringLiteral(": never came to rest (still filling or moving)");
}

// One page at its size, shown, filled and laid out as the gallery draws it; false when it never
// came to rest.
bool showPage(QWidget& widget, const GalleryPage& page) {
    widget.setAutoFillBackground(true);
    widget.ensurePolished();
    const QSize hint = widget.sizeHint().expandedTo(QSize(16, 16));
    QSize size(page.size.width() > 0 ? page.size.width() : hint.width(),
               page.size.height() > 0 ? page.size.height() : hint.height());
    if (page.size.height() <= 0 && widget.hasHeightForWidth()) size.setHeight(widget.heightForWidth(size.width()));
    widget.resize(size);
    widget.show();
    return settle(widget);
}

// The desktop's text made larger by `factor` (as a larger font size or text scale would), before any
// page is built: the app's fonts follow it.
void scaleDesktopText(double factor) {
    QFont font = QApplication::font();
    if (font.pixelSize() > 0) {
        font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * factor)));
    } else {
        font.setPointSizeF(font.pointSizeF() * factor);
    }
    QApplication::setFont(font);
}

// The colour in `area` that stands out most from `behind`: what a link or a symbol is drawn in, as
// it reached the screen.
QColor inkAgainst(const QImage& image, const QRect& area, const QColor& behind) {
    QColor ink = behind;
    double most = 1.0;
    const auto counts = colorCounts(image, area);
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const QColor pixel = QColor::fromRgb(it.key());
        const double ratio = Theme::contrastRatio(pixel, behind);
        if (ratio > most) {
            most = ratio;
            ink = pixel;
        }
    }
    return ink;
}

// Links and symbols checked on their pixels: neither takes its colour from the palette when drawn
// (Qt colours a link when its text is laid out, and a symbol is tinted when it is made), so a view
// that made them in another look shows them in that look's colours, which a check of palettes
// misses. A link's text must stand out at 4.5:1 from what it is drawn on (3:1 when large), a symbol
// (a button's icon, a label showing a picture, a symbol view) at 3:1.
QStringList checkLinksAndSymbols(QWidget& root, const QImage& image) {
    QStringList problems;
    const auto symbol = [](const QWidget* widget) {
        const QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
        return QStringLiteral("symbol %1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name);
    };
    const auto check = [&](const QWidget* widget, const QRect& whole, double floor, const QString& what) {
        if (!widget->isVisibleTo(&root) || !widget->isEnabled()) return;
        // Only what a scrolling list has in view: the part it cuts away shows what lies there instead.
        const QRect local = whole & widget->visibleRegion().boundingRect();
        if (local.isEmpty()) return;
        const QRect area = inPixels(image, QRectF(widget->mapTo(&root, local.topLeft()), local.size()));
        if (!image.rect().intersects(area)) return;
        const QColor behind = dominantColor(image, area);
        const QColor ink = inkAgainst(image, area, behind);
        const double ratio = Theme::contrastRatio(ink, behind);
        if (ratio < 1.02) return;  // draws nothing there (an empty picture, a symbol faded out)
        if (ratio + 0.005 < floor) {
            problems << QStringLiteral("%1 at %2:1 (%3 on %4, floor %5:1)")
                            .arg(what)
                            .arg(ratio, 0, 'f', 2)
                            .arg(ink.name(), behind.name())
                            .arg(floor, 0, 'f', 1);
        }
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.contains(QLatin1String("<a "), Qt::CaseInsensitive)) {
            const QFontInfo font(label->font());
            const bool large = font.pixelSize() >= 24 || (font.bold() && font.pixelSize() >= 19);
            check(label, label->rect(), large ? 3.0 : 4.5,
                  QStringLiteral("link \"%1\"").arg(label->accessibleName().left(40)));
        } else if (text.isEmpty() && !label->pixmap().isNull()) {
            check(label, label->rect(), 3.0, symbol(label));
        }
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->icon().isNull()) continue;
        const auto* tool = qobject_cast<QToolButton*>(button);
        const bool iconOnly = tool ? tool->toolButtonStyle() == Qt::ToolButtonIconOnly : button->text().isEmpty();
        if (iconOnly) {
            // Where the icon is drawn: its size, centred on the button.
            const QSize size = button->iconSize().boundedTo(button->size());
            const QRect icon(QPoint((button->width() - size.width()) / 2, (button->height() - size.height()) / 2),
                             size);
            check(button, icon, 3.0, symbol(button));
            continue;
        }
        // Beside a text the icon's place depends on the style: its own pixels (where it is opaque)
        // against what the button is drawn on.
        if (!button->isVisibleTo(&root) || !button->isEnabled()) continue;
        const QRect area = inPixels(image, QRectF(button->mapTo(&root, QPoint(0, 0)), button->size()));
        if (!image.rect().intersects(area)) continue;
        const QImage glyph = button->icon()
                                 .pixmap(button->iconSize(), button->devicePixelRatioF())
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        const QColor behind = dominantColor(image, area);
        double best = 0;
        QColor ink;
        for (int y = 0; y < glyph.height(); ++y) {
            for (int x = 0; x < glyph.width(); ++x) {
                const QRgb pixel = glyph.pixel(x, y);
                if (qAlpha(pixel) < 204) continue;
                const double ratio = Theme::contrastRatio(QColor::fromRgb(pixel | 0xff000000u), behind);
                if (ratio > best) {
                    best = ratio;
                    ink = QColor::fromRgb(pixel | 0xff000000u);
                }
            }
        }
        if (ink.isValid() && best + 0.005 < 3.0) {
            problems << QStringLiteral("%1 at %2:1 (%3 on %4, floor 3.0:1)")
                            .arg(symbol(button))
                            .arg(best, 0, 'f', 2)
                            .arg(ink.name(), behind.name());
        }
    }
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (dynamic_cast<SymbolView*>(widget)) check(widget, widget->rect(), 3.0, symbol(widget));
    }
    return problems;
}

// Every page built in the light look and then shown through changes of look while it lives: the
// desktop turning dark under "System", the Theme setting choosing Light, then Dark. Each step is
// drawn into "<name>-<step>.png" and gets the text check and the check of links and symbols, so a
// view that kept the colours of the look it was built in shows up here. Motion is off, so views
// rebuilt for the new look stand still.
int runThemeSwitch(const QString& folder, const PageChoice& choice, bool strict) {
    QTemporaryDir preferencesFolder;
    testing::FakeClock clock(galleryNow());
    ViewEnvironmentHost::Options options = galleryOptions(clock, false, true);
    options.standard = PreferencesSuite::open(QDir(preferencesFolder.path()).filePath("standard.sqlite").toStdString());
    auto* desktopSource = static_cast<StaticDesktopAppearanceSource*>(options.desktop.get());
    ViewEnvironmentHost host(std::move(options));
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Step> steps{
        {"desktop-dark",
         [&] {
             desktopSource->set(DesktopAppearance{DesktopColorScheme::dark, false, true});
         }},
        {"setting-light", [&] { host.appearance().setAppTheme(AppTheme::light); }},
        {"setting-dark", [&] { host.appearance().setAppTheme(AppTheme::dark); }},
    };
    int failed = 0;
    QStringList problems;
    // Pages that make their pieces anew for a new look rather than re-colouring them: a quota card
    // shown outside its list (the list makes its cards anew), and the panel's token cards, which are
    // laid out again over several frames after being made anew.
    const QStringList madeAnew{QStringLiteral("motion-half-way"), QStringLiteral("menubar-token-cards")};
    for (const auto& page : galleryPages()) {
        const QString name = QString::fromStdString(page.name);
        if (!choice.takes(name)) continue;
        if (madeAnew.contains(name)) continue;
        host.appearance().setAppTheme(AppTheme::system);
        desktopSource->set(DesktopAppearance{DesktopColorScheme::light, false, true});
        std::unique_ptr<QWidget> widget(page.make(host.environment()));
        if (!showPage(*widget, page)) problems << restless(name);
        for (const auto& step : steps) {
            step.apply();
            const QString file = QDir(folder).filePath(name + "-" + step.name + ".png");
            if (!settle(*widget)) problems << restless(QFileInfo(file).fileName());
            const QPixmap picture = widget->grab();
            const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
            problems << checkText(QFileInfo(file).fileName(), *widget, image);
            for (const QString& finding : checkLinksAndSymbols(*widget, image))
                problems << QFileInfo(file).fileName() + QStringLiteral(": ") + finding;
            if (!savePicture(picture, file)) ++failed;
        }
    }
    QFile report(QDir(folder).filePath(QStringLiteral("theme-switch-report.txt")));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        report.write(problems.join(QLatin1Char('\n')).toUtf8());
        report.write("\n");
    }
    std::printf("gallery: %lld text findings after changes of look (theme-switch-report.txt)\n",
                static_cast<long long>(problems.size()));
    if (failed != 0) return 1;
    return strict && !problems.isEmpty() ? 2 : 0;
}

// Where `focused` and `unfocused` (the same picture before and after `stop` lost the focus) differ
// at 3:1 or more: the focus ring's pixels, against what was there before. The ring must be seen and
// sit at the control: a bounding box at least 6 px each way that shares at least half of the smaller
// of itself and the control (a ring round it, round the card it heads, round its current row or its
// chosen segment), each of its four sides marked along at least 40 % (a round button's ring too).
// And it must keep clear of the control's text: no ring pixel on the letters the control (or a
// child) draws. Empty when the stop passes, else what is wrong with it.
QString judgeFocusRing(QWidget& root, QWidget& stop, const QImage& focused, const QImage& unfocused) {
    const QRect control = inPixels(focused, QRectF(stop.mapTo(&root, QPoint(0, 0)), stop.size()));
    const QRect inside = focused.rect();
    std::vector<QPoint> changed;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(focused.constScanLine(y));
        const auto* before = reinterpret_cast<const QRgb*>(unfocused.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (now[x] != before[x] && Theme::contrastRatio(QColor(now[x]), QColor(before[x])) >= 3.0)
                changed.emplace_back(x, y);
        }
    }
    if (changed.empty()) return QStringLiteral("shows no focus ring");
    QRect box(changed.front(), QSize(1, 1));
    for (const QPoint& point : changed) box = box.united(QRect(point, QSize(1, 1)));
    const qreal ratio = focused.devicePixelRatio();
    const QRect common = box & control;
    const qint64 smaller = std::min(qint64(box.width()) * box.height(), qint64(control.width()) * control.height());
    if (box.width() < 6 * ratio || box.height() < 6 * ratio || common.isEmpty() ||
        qint64(common.width()) * common.height() * 2 < smaller)
        return QStringLiteral("shows no focus ring round it");
    const int band = static_cast<int>(std::ceil(3 * ratio));
    std::vector<bool> top(box.width()), bottom(box.width()), left(box.height()), right(box.height());
    for (const QPoint& point : changed) {
        const int x = point.x() - box.left();
        const int y = point.y() - box.top();
        if (y < band) top[x] = true;
        if (y >= box.height() - band) bottom[x] = true;
        if (x < band) left[y] = true;
        if (x >= box.width() - band) right[y] = true;
    }
    const auto mostly = [](const std::vector<bool>& side) {
        return std::count(side.begin(), side.end(), true) * 10 >= static_cast<long>(side.size()) * 4;
    };
    if (!(mostly(top) && mostly(bottom) && mostly(left) && mostly(right)))
        return QStringLiteral("shows no focus ring round it");
    // A field's text cursor is its own mark of the focus, drawn on its text.
    if (qobject_cast<QLineEdit*>(&stop) || qobject_cast<QAbstractSpinBox*>(&stop) || qobject_cast<QTextEdit*>(&stop) ||
        qobject_cast<QPlainTextEdit*>(&stop))
        return {};
    const QPoint offset = stop.mapTo(&root, QPoint(0, 0));
    for (const PaintedItem& item : recordPainting(stop)) {
        if (item.kind != PaintedItem::Kind::text) continue;
        const QRect letters = inPixels(focused, item.area.translated(offset));
        const auto crossing =
            std::count_if(changed.begin(), changed.end(), [&](const QPoint& point) { return letters.contains(point); });
        if (crossing > 0) {
            return QStringLiteral("has its focus ring drawn through its text %1 (%2 px)")
                .arg(quoted(item.text))
                .arg(crossing);
        }
    }
    return {};
}

QString describe(const QWidget* widget) {
    QString name = widget->accessibleName();
    if (name.isEmpty()) name = widget->objectName();
    if (const auto* label = qobject_cast<const QAbstractButton*>(widget); name.isEmpty() && label) name = label->text();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

// Tab once round `page` (shown, at rest): every stop Tab reaches must show a ring (judgeFocusRing).
// The round must come back to where it began, never lose the focus on the way, and reach every shown
// control that takes the focus by Tab. Each stop's picture goes into `folder` as "<label>-<n>.png"
// when a folder is given. Gives the findings; counts the stops into `stops`.
QStringList tabRound(QWidget& page, const QString& label, const QString& folder, int& stops) {
    QStringList problems;
    page.activateWindow();
    QApplication::setActiveWindow(&page);
    // At rest before the first Tab too: a list still bringing its open card into view would take
    // back the scroll that Tab asks for.
    if (!settle(page)) problems << restless(label);
    // Both pictures of a stop are taken with the page at rest, so they differ by the focus alone.
    const auto grab = [&] {
        if (!settle(page)) problems << restless(label);
        return page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto pressTab = [&] {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &page;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    };
    QList<QWidget*> seen;
    pressTab();
    for (int step = 0; step < 300; ++step) {
        QWidget* stop = QApplication::focusWidget();
        const QString from = seen.isEmpty() ? label : describe(seen.back());
        if (!stop || (stop != &page && !page.isAncestorOf(stop))) {
            // A page without a control to take the focus keeps none.
            if (!seen.isEmpty() || stop) problems << QStringLiteral("%1: Tab from %2 leaves the page").arg(label, from);
            break;
        }
        if (seen.contains(stop)) {
            // A round ends where it began; coming back anywhere else leaves stops out.
            if (stop != seen.front())
                problems
                    << QStringLiteral("%1: Tab from %2 goes back to %3, not round").arg(label, from, describe(stop));
            break;
        }
        seen << stop;
        ++stops;
        // In view as Tab brings it there, even if something took the scroll back meanwhile.
        for (QWidget* above = stop->parentWidget(); above; above = above->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(above)) area->ensureWidgetVisible(stop);
        }
        const QImage focused = grab();
        stop->clearFocus();
        const QImage unfocused = grab();
        stop->setFocus(Qt::TabFocusReason);
        const QString name = QStringLiteral("%1-%2").arg(label).arg(seen.size());
        if (!folder.isEmpty()) savePicture(focused, QDir(folder).filePath(name + ".png"));
        if (const QString wrong = judgeFocusRing(page, *stop, focused, unfocused); !wrong.isEmpty())
            problems << QStringLiteral("%1: %2 %3").arg(name, describe(stop), wrong);
        pressTab();
    }
    // Every control the page shows that takes the focus by Tab is a stop of the round.
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus) || control->focusProxy() || !control->isEnabled() ||
            !control->isVisibleTo(&page) || seen.contains(control))
            continue;
        problems << QStringLiteral("%1: %2 takes the focus by Tab, but the round never reaches it")
                        .arg(label, describe(control));
    }
    return problems;
}

// Tab goes round every page, light and dark; every stop it reaches must show a focus ring that can
// be seen, round the control and clear of its text: "<page>-<look>-focus-<n>.png" is each stop,
// "focus-report.txt" (one per share) lists what falls short.
int runFocusCheck(const QString& folder, const PageChoice& choice, bool strict, const QString& reportName) {
    testing::FakeClock clock(galleryNow());
    QStringList problems;
    int stops = 0;
    for (const bool dark : {false, true}) {
        // Motion off, so what changes between two pictures is the focus alone.
        ViewEnvironmentHost host(galleryOptions(clock, dark, true));
        for (const auto& page : galleryPages()) {
            const QString name = QString::fromStdString(page.name);
            if (!choice.takes(name)) continue;
            std::unique_ptr<QWidget> widget(page.make(host.environment()));
            if (!showPage(*widget, page)) problems << restless(name);
            const QString label =
                QStringLiteral("%1-%2-focus").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
            problems << tabRound(*widget, label, folder, stops);
        }
    }
    QFile report(QDir(folder).filePath(reportName));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        report.write(problems.join(QLatin1Char('\n')).toUtf8());
        report.write("\n");
    }
    std::printf("gallery: %d focus stops, %lld findings (%s)\n", stops, static_cast<long long>(problems.size()),
                qPrintable(reportName));
    return strict && !problems.isEmpty() ? 2 : 0;
}

// A control that paints its caption and takes the focus by Tab: with no ring, the shared ring, or a
// ring drawn through its caption.
class PaintedStop final : public QAbstractButton {
public:
    enum class Ring { none, shared, throughText };
    PaintedStop(Ring ring, QWidget* parent) : QAbstractButton(parent), ring_(ring) {
        setText(QStringLiteral("Open the page"));
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(140, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (ring_ == Ring::shared) {
            FocusRing::paint(painter, *this, QRectF(rect()), 6, ThemeAppearance{false, false});
        } else if (ring_ == Ring::throughText && hasFocus()) {
            // Round the text's own box, as a style that rings the label's rectangle does.
            FocusRing::stroke(painter, QRectF(fontMetrics().boundingRect(rect(), Qt::AlignCenter, text())), Qt::black,
                              2);
        }
    }

private:
    Ring ring_;
};

// A widget that paints its caption itself, in `color`.
class PaintedCaption final : public QWidget {
public:
    PaintedCaption(QString text, QColor color, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), color_(color) {
        setFixedSize(200, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(color_);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
    QColor color_;
};

// A placed widget as a widget page shows it: a view of the family's size on its own background with
// one note in `color`, made as the host makes it and drawn by a WidgetFrame.
QWidget* widgetWithNote(const QString& note, QColor color, QWidget& page) {
    WidgetKindDescriptor kind;
    kind.kind = "self-check";
    kind.makeView = [note, color](const WidgetEntry&, const WidgetRenderEnvironment&) -> QWidget* {
        auto* view = new QWidget;
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, QColor(0xf9f9f8));
        view->setPalette(palette);
        auto* stack = new QVBoxLayout(view);
        stack->setContentsMargins(kWidgetContentMargin, kWidgetContentMargin, kWidgetContentMargin,
                                  kWidgetContentMargin);
        stack->addWidget(new WidgetText(QStringLiteral("Weekly"), WidgetStyle::font(14, QFont::DemiBold), Qt::black));
        stack->addWidget(new WidgetText(note, WidgetStyle::font(10, QFont::Medium), color));
        stack->addStretch(1);
        return view;
    };
    WidgetRenderEnvironment environment;
    environment.family = WidgetFamily::systemSmall;
    auto* frame = new WidgetFrame(makeWidgetView(kind, WidgetEntry(galleryNow()), environment),
                                  WidgetFamily::systemSmall, Qt::white, &page);
    frame->move(120, 10);
    return frame;
}

// The checks find what they are for: on white, a faint link (#c4c4c4) in a label beside readable
// text, a faint caption a widget paints itself, a faint note in a placed widget's view (in the
// Claude tint the large widget once showed it in), a faint symbol, two labels over each other and a
// bar over a title each give a finding naming them, and a page of readable text and links (and a
// widget of readable notes) gives none.
int runSelfCheck() {
    testing::FakeClock clock(galleryNow());
    ViewEnvironmentHost host(galleryOptions(clock, false, true));
    const auto page = [](const std::function<void(QWidget&)>& fill) {
        auto root = std::make_unique<QWidget>();
        QPalette palette = root->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        root->setPalette(palette);
        root->setAutoFillBackground(true);
        root->resize(320, 200);
        fill(*root);
        root->show();
        settle(*root);
        return root;
    };
    const auto findings = [](QWidget& root) {
        const QImage image = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QStringList found = checkText(QStringLiteral("self-check"), root, image);
        found << checkLinksAndSymbols(root, image);
        return found;
    };
    const auto label = [](QWidget& parent, const QString& text, QPoint at) {
        auto* shown = new QLabel(text, &parent);
        shown->move(at);
        shown->adjustSize();
        return shown;
    };
    struct Planted {
        const char* what;
        const char* mustName;  // a finding must name this
        std::function<void(QWidget&)> fill;
    };
    const std::vector<Planted> planted{
        {"a faint link", "faint link",
         [&](QWidget& root) {
             auto* line = label(
                 root,
                 QStringLiteral("Readable words and a ") +
                     linkMarkup(QStringLiteral("https://example.org"), QStringLiteral("faint link"), QColor(0xc4c4c4)),
                 {10, 10});
             line->setTextFormat(Qt::RichText);
             line->adjustSize();
         }},
        {"a faint painted caption", "faint caption",
         [](QWidget& root) { new PaintedCaption(QStringLiteral("faint caption"), QColor(0xc4c4c4), &root); }},
        {"a faint widget note", "faint widget note",
         [](QWidget& root) { widgetWithNote(QStringLiteral("faint widget note"), QColor(0xd97757), root); }},
        {"a faint symbol", "symbol",
         [](QWidget& root) {
             auto* symbol = new QLabel(&root);
             symbol->setPixmap(SymbolIcon::pixmap("info.circle", 16, QColor(0xdddddd), 1));
             symbol->move(10, 10);
             symbol->adjustSize();
         }},
        {"two labels over each other", "drawn over",
         [&](QWidget& root) {
             label(root, QStringLiteral("Quota Monitor"), {10, 10});
             label(root, QStringLiteral("Headline text"), {14, 12});
         }},
        {"a bar over a title", "drawn over",
         [&](QWidget& root) {
             label(root, QStringLiteral("Connection title"), {10, 10});
             auto* bar = new QWidget(&root);
             bar->setAutoFillBackground(true);
             QPalette palette = bar->palette();
             palette.setColor(QPalette::Window, Qt::darkGray);
             bar->setPalette(palette);
             bar->setGeometry(10, 14, 120, 6);
         }},
    };
    int wrong = 0;
    for (const Planted& plant : planted) {
        auto root = page(plant.fill);
        const QStringList found = findings(*root);
        if (!found.join(QLatin1Char('\n')).contains(QLatin1String(plant.mustName))) {
            std::printf("self-check: %s was not found (findings: %s)\n", plant.what,
                        qPrintable(found.join(QStringLiteral("; "))));
            ++wrong;
        }
    }
    auto clean = page([&](QWidget& root) {
        label(root, QStringLiteral("Readable words"), {10, 10});
        auto* link = label(root,
                           linkMarkup(QStringLiteral("https://example.org"), QStringLiteral("a readable link"),
                                      Theme::color(ThemeColor::accent, {})),
                           {10, 40});
        link->setTextFormat(Qt::RichText);
        link->adjustSize();
        (new PaintedCaption(QStringLiteral("painted caption"), Qt::black, &root))->move(10, 70);
        widgetWithNote(QStringLiteral("readable note"), QColor(0x5c5c58), root);
    });
    if (const QStringList found = findings(*clean); !found.isEmpty()) {
        std::printf("self-check: a readable page has findings: %s\n", qPrintable(found.join(QStringLiteral("; "))));
        ++wrong;
    }
    // A stop that shows no ring and a ring drawn through its stop's text are each found; the shared
    // ring is not.
    struct PlantedStop {
        const char* what;
        PaintedStop::Ring ring;
        const char* mustName;  // empty: no finding
    };
    for (const PlantedStop& plant :
         {PlantedStop{"a ringless stop", PaintedStop::Ring::none, "shows no focus ring"},
          PlantedStop{"a ring through its text", PaintedStop::Ring::throughText, "through its text"},
          PlantedStop{"the shared ring", PaintedStop::Ring::shared, ""}}) {
        auto root = page([&](QWidget& root) {
            (new PaintedStop(PaintedStop::Ring::shared, &root))->move(10, 10);
            (new PaintedStop(plant.ring, &root))->move(10, 60);
        });
        int stops = 0;
        const QStringList found = tabRound(*root, QStringLiteral("self-check"), QString(), stops);
        const bool named =
            *plant.mustName && found.size() == 1 && found.front().contains(QLatin1String(plant.mustName));
        if (stops != 2 || (*plant.mustName ? !named : !found.isEmpty())) {
            std::printf("self-check: %s gives %d stops and the findings: %s\n", plant.what, stops,
                        qPrintable(found.join(QStringLiteral("; "))));
            ++wrong;
        }
    }
    std::printf("gallery: self-check %s\n", wrong == 0 ? "passed" : "failed");
    return wrong == 0 ? 0 : 1;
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
    bool themeSwitch = false;
    bool focusCheck = false;
    bool selfCheck = false;
    int shard = 1;
    int shards = 1;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--text-scale") && i + 1 < argc) {
            gallery::scaleDesktopText(QString::fromLocal8Bit(argv[++i]).toDouble());
        } else if (argument == QLatin1String("--strict")) {
            strict = true;
        } else if (argument == QLatin1String("--1x")) {
            only1x = true;
        } else if (argument == QLatin1String("--theme-switch")) {
            themeSwitch = true;
        } else if (argument == QLatin1String("--focus-check")) {
            focusCheck = true;
        } else if (argument == QLatin1String("--self-check")) {
            selfCheck = true;
        } else if (argument == QLatin1String("--shard") && i + 1 < argc) {
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('/'));
            shard = parts.value(0).toInt();
            shards = parts.value(1).toInt();
            if (parts.size() != 2 || shards < 1 || shard < 1 || shard > shards) {
                std::fprintf(stderr, "--shard takes <k>/<n> with 1 <= k <= n\n");
                return 1;
            }
        } else {
            positional << argument;
        }
    }
    if (selfCheck) return gallery::runSelfCheck();
    const QString folder = positional.value(0, QStringLiteral("build/test/gallery"));
    const QString filter = positional.value(1);
    const gallery::PageChoice choice(filter, shard, shards);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    if (themeSwitch) return gallery::runThemeSwitch(folder, choice, strict);
    if (focusCheck) {
        return gallery::runFocusCheck(folder, choice, strict,
                                      shards > 1 ? QStringLiteral("focus-report-%1-of-%2.txt").arg(shard).arg(shards)
                                                 : QStringLiteral("focus-report.txt"));
    }

    testing::FakeClock clock(gallery::galleryNow());
    int written = 0;
    int failed = 0;
    QStringList problems;
    for (const bool dark : {false, true}) {
        ViewEnvironmentHost host(gallery::galleryOptions(clock, dark, false));
        for (const auto& page : gallery::galleryPages()) {
            const QString name = QString::fromStdString(page.name);
            if (!choice.takes(name)) continue;
            std::unique_ptr<QWidget> widget(page.make(host.environment()));
            const QString file = QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"));
            if (!gallery::showPage(*widget, page)) problems << gallery::restless(QFileInfo(file).fileName());
            const QPixmap picture = widget->grab();
            const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
            problems << gallery::checkText(QFileInfo(file).fileName(), *widget, image);
            for (const QString& finding : gallery::checkLinksAndSymbols(*widget, image))
                problems << QFileInfo(file).fileName() + QStringLiteral(": ") + finding;
            if (gallery::savePicture(picture, file)) {
                ++written;
            } else {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failed;
            }
        }
    }
    std::printf("gallery: %d images in %s\n", written, qPrintable(folder));

    // Shares of one folder write reports of their own.
    const QString reportName = shards > 1 ? QStringLiteral("contrast-report-%1-of-%2.txt").arg(shard).arg(shards)
                                          : QStringLiteral("contrast-report.txt");
    QFile report(QDir(folder).filePath(reportName));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        report.write(problems.join(QLatin1Char('\n')).toUtf8());
        report.write("\n");
    }
    std::printf("gallery: %lld text findings (%s)\n", static_cast<long long>(problems.size()), qPrintable(reportName));

    if (failed != 0) return 1;
    const int verdict = strict && !problems.isEmpty() ? 2 : 0;
    if (only1x || scaled) return verdict;

    // The same pages at 2x, checked the same way.
    QStringList arguments{QDir(folder).filePath(QStringLiteral("2x"))};
    if (!filter.isEmpty()) arguments << filter;
    if (strict) arguments << QStringLiteral("--strict");
    if (shards > 1) arguments << QStringLiteral("--shard") << QStringLiteral("%1/%2").arg(shard).arg(shards);
    QProcess twice;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALLIMO_GALLERY_2X"), QStringLiteral("1"));
    twice.setProcessEnvironment(environment);
    twice.setProcessChannelMode(QProcess::ForwardedChannels);
    twice.start(QCoreApplication::applicationFilePath(), arguments);
    if (!twice.waitForFinished(-1) || twice.exitStatus() != QProcess::NormalExit) return 1;
    if (twice.exitCode() == 2) return 2;  // findings at 2x
    return twice.exitCode() == 0 ? verdict : 1;
}
