#pragma once
// A widget's view on a gallery page as the host shows it on the desktop: a live child of the page
// (never a picture), so the page's checks judge every text the view paints where it is painted, at
// the page's pixel density; its corners are cut round by WidgetCorners, which paints the desktop
// (the page) over them as the host's rounded window shows it there.
#include <QColor>
#include <QWidget>

#include <memory>

#include "widgethost/widgetkit/WidgetFamily.h"

namespace tallimo::gallery {

class WidgetFrame final : public QWidget {
public:
    /// `view`: laid out at `family`'s size offscreen (makeWidgetView, makeRedactedWidgetView);
    /// `desktop`: the page's colour around it.
    WidgetFrame(std::unique_ptr<QWidget> view, WidgetFamily family, QColor desktop, QWidget* parent = nullptr);
    QWidget* view() const { return view_; }

private:
    QWidget* view_ = nullptr;
};

/// The desktop's colour outside a widget's rounded corners, painted over the view's square ones.
/// What it paints is no content of the page: the checks leave it out.
class WidgetCorners final : public QWidget {
public:
    WidgetCorners(QColor desktop, QWidget* parent);
    static constexpr const char* kObjectName = "galleryWidgetCorners";

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor desktop_;
};

}  // namespace tallimo::gallery
