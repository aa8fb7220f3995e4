/*
 * Lays out a receipt's prepared texts from top to bottom and paints them on toothed paper, and
 * makes the soft shadows that lie under such shapes. One layout routine serves both measuring and
 * painting: run without a painter it yields the height, run with one it draws the same steps, so
 * the two agree only while each step advances equally in both modes. Painting first measures, then
 * fills the paper, then draws the text over it. A picture painted off the GUI thread needs its
 * symbol marks set beforehand, since missing ones are made during painting. Shadows are drawn into
 * a small alpha mask, blurred there, and stretched back to size when drawn, with an optional cache
 * keeping finished masks.
 */
#include "ui/receipt/TokensProfileReceipt.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QThread>

#include <algorithm>
#include <cmath>

#include "core/app/presentation/ClientIconAsset.h"
#include "core/app/presentation/ModelIconMatcher.h"
#include "core/app/presentation/ReceiptPaperShapes.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

namespace {

// Sizes are in pixels, not typographic points, so the layout's fixed distances keep their
// proportion to the text whatever the screen's DPI. A negative spacing draws the letters closer
// together.
QFont mono(int pixelSize, QFont::Weight weight, double letterSpacing = 0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    if (letterSpacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// The mark of a client or model without one of its own is a theme symbol; the theme's loader and
// our symbol cache belong to the GUI thread, so a picture painted on a worker brings its symbols
// along, made beforehand (TokensProfileReceiptPicture::withSymbolMarks).
QImage symbolMark(const char* symbol, int side, const QColor& tint) {
    // A QPixmap belongs to the GUI thread, while the QImage taken from it can be drawn on a
    // worker.
    return SymbolIcon::pixmap(symbol, side, tint, 1).toImage();
}
// At least 1, so that a very small square never asks for an empty image.
int markSide(const QRectF& rect) { return qMax(1, qRound(qMin(rect.width(), rect.height()))); }
// The two fallback marks' squares: an agent's 18-point mark inset 10 %, a model's 12-point one 8 %.
QRectF agentMark() { return MonogramBadge::inset(QRectF(0, 0, 18, 18), 0.1); }
// Both squares must keep the sizes and insets used in Pass::agent and Pass::model; otherwise marks
// made beforehand are stretched from another resolution when drawn.
QRectF modelMark() { return MonogramBadge::inset(QRectF(0, 0, 12, 12), 0.08); }

/// Words wrapped into lines no wider than `width`; a word longer than a line is broken by letters.
QStringList wrap(const QString& text, const QFontMetricsF& metrics, double width) {
    // With letters 10 wide and a width of 50, "ab cdefghi" gives "ab", "cdefg" and "hi": the
    // second word does not fit after the first, starts its own line, and at 70 wide is cut after
    // five letters.
    QStringList lines;
    QString line;
    const auto words = text.split(' ', Qt::SkipEmptyParts);
    for (const auto& word : words) {
        const QString candidate = line.isEmpty() ? word : line + ' ' + word;
        // An empty line takes the word however wide it is; the loop below then cuts it.
        if (metrics.horizontalAdvance(candidate) <= width || line.isEmpty()) {
            line = candidate;
        } else {
            lines << line;
            line = word;
        }
        // At least one letter is taken each time, so the loop ends even when the width is less
        // than a letter's.
        while (metrics.horizontalAdvance(line) > width && line.size() > 1) {
            int fit = line.size() - 1;
            while (fit > 1 && metrics.horizontalAdvance(line.left(fit)) > width) --fit;
            lines << line.left(fit);
            line = line.mid(fit);
        }
    }
    // Empty text still gives one empty line, so callers count a line's height for it.
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

// The spacing of the two forms.
struct Measures {
    // Stands on both sides of each dashed rule.
    double blockSpacing;
    // Left free above the first text and below the last.
    double verticalPadding;
    // Between neighbouring streak rows and detail rows.
    double innerSpacing;
    // Above each agent line; the text of an empty table adds 10 to it.
    double tableSpacing;
};

// The numbers follow the field order of Measures. All are doubles, so reordering the fields would
// change the layout without a compile error.
Measures measures(bool isShareCard) { return isShareCard ? Measures{12, 24, 6, 10} : Measures{20, 36, 9, 18}; }

// One pass over the receipt from top to bottom: measures, and paints when it has a painter.
class Pass {
public:
    // A null `painter` only measures. The marks are borrowed and must outlive the pass; a null one
    // is made when needed, which must then happen on the GUI thread.
    Pass(QPainter* painter, double left, double width, QColor ink, const QImage* terminalMark, const QImage* cpuMark)
        : painter_(painter), left_(left), width_(width), ink_(ink), terminalMark_(terminalMark), cpuMark_(cpuMark) {}

    // Top of the next piece. Each method draws from here and moves it down by its own height,
    // outside the painter checks, so that measuring and painting end at the same place.
    double y = 0;

    // Lines of `text` centred, wrapped to the width.
    void centred(const QString& text, const QFont& font) {
        const QFontMetricsF metrics(font);
        for (const auto& line : wrap(text, metrics, width_)) {
            if (painter_) {
                painter_->setFont(font);
                painter_->setPen(ink_);
                const double x = left_ + (width_ - metrics.horizontalAdvance(line)) / 2;
                // drawText places the baseline, so the ascent turns the line's top into it.
                painter_->drawText(QPointF(x, y + metrics.ascent()), line);
            }
            y += metrics.height();
        }
    }

    // One centred line, shrunk (to at least `minimumScale`) to fit the width. Text between "**"
    // pairs is drawn bold.
    void shrinking(const QString& text, const QFont& font, double minimumScale) {
        QFont bold = font;
        bold.setWeight(QFont::Bold);
        // Splitting leaves the bold parts at odd indexes: "a **b** c" gives "a ", "b", " c". Text
        // starting with the marker gives an empty first part, so the rule still holds.
        const auto runs = text.split(QStringLiteral("**"));
        double natural = 0;
        for (int i = 0; i < runs.size(); ++i) natural += QFontMetricsF(i % 2 ? bold : font).horizontalAdvance(runs[i]);
        const QFontMetricsF metrics(font);
        // In a width of 320, text 400 wide is scaled to 0.8. Text 800 wide would need 0.4, so with
        // a minimum of 0.45 it stays 360 wide and runs 20 over on each side. Empty text keeps 1,
        // which avoids dividing by zero.
        const double scale = natural > width_ ? std::max(width_ / natural, minimumScale) : 1.0;
        if (painter_) {
            painter_->save();
            // With the origin at the middle of the line's top, scaling keeps the text centred; x
            // below runs in unscaled units from minus half the natural width.
            painter_->translate(left_ + width_ / 2, y);
            painter_->scale(scale, scale);
            painter_->setPen(ink_);
            double x = -natural / 2;
            for (int i = 0; i < runs.size(); ++i) {
                const QFont& runFont = i % 2 ? bold : font;
                painter_->setFont(runFont);
                // Regular and bold parts all use the regular font's ascent, which keeps them on
                // one baseline.
                painter_->drawText(QPointF(x, metrics.ascent()), runs[i]);
                x += QFontMetricsF(runFont).horizontalAdvance(runs[i]);
            }
            painter_->restore();
        }
        // A shrunk line takes up less height too, so what follows moves up with it.
        y += metrics.height() * scale;
    }

    // A label (wrapping) and a value at its ideal size, on one first baseline, 12 apart.
    void row(const ReceiptRow& row, const QFont& font, double indent = 0, double opacity = 1) {
        const QFontMetricsF metrics(font);
        const double valueWidth = metrics.horizontalAdvance(qs(row.value));
        // The value is never wrapped or shrunk; the label gets what is left. With a width of 320,
        // an indent of 44 and a value of 100, that is 164. The floor of 24 keeps the wrapping
        // width positive beside a very long value.
        const double labelWidth = std::max(width_ - indent - valueWidth - 12, 24.0);
        const auto lines = wrap(qs(row.label), metrics, labelWidth);
        if (painter_) {
            painter_->save();
            // Multiplied, not set, so that a painter already faded by its caller stays faded.
            painter_->setOpacity(painter_->opacity() * opacity);
            painter_->setFont(font);
            painter_->setPen(ink_);
            double lineY = y;
            for (const auto& line : lines) {
                painter_->drawText(QPointF(left_ + indent, lineY + metrics.ascent()), line);
                lineY += metrics.height();
            }
            painter_->drawText(QPointF(left_ + width_ - valueWidth, y + metrics.ascent()), qs(row.value));
            painter_->restore();
        }
        // The wrapped label alone decides the height, as the value takes one line.
        y += metrics.height() * lines.size();
    }

    // Agent line: its mark, its name (wrapping), the value; all vertically centred.
    void agent(const ReceiptAgentLine& agent) {
        const QFont font = mono(14, QFont::Bold);
        const QFontMetricsF metrics(font);
        const double icon = 18;
        const double valueWidth = metrics.horizontalAdvance(qs(agent.value));
        // The mark, two gaps of 8 and the value come off first: 320 wide with a value of 60 leaves
        // 226 for the name.
        const double nameWidth = std::max(width_ - icon - 8 - valueWidth - 8, 24.0);
        const auto lines = wrap(qs(agent.name), metrics, nameWidth);
        // Never lower than the mark, so a small font cannot let neighbouring marks overlap.
        const double height = std::max(icon, metrics.height() * lines.size());
        if (painter_) {
            painter_->save();
            const QRectF mark(left_, y + (height - icon) / 2, icon, icon);
            if (ClientIconAsset::lookup(agent.client)) {
                ClientIcon::paint(*painter_, mark, agent.client, ClientIconStyle::ink, ink_);
            } else {
                const QRectF inset = MonogramBadge::inset(mark, 0.1);
                // On a worker the ready-made mark must be there, because symbolMark uses the GUI
                // thread's icons.
                const QImage image = terminalMark_ ? *terminalMark_ : symbolMark("terminal", markSide(inset), ink_);
                // Without an image the space stays blank and the name keeps its place.
                if (!image.isNull()) painter_->drawImage(inset, image);
            }
            painter_->setFont(font);
            painter_->setPen(ink_);
            // Shifts the name down by half the spare height when the mark is taller than the text.
            double lineY = y + (height - metrics.height() * lines.size()) / 2;
            for (const auto& line : lines) {
                painter_->drawText(QPointF(left_ + icon + 8, lineY + metrics.ascent()), line);
                lineY += metrics.height();
            }
            // Unlike in row(), the value is centred on the whole name: beside two lines of 20 it
            // starts 10 below the top, between them.
            painter_->drawText(
                QPointF(left_ + width_ - valueWidth, y + (height - metrics.height()) / 2 + metrics.ascent()),
                qs(agent.value));
            painter_->restore();
        }
        y += height;
    }

    // Model line: indented 26, its 12-point mark centred 4 points above the text baseline.
    void model(const std::string& id, const ReceiptRow& line, const QFont& font) {
        const QFontMetricsF metrics(font);
        if (painter_) {
            // The same first baseline that row() computes below. The mark has to be painted before
            // that call, which moves y on.
            const double baseline = y + metrics.ascent();
            // The top lies 10 above the baseline and the bottom 2 below it, which puts the centre
            // 4 above.
            const QRectF mark(left_ + 26, baseline - 4 - 6, 12, 12);
            if (modelIconSuffix(id)) {
                ModelIcon::paint(*painter_, mark, id, ink_, TokensProfileReceipt::paperColor());
            } else {
                const QRectF inset = MonogramBadge::inset(mark, 0.08);
                const QImage image = cpuMark_ ? *cpuMark_ : symbolMark("cpu", markSide(inset), ink_);
                if (!image.isNull()) painter_->drawImage(inset, image);
            }
        }
        // The label starts at 44: the indent, the mark and a gap of 6. row() also advances y, so
        // nothing is added here.
        row(line, font, 26 + 12 + 6);
    }

    void rule() {
        if (painter_) ReceiptPaper::paintRule(*painter_, left_, y, width_, ink_);
        // The height paintRule gives its dashes.
        y += 1;
    }

private:
    // Null while measuring.
    QPainter* painter_;
    double left_;
    // The width of the text column, without the paper's side padding.
    double width_;
    QColor ink_;
    // Null when the picture was given no marks.
    const QImage* terminalMark_;
    const QImage* cpuMark_;
};

}  // namespace

// The texts are made once, here; measuring and painting only read them. The symbol marks stay
// unset until withSymbolMarks is called.
TokensProfileReceiptPicture::TokensProfileReceiptPicture(const TokensReceiptSnapshot& receipt, bool isShareCard,
                                                         ReceiptMetric metric, QColor ink, const std::string& locale,
                                                         const std::string& timeZone)
    : content_(ReceiptContent::make(receipt, metric, isShareCard, locale, timeZone)),
      isShareCard_(isShareCard),
      ink_(ink) {}

TokensProfileReceipt::TokensProfileReceipt(TokensReceiptSnapshot receipt, bool isShareCard, ReceiptMetric metric,
                                           QColor ink, std::string locale, std::string timeZone, QWidget* parent)
    : QWidget(parent), picture_(receipt, isShareCard, metric, ink, locale, timeZone) {
    // The text is only painted, so assistive technology would otherwise find no name for the
    // widget.
    setAccessibleName(QString::fromStdString(picture_.content().title));
    // picture_ is already built, so sizeHint can lay it out. Its content does not change
    // afterwards, and one fixed size is enough.
    setFixedSize(sizeHint());
}

QColor TokensProfileReceipt::defaultInk() { return QColor::fromRgbF(0.12f, 0.12f, 0.12f, 1); }
QColor TokensProfileReceipt::paperColor() { return QColor::fromRgbF(0.97f, 0.96f, 0.93f, 1); }

TokensProfileReceiptPicture::SymbolMarks TokensProfileReceiptPicture::symbolMarks(QColor ink) {
    // The tables the marks are looked up in are made whole on first use: here, on the GUI thread, so
    // that they are not made on a worker, and so never torn down at exit before the worker is done.
    (void)modelIconSuffix("");
    (void)ClientIconAsset::lookup("");
    // The images are already tinted, so they suit only pictures printed in this ink.
    return {symbolMark("terminal", markSide(agentMark()), ink), symbolMark("cpu", markSide(modelMark()), ink)};
}

// Call it before painting; layout picks the marks up at the start of each run. Copying a QImage
// shares its pixels, so handing the same marks to several pictures is cheap.
TokensProfileReceiptPicture& TokensProfileReceiptPicture::withSymbolMarks(const SymbolMarks& marks) {
    terminalMark_ = marks.terminal;
    cpuMark_ = marks.cpu;
    return *this;
}

TokensProfileReceiptPicture& TokensProfileReceiptPicture::withSymbolMarks() {
    return withSymbolMarks(symbolMarks(ink_));
}

double TokensProfileReceiptPicture::paperWidth() const {
    return isShareCard_ ? TokensProfileReceipt::kShareCardWidth : TokensProfileReceipt::kPrintedWidth;
}

// Nothing is kept between calls: each one wraps and measures all the text again.
double TokensProfileReceiptPicture::naturalHeight() const { return layout(nullptr); }

QSize TokensProfileReceiptPicture::size() const {
    return QSize(static_cast<int>(paperWidth()), static_cast<int>(std::ceil(naturalHeight())));
}

// Returns the full paper height in whole points. Every gap must be added whether or not there is a
// painter, or the paper would not match its text.
double TokensProfileReceiptPicture::layout(QPainter* painter) const {
    const auto m = measures(isShareCard_);
    // 320 for the printed form, 380 for the share card.
    const double contentWidth = paperWidth() - 2 * TokensProfileReceipt::kSidePadding;
    Pass pass(painter, TokensProfileReceipt::kSidePadding, contentWidth, ink_,
              terminalMark_ ? &*terminalMark_ : nullptr, cpuMark_ ? &*cpuMark_ : nullptr);
    const QFont body = mono(12, QFont::Medium);
    const QFont small = mono(10, QFont::Normal);
    auto gap = [&](double points) { pass.y += points; };

    pass.y = m.verticalPadding;
    // Title.
    pass.centred(qs(content_.title), mono(30, QFont::Black));
    gap(5 + 5);
    pass.centred(qs(content_.motto), small);
    gap(m.blockSpacing);
    // Issue.
    for (std::size_t i = 0; i < content_.issueRows.size(); ++i) {
        // Gaps go between rows only, so an empty list adds nothing of its own.
        if (i) gap(7);
        pass.row(content_.issueRows[i], body);
    }
    gap(m.blockSpacing);
    pass.rule();
    gap(m.blockSpacing);
    // Total.
    pass.centred(qs(content_.totalLabel), mono(12, QFont::Medium, 2));
    gap(3);
    // The large figure may shrink to 0.45, an effective size of about 23 pixels, before it runs
    // past the column.
    pass.shrinking(qs(content_.totalValue), mono(52, QFont::Bold, -2), 0.45);
    gap(3);
    // A disclaimer stays on one line and shrinks; any other note keeps its size and wraps.
    if (content_.totalNoteIsDisclaimer) {
        pass.shrinking(qs(content_.totalNote), mono(10, QFont::Normal, 1), 0.7);
    } else {
        pass.centred(qs(content_.totalNote), mono(13, QFont::DemiBold));
    }
    gap(m.blockSpacing);
    pass.rule();
    gap(m.blockSpacing);
    // Streak.
    for (std::size_t i = 0; i < content_.streakRows.size(); ++i) {
        if (i) gap(m.innerSpacing);
        pass.row(content_.streakRows[i], body);
    }
    gap(m.blockSpacing);
    pass.rule();
    gap(m.blockSpacing);
    // Agents.
    // Muted as the notes are, and no further: lighter ink fell under 4.5:1 on the paper.
    pass.row(content_.tableHeading, body, 0, 0.7);
    // In the printed form the replacement text gets 28 above it and 10 below, before the usual
    // block gap.
    if (content_.agents.empty()) {
        gap(m.tableSpacing + 10);
        pass.centred(qs(content_.emptyTable), mono(11, QFont::Normal));
        gap(10);
    }
    for (const auto& agent : content_.agents) {
        gap(m.tableSpacing);
        pass.agent(agent);
        // modelIds and models run in parallel, so modelIds needs an entry for every model.
        for (std::size_t i = 0; i < agent.models.size(); ++i) {
            gap(12);
            pass.model(agent.modelIds[i], agent.models[i], body);
        }
    }
    gap(m.blockSpacing);
    pass.rule();
    gap(m.blockSpacing);
    // Details.
    for (std::size_t i = 0; i < content_.detailRows.size(); ++i) {
        if (i) gap(m.innerSpacing);
        pass.row(content_.detailRows[i], body);
        // The disclaimer belongs to the first detail row; with no detail rows it is not shown.
        if (i == 0 && content_.detailDisclaimer) {
            gap(m.innerSpacing);
            pass.shrinking(qs(*content_.detailDisclaimer), mono(10, QFont::Normal, 1), 0.7);
        }
    }
    gap(m.blockSpacing);
    pass.rule();
    gap(m.blockSpacing);
    // Footer.
    for (std::size_t i = 0; i < content_.footer.size(); ++i) {
        if (i) gap(7);
        pass.shrinking(qs(content_.footer[i]), small, 0.5);
    }
    // Closing.
    if (!content_.closing.empty()) {
        // A closing that is not empty must hold two lines, as both are read below.
        gap(m.blockSpacing + 4);
        pass.centred(qs(content_.closing[0]), mono(11, QFont::Bold));
        gap(14);
        pass.centred(qs(content_.closing[1]), mono(12, QFont::Medium, 2));
    }
    // Rounded up, so the paper is never a fraction shorter than its content.
    return std::ceil(pass.y + m.verticalPadding);
}

void TokensProfileReceiptPicture::paint(QPainter& painter) const {
    // The paper is filled before the text, so its height has to be measured in a run of its own.
    const double height = naturalHeight();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    ReceiptPaper::paintPaper(painter, paperWidth(), height);
    layout(&painter);
    painter.restore();
}

QImage TokensProfileReceiptPicture::render(double scale) const {
    const QSize size = this->size();
    // Rounded up so that no partial pixel row is lost: a height of 701 at scale 1.5 gives 1052
    // pixels.
    QImage image(
        QSize(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale))),
        QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and those around the teeth are not painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint(painter);
    painter.end();
    // Set only after painting: QPainter applies a device's pixel ratio itself, so setting it
    // earlier would scale the picture twice.
    image.setDevicePixelRatio(scale);
    return image;
}

// Repaints the whole paper whatever part was exposed. This runs on the GUI thread, so symbols not
// made beforehand can be made on the spot.
void TokensProfileReceipt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter);
}

