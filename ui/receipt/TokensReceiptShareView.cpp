/*
 * Runs the share sheet for one receipt: it renders the card, previews it, and copies or saves it.
 * A change of metric measures the receipt and renders; a change of background only renders. Each
 * rendering replaces the full-size image that copying and saving use, and gives the preview a new
 * drawing function. The preview calls that function on a worker when it is painted, and drops
 * results that a later request has overtaken. The controls are derived from the view's state in
 * one place, which has to run after that state changes.
 */
#include "ui/receipt/TokensReceiptShareView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/platform/UserChanges.h"
#include "ui/components/Controls.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"
#include "ui/receipt/ReceiptWorkers.h"
#include "ui/receipt/TokensProfileReceipt.h"
#include "ui/receipt/TokensReceiptShareCard.h"

namespace tallimo {

namespace {

QString shareText(const char* key, const std::string& locale) { return QString::fromStdString(localized(key, locale)); }

}  // namespace

TokensReceiptShareView::TokensReceiptShareView(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                                               QWidget* parent)
    : QWidget(parent), environment_(environment), receipt_(std::move(receipt)) {
    const auto& locale = environment_.locale;
    // The Copy button's symbol is tinted for the look: again after each change of look.
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { refreshControls(); });
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, the width left for the column stays the same when its height
    // changes, as when the save error appears.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    preview_ = new ReceiptSharePreview(content);
    preview_->setAccessibleName(shareText("Usage Receipt", locale));
    column->addWidget(preview_, 0, Qt::AlignHCenter);

    metricPicker_ =
        new SegmentedControl(environment_, shareText("Receipt metric", locale),
                             {{QVariant(static_cast<int>(ReceiptMetric::cost)), shareText("Cost", locale)},
                              {QVariant(static_cast<int>(ReceiptMetric::tokens)), shareText("Tokens", locale)}},
                             QVariant(static_cast<int>(metric_)), true, content);
    metricPicker_->setFixedWidth(kColumnWidth);
    connect(metricPicker_, &SegmentedControl::selectionChanged, this,
            [this](const QVariant& value) { setMetric(static_cast<ReceiptMetric>(value.toInt())); });
    column->addWidget(metricPicker_, 0, Qt::AlignHCenter);

    auto* background = new QWidget(content);
    background->setFixedWidth(kColumnWidth);
    auto* backgroundColumn = new QVBoxLayout(background);
    backgroundColumn->setContentsMargins(0, 0, 0, 0);
    backgroundColumn->setSpacing(12);
    auto* heading = new QLabel(shareText("Background", locale), background);
    heading->setFont(Fonts::headline());
    backgroundColumn->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);
    // Rows of eight: index 9 goes to row 1, column 1. Eight swatches of 48 with seven gaps of 6
    // take 426 of the column's 432 points.
    for (std::size_t i = 0; i < kAllReceiptGradients.size(); ++i) {
        auto* swatch = new ReceiptGradientSwatch(environment_, kAllReceiptGradients[i], background);
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch] { setGradient(swatch->gradient()); });
        grid->addWidget(swatch, static_cast<int>(i / 8), static_cast<int>(i % 8), Qt::AlignCenter);
        swatches_.push_back(swatch);
    }
    backgroundColumn->addLayout(grid);
    column->addWidget(background, 0, Qt::AlignHCenter);

    auto* actions = new QWidget(content);
    actions->setFixedWidth(kColumnWidth);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(12);
    // Made without text or icon: refreshControls sets both, since they change once the image is
    // copied.
    copyButton_ = new QPushButton(actions);
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyImage(); });
    saveButton_ = new PrimaryButton(environment_, shareText("Save Image…", locale), actions);
    connect(saveButton_, &QPushButton::clicked, this, [this] { chooseSaveLocation(); });
    actionRow->addWidget(copyButton_, 1);
    actionRow->addWidget(saveButton_, 1);
    column->addWidget(actions, 0, Qt::AlignHCenter);
    saveError_ = new QLabel(content);
    saveError_->setObjectName(QStringLiteral("saveError"));
    saveError_->setFixedWidth(kColumnWidth);
    saveError_->setWordWrap(true);
    // finishSave puts the image writer's own error text here; as plain text, its characters are
    // not read as markup.
    saveError_->setTextFormat(Qt::PlainText);
    saveError_->setFont(Fonts::callout());
    saveError_->hide();
    column->addWidget(saveError_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);

    if (environment_.standardPreferences) {
        connect(environment_.standardPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            // Our own choice was drawn when it was made; only one made elsewhere is new here.
            if (key == QLatin1String(kReceiptGradientKey) && gradient() != renderedGradient_) renderCard();
        });
    }
    // Has to come last: rendering hands the preview its source and refreshes the buttons, the
    // error label and the swatches, so all of them must exist by now.
    measureAndRender();
}

