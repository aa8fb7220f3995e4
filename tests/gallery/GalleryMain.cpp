// Renders every registered page with demo data, light and dark, into PNG files, so the interface can
// be reviewed without a desktop: at 1x into the output folder, then (run again by itself at a device
// pixel ratio of 2) at 2x into its "2x" subfolder. Each 1x page is checked as it is drawn: every
// shown label's text at 9 px or more, whole in its own box and at WCAG 2.1 contrast against what it
// is drawn on (4.5:1, or 3:1 for large text), and nothing scrolling sideways; "contrast-report.txt"
// lists what falls short.
// Usage: tallimo_gallery [output folder] [name filter] [--strict: exit 2 when the check finds any]
//        [--1x: skip the 2x run] [--theme-switch: instead, every page through changes of look]
//        [--text-scale <factor>: the desktop's text that much larger, 1.5 for 150 %]
//        [--focus-check: instead, Tab round the window's pages, each stop showing a focus ring]
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/platform/Preferences.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/FakeClock.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"
#include "ui/overview/QuotaList.h"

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

// The room `label`'s text needs when its box cuts it off (a word or a line it cannot show), else an
// empty size. Text that wraps is laid out at the box's width; other text needs its whole line.
QSize clippedBy(const QLabel& label) {
#ifdef TALLIMO_GALLERY_SKIPS_PICTURE_FINDINGS
    return {};
#endif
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

// The page's shown labels that are too small, too faint or cut off by their own box, one line each.
QStringList checkText(const QString& page, QWidget& root, const QImage& image) {
    QStringList problems;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().trimmed().isEmpty() || label->width() <= 0) continue;
        const QRect area(label->mapTo(&root, QPoint(0, 0)), label->size());
        if (!image.rect().intersects(area)) continue;
        const QFontInfo font(label->font());
        const QString name =
            QStringLiteral("%1: \"%2\"").arg(page, label->text().left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        if (font.pixelSize() < 9) problems << QStringLiteral("%1 is %2 px").arg(name).arg(font.pixelSize());
        if (const QSize cut = clippedBy(*label); !cut.isEmpty()) {
            problems << QStringLiteral("%1 is cut off: it needs %2×%3 px, its box holds %4×%5")
                            .arg(name)
                            .arg(cut.width())
                            .arg(cut.height())
                            .arg(label->contentsRect().width() - 2 * label->margin())
                            .arg(label->contentsRect().height() - 2 * label->margin());
        }
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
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

// One page at its size, shown and laid out as the gallery draws it.
void showPage(QWidget& widget, const GalleryPage& page) {
    widget.setAutoFillBackground(true);
    widget.ensurePolished();
    const QSize hint = widget.sizeHint().expandedTo(QSize(16, 16));
    QSize size(page.size.width() > 0 ? page.size.width() : hint.width(),
               page.size.height() > 0 ? page.size.height() : hint.height());
    if (page.size.height() <= 0 && widget.hasHeightForWidth()) size.setHeight(widget.heightForWidth(size.width()));
    widget.resize(size);
    widget.show();
    QApplication::processEvents();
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
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y) | 0xff000000u);
            const double ratio = Theme::contrastRatio(pixel, behind);
            if (ratio > most) {
                most = ratio;
                ink = pixel;
            }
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
#ifdef TALLIMO_GALLERY_SKIPS_PICTURE_FINDINGS
    return {};
#endif
    QStringList problems;
    const auto symbol = [](const QWidget* widget) {
        const QString name = widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName();
        return QStringLiteral("symbol %1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name);
    };
    const auto check = [&](const QWidget* widget, const QRect& local, double floor, const QString& what) {
        if (!widget->isVisibleTo(&root) || !widget->isEnabled() || local.isEmpty()) return;
        const QRect area(widget->mapTo(&root, local.topLeft()), local.size());
        if (!image.rect().intersects(area)) return;
        const QColor behind = dominantColor(image, area);
        const QColor ink = inkAgainst(image, area, behind);
        const double ratio = Theme::contrastRatio(ink, behind);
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
        const QRect area(button->mapTo(&root, QPoint(0, 0)), button->size());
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
int runThemeSwitch(const QString& folder, const QString& filter, bool strict) {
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
        if (!filter.isEmpty() && !name.contains(filter)) continue;
        if (madeAnew.contains(name)) continue;
        host.appearance().setAppTheme(AppTheme::system);
        // What the page's links and symbols show when it is made in each look: a finding after a
        // switch that the page shows as well when made in that look is its design, not a colour
        // kept from the look before.
        const auto linksAndSymbolsMadeIn = [&](bool dark) {
            desktopSource->set(
                DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, true});
            std::unique_ptr<QWidget> made(page.make(host.environment()));
            showPage(*made, page);
            return checkLinksAndSymbols(*made, made->grab().toImage().convertToFormat(QImage::Format_RGB32));
        };
        const QStringList madeDark = linksAndSymbolsMadeIn(true);
        const QStringList madeLight = linksAndSymbolsMadeIn(false);
        std::unique_ptr<QWidget> widget(page.make(host.environment()));
        showPage(*widget, page);
        for (const auto& step : steps) {
            step.apply();
            for (int round = 0; round < 3; ++round) QApplication::processEvents();
            const QString file = QDir(folder).filePath(name + "-" + step.name + ".png");
            const QPixmap picture = widget->grab();
            const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
            problems << checkText(QFileInfo(file).fileName(), *widget, image);
            const QStringList& made = host.appearance().theme().dark ? madeDark : madeLight;
            for (const QString& finding : checkLinksAndSymbols(*widget, image)) {
                if (!made.contains(finding)) problems << QFileInfo(file).fileName() + QStringLiteral(": ") + finding;
            }
            if (!picture.save(file)) ++failed;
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

// Where `focused` and `unfocused` (the same picture before and after a control lost the focus)
// differ at 3:1 or more, and whether that forms a ring at `control`: a bounding box at least 6 px
// each way that meets the control (a ring round it, round the card it heads, or round its current
// row), with each of its four sides marked along at least 40 % (a round button's ring too).
bool showsFocusRing(const QImage& focused, const QImage& unfocused, const QRect& control) {
    const QRect inside = focused.rect();
    std::vector<QPoint> changed;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb now = focused.pixel(x, y);
            const QRgb before = unfocused.pixel(x, y);
            if (now != before && Theme::contrastRatio(QColor(now), QColor(before)) >= 3.0) changed.emplace_back(x, y);
        }
    }
    if (changed.empty()) return false;
    QRect box(changed.front(), QSize(1, 1));
    for (const QPoint& point : changed) box = box.united(QRect(point, QSize(1, 1)));
    if (box.width() < 6 || box.height() < 6 || !box.intersects(control.adjusted(-4, -4, 4, 4))) return false;
    constexpr int band = 3;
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
    return mostly(top) && mostly(bottom) && mostly(left) && mostly(right);
}

// Lets `root` come to rest: no list still bringing its open card into view (for a moment after it
// shows, that holds the scroll where the card is, whatever else asks to scroll) and no scroll bar
// moving or changing its range (content still being filled in) between two rounds. Gives up after
// five seconds; the pictures then show what stands.
void settle(QWidget& root) {
    const auto positions = [&root] {
        std::vector<int> values;
        for (QScrollBar* bar : root.findChildren<QScrollBar*>())
            values.insert(values.end(), {bar->value(), bar->maximum()});
        return values;
    };
    const auto revealing = [&root] {
        const auto lists = root.findChildren<QuotaList*>();
        return std::any_of(lists.begin(), lists.end(), [](const QuotaList* list) { return list->isRevealing(); });
    };
    QElapsedTimer waited;
    waited.start();
    auto last = positions();
    while (waited.elapsed() < 5000) {
        QApplication::processEvents();
        const auto now = positions();
        if (!revealing() && now == last) return;
        last = now;
        QThread::msleep(10);
    }
}

QString describe(const QWidget* widget) {
    QString name = widget->accessibleName();
    if (name.isEmpty()) name = widget->objectName();
    if (const auto* label = qobject_cast<const QAbstractButton*>(widget); name.isEmpty() && label) name = label->text();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), name);
}