QPainterPath ReceiptPaper::edgePath(double width, double height) {
    QPainterPath path;
    const auto points = ReceiptPaperShapes::edge(width, height);
    // Relies on at least one point; closeSubpath then joins the last one back to it.
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
    path.closeSubpath();
    return path;
}

void ReceiptPaper::paintPaper(QPainter& painter, double width, double height) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath edge = edgePath(width, height);
    painter.fillPath(edge, TokensProfileReceipt::paperColor());
    // Keeps the speckle off the gaps between the teeth. restore() below lifts the clip again.
    painter.setClipPath(edge);
    QColor speckle(0, 0, 0);
    speckle.setAlphaF(ReceiptPaperShapes::kTextureOpacity);
    for (const auto& dot : ReceiptPaperShapes::textureDots(width, height)) {
        painter.fillRect(QRectF(dot.x, dot.y, ReceiptPaperShapes::kTextureDotSize, ReceiptPaperShapes::kTextureDotSize),
                         speckle);
    }
    painter.restore();
}

void ReceiptPaper::paintRule(QPainter& painter, double x, double y, double width, const QColor& ink) {
    QColor color = ink;
    // Scales the ink's own alpha, so translucent ink gives a fainter rule.
    color.setAlphaF(ink.alphaF() * 0.6f);
    for (const auto& dash : ReceiptPaperShapes::ruleDashes(width)) {
        // Dash positions count from the rule's start, so x is added here.
        painter.fillRect(QRectF(x + dash.start, y, dash.end - dash.start, 1), color);
    }
}

