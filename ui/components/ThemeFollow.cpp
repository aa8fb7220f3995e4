#include "ui/components/ThemeFollow.h"

#include <algorithm>
#include <vector>

#include "ui/components/AppearanceService.h"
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

}  // namespace

void setLookColor(QWidget* widget, const AppearanceService* appearance, LookColor color, QPalette::ColorRole role) {
    LookColorBinding::of(widget, appearance)->bind(role, std::move(color));
}

void setTextColor(QWidget* widget, const ViewEnvironment& env, LookColor color) {
    setLookColor(widget, env.appearance, std::move(color), QPalette::WindowText);
}

void followAppearance(QObject* owner, const AppearanceService* appearance, std::function<void()> apply) {
    apply();
    if (appearance) QObject::connect(appearance, &AppearanceService::changed, owner, std::move(apply));
}

}  // namespace tallimo
