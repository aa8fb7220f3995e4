/*
 * Keeps what a widget took from the look (palette colours, text, icon, pixmap) up to date when the
 * appearance service emits `changed`. Palette colours share one binding object per widget; a text,
 * icon or pixmap gets its own setter object, found again by name, so a repeated call replaces the
 * earlier rule instead of adding a second. Both are child objects of what they update, so their
 * connections end with it. Without a service the value is applied once, for the default light
 * look.
 */
#include "ui/components/ThemeFollow.h"

#include <QAbstractButton>
#include <QLabel>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/components/AppearanceService.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {
namespace {

// The look colours bound to one widget's palette; a child of the widget, so it ends with it.
class LookColorBinding final : public QObject {
public:
    LookColorBinding(QWidget* widget, const AppearanceService* appearance)
        : QObject(widget), widget_(widget), appearance_(appearance) {
        if (appearance_) connect(appearance_, &AppearanceService::changed, this, [this] { apply(); });
    }

    // Looks for an existing binding among the widget's direct children. The class has no Q_OBJECT
    // macro, so dynamic_cast identifies it where qobject_cast could not. `appearance` counts only
    // when the binding is created; later calls keep the first one's service.
    static LookColorBinding* of(QWidget* widget, const AppearanceService* appearance) {
        for (QObject* child : widget->children()) {
            if (auto* binding = dynamic_cast<LookColorBinding*>(child)) return binding;
        }
        return new LookColorBinding(widget, appearance);
    }

    void bind(QPalette::ColorRole role, LookColor color) {
        const auto found =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.role == role; });
        if (found != entries_.end()) {
            found->color = std::move(color);
            // An invalid colour marks the entry as not yet applied, so apply() keeps it even if
            // the view has set its own colour meanwhile: binding again takes the role back.
            found->applied = QColor();  // not `{}`: that would pick QColor(Qt::GlobalColor)
        } else {
            entries_.push_back({role, std::move(color), {}});
        }
        apply();
    }

private:
    struct Entry {
        QPalette::ColorRole role;
        LookColor color;
        QColor applied;  // what the binding last set; anything else there was set by the view
    };

    void apply() {
        const ThemeAppearance look = appearance_ ? appearance_->theme() : ThemeAppearance{};
        QPalette palette = widget_->palette();
        // Drops roles whose palette colour is no longer the one set here. If the binding set grey
        // and the view then chose red, red stays and the role stops following. This must precede
        // the loop below, which would overwrite the red.
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.applied.isValid() && palette.color(QPalette::Active, entry.role) != entry.applied;
        });
        for (Entry& entry : entries_) {
            entry.applied = entry.color(look);
            palette.setColor(entry.role, entry.applied);
        }
        widget_->setPalette(palette);
    }

    QWidget* widget_;
    const AppearanceService* appearance_;
    std::vector<Entry> entries_;
};

// One thing of a widget set from the look (its text, its icon), set again after each change of look;
// a child of the widget, so it ends with it. Binding the same thing again replaces what sets it.
class LookSetter final : public QObject {
public:
    // `what` is stored as the object name and serves as the key, so setters for different things
    // can share one owner.
    static LookSetter* of(QObject* owner, const AppearanceService* appearance, const char* what) {
        for (QObject* child : owner->children()) {
            auto* setter = dynamic_cast<LookSetter*>(child);
            if (setter && setter->objectName() == QLatin1String(what)) return setter;
        }
        return new LookSetter(owner, appearance, what);
    }

    void bind(std::function<void(ThemeAppearance)> apply) {
        apply_ = std::move(apply);
        run();
    }

private:
    LookSetter(QObject* owner, const AppearanceService* appearance, const char* what)
        : QObject(owner), appearance_(appearance) {
        setObjectName(QLatin1String(what));
        if (appearance_) connect(appearance_, &AppearanceService::changed, this, [this] { run(); });
    }

    void run() const {
        if (apply_) apply_(appearance_ ? appearance_->theme() : ThemeAppearance{});
    }

    const AppearanceService* appearance_;
    std::function<void(ThemeAppearance)> apply_;
};

}  // namespace

void setLookColor(QWidget* widget, const AppearanceService* appearance, LookColor color, QPalette::ColorRole role) {
    LookColorBinding::of(widget, appearance)->bind(role, std::move(color));
}

void setTextColor(QWidget* widget, const ViewEnvironment& env, LookColor color) {
    setLookColor(widget, env.appearance, std::move(color), QPalette::WindowText);
}

void followAppearance(QObject* owner, const AppearanceService* appearance, std::function<void()> apply) {
    // Must run before the move below, which gives the function away. `owner` is the connection's
    // context, so Qt disconnects when it is destroyed.
    apply();
    if (appearance) QObject::connect(appearance, &AppearanceService::changed, owner, std::move(apply));
}

QString linkMarkup(const QString& href, const QString& title, const QColor& color) {
    // The three-argument arg() fills all places in one pass, so a "%3" within an address or title
    // stays plain text. Escaping the quotes keeps `href` inside its attribute, and HexRgb leaves
    // out the colour's opacity.
    return QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
        .arg(href.toHtmlEscaped(), color.name(QColor::HexRgb), title.toHtmlEscaped());
}

void setLookText(QLabel* label, const AppearanceService* appearance, std::function<QString(ThemeAppearance)> markup) {
    LookSetter::of(label, appearance, "lookText")->bind([label, markup = std::move(markup)](ThemeAppearance look) {
        label->setText(markup(look));
    });
}

void setLookIcon(QAbstractButton* button, const AppearanceService* appearance, std::string_view symbol, int size,
                 LookColor color) {
    // The symbol name is copied into the closure, because the caller's string_view may have
    // expired by the next change of look.
    LookSetter::of(button, appearance, "lookIcon")
        ->bind([button, symbol = std::string(symbol), size, color = std::move(color)](ThemeAppearance look) {
            button->setIcon(SymbolIcon::icon(symbol, size, color(look)));
        });
}

void setLookPixmap(QLabel* label, const AppearanceService* appearance, std::string_view symbol, int size,
                   LookColor color) {
    LookSetter::of(label, appearance, "lookPixmap")
        ->bind([label, symbol = std::string(symbol), size, color = std::move(color)](ThemeAppearance look) {
            label->setPixmap(SymbolIcon::pixmap(symbol, size, color(look), label->devicePixelRatioF()));
        });
}

}  // namespace tallimo