namespace {

// Box blurs of `radius` along the rows of an alpha-only image, then down its columns, each reading a
// copy of what the last pass left: both walk the memory in order, which a blur down the columns
// one at a time did not (most of its time went to cache misses).
// A sum of `span` alphas divided by `span`, looked up: a division in the innermost loop took most of
// the blur's time.
std::vector<uchar> quotients(int span) {
    // One entry for each possible sum, up to a span full of 255s. A span of 5 needs 1276 entries,
    // and the last, 1275, gives 255. Fractions are dropped.
    std::vector<uchar> table(static_cast<std::size_t>(255 * span + 1));
    for (std::size_t sum = 0; sum < table.size(); ++sum)
        table[sum] = static_cast<uchar>(sum / static_cast<std::size_t>(span));
    return table;
}

// Keeps a running sum of the window around each pixel. Pixels outside the image count as 0 but the
// divisor stays the full span, so edges fade: with radius 1, the row 0 0 255 0 0 becomes 0 85 85
// 85 0.
void boxBlurRows(QImage& image, int radius, const std::vector<uchar>& divided, std::vector<int>& line) {
    const int w = image.width();
    // The row is overwritten as the window moves, while the sum still needs the old values, hence
    // the copy.
    line.assign(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = row[x];
        int sum = 0;
        // The window of the first pixel: itself and up to `radius` pixels to its right.
        for (int i = 0; i <= radius && i < w; ++i) sum += line[static_cast<std::size_t>(i)];
        for (int x = 0; x < w; ++x) {
            row[x] = divided[static_cast<std::size_t>(sum)];
            // Moves the window one pixel on: the next one enters and the last one leaves, each
            // only if it lies inside the row.
            if (x + radius + 1 < w) sum += line[static_cast<std::size_t>(x + radius + 1)];
            if (x - radius >= 0) sum -= line[static_cast<std::size_t>(x - radius)];
        }
    }
}

// The same running window as in boxBlurRows, with one sum per column, all moved down together a
// row at a time.
void boxBlurColumns(QImage& image, int radius, const std::vector<uchar>& divided, std::vector<uchar>& copy,
                    std::vector<int>& sums) {
    const int w = image.width();
    const int h = image.height();
    // Packed at exactly `w` bytes a row, whereas QImage pads its rows to a multiple of four bytes;
    // hence the copy row by row.
    copy.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        std::copy_n(image.constScanLine(y), w, copy.begin() + static_cast<std::ptrdiff_t>(y) * w);
    const auto source = [&](int y) { return copy.data() + static_cast<std::ptrdiff_t>(y) * w; };
    sums.assign(static_cast<std::size_t>(w), 0);
    for (int y = 0; y <= radius && y < h; ++y) {
        const uchar* row = source(y);
        for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += row[x];
    }
    for (int y = 0; y < h; ++y) {
        uchar* out = image.scanLine(y);
        for (int x = 0; x < w; ++x) out[x] = divided[static_cast<std::size_t>(sums[static_cast<std::size_t>(x)])];
        if (y + radius + 1 < h) {
            const uchar* entering = source(y + radius + 1);
            for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += entering[x];
        }
        // The first rows have nothing above the window to take away.
        if (y - radius >= 0) {
            const uchar* leaving = source(y - radius);
            for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] -= leaving[x];
        }
    }
}