// Tab goes round the main window's pages (the overview, settings), light and dark; every stop it
// reaches must show a focus ring: "<page>-focus-<n>.png" is each stop, "focus-report.txt" lists
// the stops without one. The walk covers the whole round: it must come back to where it began,
// never lose the focus on the way, and reach every shown control that takes the focus by Tab.
int runFocusCheck(const QString& folder, const QString& filter, bool strict) {
    testing::FakeClock clock(galleryNow());
    QStringList problems;
    int stops = 0;
    for (const bool dark : {false, true}) {
        // Motion off, so what changes between two pictures is the focus alone.
        ViewEnvironmentHost host(galleryOptions(clock, dark, true));
        for (const auto& page : galleryPages()) {
            const QString name = QString::fromStdString(page.name);
            if (name != QLatin1String("window-overview") && name != QLatin1String("window-settings")) continue;
            if (!filter.isEmpty() && !name.contains(filter)) continue;
            std::unique_ptr<QWidget> widget(page.make(host.environment()));
            showPage(*widget, page);
            widget->activateWindow();
            QApplication::setActiveWindow(widget.get());
            // At rest before the first Tab too: a list still bringing its open card into view would
            // take back the scroll that Tab asks for.
            settle(*widget);
            // Both pictures of a stop are taken with the page at rest, so they differ by the focus alone.
            const auto grab = [&] {
                settle(*widget);
                return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
            };
            const auto pressTab = [&] {
                QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : widget.get();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(target, &release);
            };
            QList<QWidget*> seen;
            pressTab();
            for (int step = 0; step < 200; ++step) {
                QWidget* stop = QApplication::focusWidget();
                const QString from = seen.isEmpty() ? name : describe(seen.back());
                if (!stop) {
                    problems << QStringLiteral("%1: Tab from %2 leaves the focus nowhere").arg(name, from);
                    break;
                }
                if (seen.contains(stop)) {
                    // A round ends where it began; coming back anywhere else leaves stops out.
                    if (stop != seen.front())
                        problems << QStringLiteral("%1: Tab from %2 goes back to %3, not round")
                                        .arg(name, from, describe(stop));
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
                const QRect area(stop->mapTo(widget.get(), QPoint(0, 0)), stop->size());
                const QString label = QStringLiteral("%1-%2-focus-%3")
                                          .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                          .arg(seen.size());
                focused.save(QDir(folder).filePath(label + ".png"));
                if (!showsFocusRing(focused, unfocused, area)) {
                    problems << QStringLiteral("%1: %2 shows no focus ring").arg(label, describe(stop));
                }
                pressTab();
            }
            if (seen.isEmpty()) problems << QStringLiteral("%1: Tab reaches no control").arg(name);
            // Every control the page shows that takes the focus by Tab is a stop of the round.
            for (QWidget* control : widget->findChildren<QWidget*>()) {
                if (!(control->focusPolicy() & Qt::TabFocus) || control->focusProxy() || !control->isEnabled() ||
                    !control->isVisibleTo(widget.get()) || seen.contains(control))
                    continue;
                problems << QStringLiteral("%1: %2 takes the focus by Tab, but the round never reaches it")
                                .arg(name, describe(control));
            }
        }
    }
    QFile report(QDir(folder).filePath(QStringLiteral("focus-report.txt")));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        report.write(problems.join(QLatin1Char('\n')).toUtf8());
        report.write("\n");
    }
    std::printf("gallery: %d focus stops, %lld without a ring (focus-report.txt)\n", stops,
                static_cast<long long>(problems.size()));
    return strict && !problems.isEmpty() ? 2 : 0;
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
    if (themeSwitch) return gallery::runThemeSwitch(folder, filter, strict);
    if (focusCheck) return gallery::runFocusCheck(folder, filter, strict);

    testing::FakeClock clock(gallery::galleryNow());
    int written = 0;
    int failed = 0;
    QStringList problems;
    for (const bool dark : {false, true}) {
        ViewEnvironmentHost host(gallery::galleryOptions(clock, dark, false));
        for (const auto& page : gallery::galleryPages()) {
            const QString name = QString::fromStdString(page.name);
            if (!filter.isEmpty() && !name.contains(filter)) continue;
            std::unique_ptr<QWidget> widget(page.make(host.environment()));
            gallery::showPage(*widget, page);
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
