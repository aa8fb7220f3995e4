#include "ui/app/AppStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tallimo {

namespace {

// A standard icon of a style, asked for the first time it is needed.
class DeferredStyleIconEngine final : public QIconEngine {
public:
    DeferredStyleIconEngine(const QStyle* style, QStyle::StandardPixmap which, const QWidget* widget)
        : style_(const_cast<QStyle*>(style)), which_(which), widget_(const_cast<QWidget*>(widget)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Until it is read the icon counts as present: the styles' overflow icons always are.
    bool isNull() override { return icon_ ? icon_->isNull() : false; }
    QString key() const override { return QStringLiteral("tallimo-deferred-style-icon"); }
    QIconEngine* clone() const override {
        auto* copy = new DeferredStyleIconEngine(style_, which_, widget_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    QIcon& icon() {
        if (!icon_) {
            const QStyle* style = style_ ? style_.data() : QApplication::style();
            icon_ = style->standardIcon(which_, nullptr, widget_);
        }
        return *icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    QPointer<QWidget> widget_;
    std::optional<QIcon> icon_;
};

}  // namespace

void AppStyle::install() {
    QStyle* current = QApplication::style();
    if (qobject_cast<AppStyle*>(current)) return;
    // The style object itself, with whatever the desktop set up in it, becomes the base.
    QApplication::setStyle(new AppStyle(current));
}

AppStyle::AppStyle(QStyle* base) : ThemeControlStyle(base) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const {
    const bool overflow =
        standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton;
    // Only icons asked for without a style option: the option's state would be gone by then.
    if (overflow && option == nullptr) return QIcon(new DeferredStyleIconEngine(baseStyle(), standardIcon, widget));
    return ThemeControlStyle::standardIcon(standardIcon, option, widget);
}

}  // namespace tallimo
