#pragma once
// The app icon (an SVG) with the sizes the window manager is given drawn on a thread of its own:
// the window's first frame no longer waits for them. Any other size is drawn when first asked for,
// every size as the SVG icon engine draws it, and kept.
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>

namespace tallimo {

class AppIconEngine final : public QIconEngine {
public:
    /// The sizes Qt hands an X window manager for an icon that names none of its own.
    static QList<QSize> windowManagerSizes();

    /// Starts drawing `file` at `sizes` on a thread of its own.
    AppIconEngine(const QString& file, const QList<QSize>& sizes);
    ~AppIconEngine() override;

    /// `file` drawn at `size` as the SVG icon engine draws it (any thread).
    static QImage render(const QString& file, const QSize& size);

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override { return QStringLiteral("tallimo-app-icon"); }
    /// How many sizes the thread has drawn so far (for tests).
    int drawnCount() const;

private:
    struct Shared;
    explicit AppIconEngine(std::shared_ptr<Shared> shared);
    /// The icon at `size`: the one drawn ahead, else drawn now.
    QImage image(const QSize& size) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace tallimo