// With a preferences suite the stored value alone decides, and a missing or unknown one gives dusk
// whatever fallbackGradient_ holds. The fallback is read only when there is no suite.
ReceiptGradient TokensReceiptShareView::gradient() const {
    if (environment_.standardPreferences && environment_.standardPreferences->suite()) {
        const auto raw = environment_.standardPreferences->suite()->string(kReceiptGradientKey);
        return raw ? receiptGradientFromRaw(*raw).value_or(ReceiptGradient::dusk) : ReceiptGradient::dusk;
    }
    return fallbackGradient_;
}

void TokensReceiptShareView::setGradient(ReceiptGradient gradient) {
    fallbackGradient_ = gradient;
    if (environment_.standardPreferences && environment_.standardPreferences->suite()) {
        // A named object, so it lives to the end of this block and is still in place while
        // setString runs.
        const UserChanges::Scope choice;
        environment_.standardPreferences->suite()->setString(kReceiptGradientKey, std::string(rawValue(gradient)));
    }
    // The suite's change arrives later (queued); the card follows the choice at once. The chosen
    // background clicked again is drawn already.
    if (gradient == renderedGradient_ && !rendered_.isNull()) return;
    renderCard();
}

void TokensReceiptShareView::setMetric(ReceiptMetric metric) {
    if (metric == metric_) return;
    // Set before the picker is told: if setSelection reports the change back through
    // selectionChanged, the nested call finds the metric equal and returns, so the card is not
    // rendered twice.
    metric_ = metric;
    metricPicker_->setSelection(QVariant(static_cast<int>(metric)));
    measureAndRender();
}

// The height has to be known before rendering because it decides how far the card shrinks the
// receipt. renderCard does not measure, so whatever changes the receipt's content must come
// through here; a new background can call renderCard directly and reuse the last height.
void TokensReceiptShareView::measureAndRender() {
    const TokensProfileReceipt receipt(receipt_, true, metric_, TokensProfileReceipt::defaultInk(), environment_.locale,
                                       environment_.timeZone);
    receiptHeight_ = receipt.naturalHeight();
    renderCard();
}

// Renders the card at full size at once, for copying and saving, and prepares a second, separate
// drawing for the preview, which runs later at the scale the screen needs.
void TokensReceiptShareView::renderCard() {
    const TokensProfileReceipt receipt(receipt_, true, metric_, TokensProfileReceipt::defaultInk(), environment_.locale,
                                       environment_.timeZone);
    renderedGradient_ = gradient();
    rendered_ = TokensReceiptShareCard::render(receipt, renderedGradient_, receiptHeight_,
                                               TokensReceiptShareCard::kRenderScale, shadows_.get());
    ++renders_;
    // The clipboard may still hold the former card, so the button goes back to offering a copy.
    copied_ = false;
    // Drawn on a worker: the picture, not the widget, with the theme's symbols made here and a
    // shadow cache of its own.
    preview_->setSource([snapshot = receipt_, metric = metric_, gradient = gradient(), height = receiptHeight_,
                         locale = environment_.locale, timeZone = environment_.timeZone,
                         marks = TokensProfileReceiptPicture::symbolMarks(TokensProfileReceipt::defaultInk())](
                            double scale) {
        TokensProfileReceiptPicture card(snapshot, true, metric, TokensProfileReceipt::defaultInk(), locale, timeZone);
        card.withSymbolMarks(marks);
        ReceiptShadowCache shadows;
        return TokensReceiptShareCard::render(card, gradient, height, scale, &shadows);
    });
    refreshControls();
}

