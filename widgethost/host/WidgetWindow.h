#pragma once
// One placed widget on the desktop: a frameless window kept below normal windows, showing the
// rendered entry. A click opens the link under it (the app where there is none); a drag moves the
// widget; the context menu edits, removes or adds widgets. Its requests may end in its own
// destruction: receivers take them queued.
#include <memory>
#include <optional>

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace tallimo {

class WidgetWindow : public QWidget {
    Q_OBJECT
public:
    explicit WidgetWindow(QString widgetId);
    ~WidgetWindow() override;

    const QString& widgetId() const { return widgetId_; }
    /// Shows `view` (kept offscreen to answer link look-ups) as the pre-rendered `image`. Takes the
    /// image's pixels and leaves in `image` the ones it no longer shows (or `image`'s own when the
    /// picture is unchanged), for the caller to draw the next picture into.
    void present(std::unique_ptr<QWidget> view, QImage& image);
    const QImage& image() const { return image_; }
    QWidget* view() const { return view_.get(); }

Q_SIGNALS:
    /// A click (not a drag) on the widget: the link under it, or empty outside every link.
    void linkActivated(const QString& url);
    void moved(const QString& widgetId, QPoint position);
    void editRequested(const QString& widgetId);
    void removeRequested(const QString& widgetId);
    void addRequested();
    /// The application's palette changed (a change of look): the host draws the widget again in it.
    void lookChanged(const QString& widgetId);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    /// The rows of the window (its whole width) where `next` differs from the shown image; a null
    /// rect when the two differ in size or kind, none when they are alike.
    std::optional<QRect> changedRows(const QImage& next) const;

    QString widgetId_;
    std::unique_ptr<QWidget> view_;
    QImage image_;
    QPoint pressPosition_;
    QPoint pressWindowPosition_;
    bool pressed_ = false;
    bool dragging_ = false;
};

}  // namespace tallimo