// Three box blurs of the alpha approximate a Gaussian of the given spread.
void blurAlpha(QImage& image, int radius) {
    if (radius < 1) return;
    // Every pass has the same span, so one table serves them all.
    const std::vector<uchar> divided = quotients(2 * radius + 1);
    std::vector<int> line;
    std::vector<uchar> copy;
    for (int i = 0; i < 3; ++i) {
        boxBlurRows(image, radius, divided, line);
        // `line` serves here as the column sums. Both passes refill it before use, so sharing it
        // only saves allocations.
        boxBlurColumns(image, radius, divided, copy, line);
    }
}

}  // namespace

ReceiptShadow ReceiptPaper::makeShadow(const QPainterPath& shape, double radius, double scale) {
    // Blurred at a quarter of the device resolution at most: a shadow has no detail to lose.
    const double pixels = std::max(0.25, std::min(scale, 1.0));
    ReceiptShadow shadow;
    // Room for the blur to fade out: a 380 by 700 shape with radius 20 gets 460 by 780.
    shadow.bounds = shape.boundingRect().adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
    shadow.mask = QImage(QSize(static_cast<int>(std::ceil(shadow.bounds.width() * pixels)),
                               static_cast<int>(std::ceil(shadow.bounds.height() * pixels))),
                         QImage::Format_Alpha8);
    shadow.mask.fill(0);
    {
        // The inner scope ends the painter before the blur works on the mask's bytes directly.
        QPainter maskPainter(&shadow.mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.scale(pixels, pixels);
        // Moves the bounds' top-left corner to the mask's origin; the margin around the shape
        // would otherwise be cut off.
        maskPainter.translate(-shadow.bounds.topLeft());
        maskPainter.fillPath(shape, Qt::black);
    }
    // A radius reads as about twice the spread of the blur.
    blurAlpha(shadow.mask, std::max(1, static_cast<int>(std::lround(radius * pixels / 2 / 1.7))));
    // Drawn scaled and faded, an alpha-only image takes the painter's slow path: ten times the time.
    shadow.mask = shadow.mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return shadow;
}

void ReceiptPaper::drawShadow(QPainter& painter, const ReceiptShadow& shadow, double opacity, QPointF offset) {
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    // The mask may have far fewer pixels than the area it covers; smooth scaling keeps them from
    // showing as blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(shadow.bounds.topLeft() + offset, shadow.bounds.size()), shadow.mask);
    painter.restore();
}

void ReceiptPaper::paintShadow(QPainter& painter, const QPainterPath& shape, double opacity, double radius,
                               QPointF offset, double scale, ReceiptShadowCache* cache) {
    // Opacity and offset apply only at drawing, so one cached mask serves any of them. Without a
    // cache, every call blurs anew.
    if (cache) {
        drawShadow(painter, cache->shadow(shape, radius, scale), opacity, offset);
    } else {
        drawShadow(painter, makeShadow(shape, radius, scale), opacity, offset);
    }
}

// The reference holds only until the next call, which may add an entry and move the others in
// memory. Draw with it at once or copy it.
const ReceiptShadow& ReceiptShadowCache::shadow(const QPainterPath& shape, double radius, double scale) {
    // Must match the limits in makeShadow. Scales of 1 and 2 both come to 1 here and share an
    // entry, because their masks are the same.
    const double pixels = std::max(0.25, std::min(scale, 1.0));
    for (const auto& entry : entries_) {
        // The cheap number checks come first, so outlines are compared only when both agree.
        if (entry.radius == radius && entry.pixels == pixels && entry.shape == shape) return entry.shadow;
    }
    entries_.push_back({shape, radius, pixels, ReceiptPaper::makeShadow(shape, radius, scale)});
    return entries_.back().shadow;
}

}  // namespace tallimo