// Brings the buttons, the error colour and the swatches in line with copied_, rendered_, saving_
// and the chosen gradient. It keeps nothing of its own, so it can be called at any time once the
// widgets exist, and must be called after one of those values changes.
void TokensReceiptShareView::refreshControls() {
    const auto& locale = environment_.locale;
    const QColor ink = environment_.color(ThemeColor::primaryText);
    copyButton_->setText(copied_ ? shareText("Copied", locale) : shareText("Copy Image", locale));
    copyButton_->setIcon(QIcon(SymbolIcon::pixmap(copied_ ? "checkmark" : "doc.on.doc", 16, ink, devicePixelRatioF())));
    copyButton_->setEnabled(!rendered_.isNull());
    saveButton_->setVisible(!rendered_.isNull());
    saveButton_->setEnabled(!saving_);
    QPalette palette = saveError_->palette();
    palette.setColor(QPalette::WindowText, environment_.color(ThemeColor::dangerText));
    saveError_->setPalette(palette);
    const auto chosen = gradient();
    for (auto* swatch : swatches_) swatch->setSelected(swatch->gradient() == chosen);
}

bool TokensReceiptShareView::copyImage() {
    if (rendered_.isNull()) return false;
    auto* clipboard = QGuiApplication::clipboard();
    // Cleared first so that the check below cannot take an image left from an earlier copy for
    // this one.
    clipboard->clear();
    clipboard->setImage(rendered_);
    // Success is judged by reading the clipboard back, as setImage returns nothing.
    copied_ = !clipboard->image().isNull();
    refreshControls();
    return copied_;
}

// Returning true means only that the write has begun. saving_ is set before the worker starts and
// cleared in finishSave, so a second call in between is refused.
bool TokensReceiptShareView::saveImage(const QString& path) {
    if (rendered_.isNull() || saving_) return false;
    saving_ = true;
    refreshControls();
    // Encoding the full-size card as PNG takes a good part of a second: the window keeps answering.
    ReceiptWorkers::run(
        this,
        [image = rendered_, path] {
            QImageWriter writer(path, "png");
            const bool ok = writer.write(image);
            // Logged here rather than by the view: the sheet may have been closed while the picture
            // was written, and the failure must still be on record.
            if (!ok) Logger("ReceiptShare").error("Saving the receipt image failed");
            return std::make_pair(ok, ok ? QString() : writer.errorString());
        },
        [this](std::pair<bool, QString> outcome) { finishSave(outcome.first, outcome.second); });
    return true;
}

void TokensReceiptShareView::finishSave(bool ok, const QString& reason) {
    // Cleared before the refresh, which enables the Save button again, and before the signal, so a
    // slot connected to saveFinished can start another save.
    saving_ = false;
    if (ok) {
        saveError_->hide();
    } else {
        // The user must not leave believing the picture is there: the window stays and says why.
        saveError_->setText(shareText("The image could not be saved.", environment_.locale) + QLatin1Char(' ') +
                            reason);
        saveError_->show();
    }
    refreshControls();
    Q_EMIT saveFinished(ok);
}

// A receipt for one day is named after that day, others after the end of their date range. Without
// an end the name is "usage-receipt-receipt.png".
QString TokensReceiptShareView::suggestedFileName() const {
    const std::string day =
        receipt_.scope.isDay() ? receipt_.scope.dayKey : receipt_.profile.dateRange.end.value_or("receipt");
    return QStringLiteral("usage-receipt-%1.png").arg(QString::fromStdString(day));
}

void TokensReceiptShareView::chooseSaveLocation() {
    auto* dialog = new QFileDialog(this, shareText("Save Image…", environment_.locale), suggestedFileName(),
                                   QStringLiteral("PNG (*.png)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // open() returns at once, so the dialog has to outlive this method: it is made on the heap and
    // deletes itself when closed. Cancelling emits no fileSelected, and nothing is saved.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { saveImage(path); });
    dialog->open();
}

ReceiptGradientSwatch::ReceiptGradientSwatch(const ViewEnvironment& environment, ReceiptGradient gradient,
                                             QWidget* parent)
    : QAbstractButton(parent), environment_(environment), gradient_(gradient) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // A click does not select the swatch by itself. The view stores the choice and then calls
    // setSelected on every swatch, so the mark follows the stored gradient.
    setCheckable(false);
    setAccessibleName(QString::fromStdString(localized(titleKey(gradient), environment_.locale)));
}

void ReceiptGradientSwatch::setSelected(bool selected) {
    // refreshControls calls this for all swatches each time; the early return leaves those that
    // did not change unpainted.
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

// Measures white and near-black against the gradient where the mark lies and compares the lowest
// contrast each one reaches, since a mark that fades at one end is hard to read as a whole.
QColor ReceiptGradientSwatch::checkMarkColor(ReceiptGradient gradient) {
    // The mark covers the middle third of the diagonal the colours run along; white stays only where
    // it reads on all of that span, as on a dark swatch.
    const auto stops = receiptGradientStops(gradient);
    // Gives the gradient's colour at a position by mixing the two stops around it. It needs at
    // least two stops, and the two it mixes must lie apart, as it divides by their distance. With
    // stops at 0, 0.5 and 1, position 2/3 falls in the second pair with t = (2/3 - 0.5) / 0.5 =
    // 1/3.
    const auto at = [&](double position) {
        std::size_t i = 1;
        while (i + 1 < stops.size() && stops[i].position < position) ++i;
        const auto& a = stops[i - 1];
        const auto& b = stops[i];
        const double t = std::clamp((position - a.position) / (b.position - a.position), 0.0, 1.0);
        const auto mix = [&](double x, double y) { return static_cast<float>(x + (y - x) * t); };
        return QColor::fromRgbF(mix(a.color.red, b.color.red), mix(a.color.green, b.color.green),
                                mix(a.color.blue, b.color.blue));
    };
    const QColor light(Qt::white);
    const QColor dark(0x1C, 0x1C, 0x1E);
    double lightWorst = 21;
    double darkWorst = 21;
    for (const double position : {1.0 / 3, 0.5, 2.0 / 3}) {
        lightWorst = std::min(lightWorst, Theme::contrastRatio(light, at(position)));
        darkWorst = std::min(darkWorst, Theme::contrastRatio(dark, at(position)));
    }
    // White is preferred, not merely the better of the two: worst contrasts of 3.2 for white and 5
    // for dark still give white. Below 3 the higher one wins, so 2.4 against 7 gives dark.
    return lightWorst >= 3 || lightWorst >= darkWorst ? light : dark;
}

void ReceiptGradientSwatch::paintEvent(QPaintEvent*) {
    // From the edge in: the focus ring, a pixel of air, the chosen swatch's ring, air, the disc; so
    // the focus shows on the chosen swatch too.
    constexpr double kSelectionWidth = 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(rect());
    const QRectF selection = outer.adjusted(FocusRing::kRoom, FocusRing::kRoom, -FocusRing::kRoom, -FocusRing::kRoom);
    // The ring takes 2 points inside the focus ring's room and one more stays empty, which leaves
    // a disc of 48 - 2 * (kRoom + 3) points across.
    const double discInset = FocusRing::kRoom + kSelectionWidth + 1;
    const QRectF circle = outer.adjusted(discInset, discInset, -discInset, -discInset);
    QPainterPath disc;
    disc.addEllipse(circle);
    // The gradient runs between the corners of the disc's bounding square, which the disc does not
    // reach: it shows roughly the span from 15% to 85%.
    painter.fillPath(disc, TokensReceiptShareCard::linearGradient(gradient_, circle));
    if (selected_) {
        const QPixmap mark = SymbolIcon::pixmap("checkmark", 14, checkMarkColor(gradient_), devicePixelRatioF());
        if (!mark.isNull()) {
            painter.drawPixmap(QPointF(circle.center().x() - 7, circle.center().y() - 7), mark);
        }
        painter.setPen(QPen(environment_.color(ThemeColor::primaryText), kSelectionWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the path in by half the width keeps the whole
        // stroke inside `selection` and out of the focus ring's room.
        const double half = kSelectionWidth / 2;
        painter.drawEllipse(selection.adjusted(half, half, -half, -half));
    }
    FocusRing::paint(painter, *this, outer, outer.width() / 2, environment_.theme());
}

ReceiptSharePreview::ReceiptSharePreview(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

// The card takes 432 by 576 points; the rest is room for the shadow. paintEvent puts the card at
// (8, 4), leaving 8 at each side, 4 above and 20 below, where the shadow is shifted.
QSize ReceiptSharePreview::sizeHint() const {
    return QSize(static_cast<int>(TokensReceiptShareCard::kWidth * kScale) + 16,
                 static_cast<int>(TokensReceiptShareCard::kHeight * kScale) + 24);
}

void ReceiptSharePreview::setSource(Source source) {
    source_ = std::move(source);
    image_ = {};
    // A drawing under way is of the old card.
    ++asked_;
    // Lets the next paintEvent start a drawing at once; with the old ratio left here it would take
    // the outdated drawing for the one it needs and wait.
    drawingFor_ = 0;
    update();
}

void ReceiptSharePreview::draw(double ratio) {
    // Set before the worker starts, so repaints that come while it draws do not ask for the same
    // picture again.
    drawingFor_ = ratio;
    const quint64 number = ++asked_;
    ReceiptWorkers::run(
        this,
        [source = source_, ratio] {
            const double shown = kScale * ratio;
            QImage image;
            // On a 1x screen `shown` is 0.8, so the card is drawn at 2.4 (1296 by 1728 pixels) and
            // averaged down to 432 by 576. On a 2x screen it is 1.6, and 3.2 exceeds 2.4, so the
            // card is drawn directly at 864 by 1152.
            if (shown * 2 > kSharpScale) {
                image = source(shown);
            } else {
                // Figures a few pixels high, hinted at that size, fill their zeros in: drawn larger
                // and averaged down, each pixel takes the share of ink it covers.
                const QImage large = source(kSharpScale);
                image = large.scaled(QSize(static_cast<int>(std::lround(TokensReceiptShareCard::kWidth * shown)),
                                           static_cast<int>(std::lround(TokensReceiptShareCard::kHeight * shown))),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            // Makes the image measure 432 by 576 points when painted, and lets paintEvent see
            // which screen ratio it was made for.
            image.setDevicePixelRatio(ratio);
            return image;
        },
        [this, number](QImage image) {
            // An overtaken result leaves drawingFor_ alone too, since it may by now belong to a
            // newer drawing.
            if (number != asked_) return;
            drawingFor_ = 0;
            image_ = std::move(image);
            update();
        });
}

void ReceiptSharePreview::paintEvent(QPaintEvent*) {
    const double ratio = devicePixelRatioF();
    // Drawing starts here rather than in setSource because the ratio belongs to the screen the
    // widget is on. After a move to a screen with another ratio, the old image stays visible until
    // the new one arrives; after setSource there is none, and nothing is painted meanwhile.
    if (source_ && (image_.isNull() || image_.devicePixelRatio() != ratio) && drawingFor_ != ratio) draw(ratio);
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card(8, 4, TokensReceiptShareCard::kWidth * kScale, TokensReceiptShareCard::kHeight * kScale);
    QPainterPath rounded;
    rounded.addRoundedRect(card, 16, 16);
    // Painted before the clip is set: the shadow lies mostly outside the rounded card and would be
    // cut away.
    ReceiptPaper::paintShadow(painter, rounded, 0.2, 16, QPointF(0, 8), devicePixelRatioF(), &shadows_);
    painter.setClipPath(rounded);
    // One image pixel per device pixel: nothing is resampled.
    painter.drawImage(card.topLeft(), image_);
}

}  // namespace tallimo
