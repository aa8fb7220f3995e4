/*
 * Draws an SVG icon at a given list of sizes on a background thread and keeps the images in a map.
 * Requests for a pixmap, a paint or an actual size go through image(), which takes the kept image
 * or draws the missing one on the calling thread. The map, its lock and the thread live in one
 * shared block, so clones reuse what has been drawn. The last engine to go waits for the thread.
 */
#include "corvaneMac/app/AppIconEngine.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tallimo {

namespace {

// Ordered by width, then height, for the map of drawn images.
struct SizeOrder {
    // Equal sizes must compare as neither less than the other, or the map would store one size
    // twice; the pair comparison ensures this.
    bool operator()(const QSize& a, const QSize& b) const {
        return std::pair(a.width(), a.height()) < std::pair(b.width(), b.height());
    }
};

}  // namespace

struct AppIconEngine::Shared {
    QString file;
    mutable std::mutex mutex;
    std::map<QSize, QImage, SizeOrder> drawn;  // under `mutex`
    std::thread drawer;

    // Runs when the last engine sharing the block is gone. Destroying a joinable std::thread ends
    // the program, so it is joined first, while the mutex and map still exist. This can wait for
    // the sizes not yet drawn.
    ~Shared() {
        if (drawer.joinable()) drawer.join();
    }
};

QList<QSize> AppIconEngine::windowManagerSizes() { return {{16, 16}, {32, 32}, {64, 64}, {128, 128}}; }

AppIconEngine::AppIconEngine(const QString& file, const QList<QSize>& sizes) : shared_(std::make_shared<Shared>()) {
    shared_->file = file;
    // The thread only touches the map under the lock; the engine outlives it (joined at the end).
    shared_->drawer = std::thread([shared = shared_.get(), file, sizes] {
        for (const QSize& size : sizes) {
            // Drawn before the lock is taken, so image() is not held up by a slow rendering.
            QImage image = render(file, size);
            const std::lock_guard lock(shared->mutex);
            shared->drawn.emplace(size, std::move(image));
        }
    });
}

AppIconEngine::AppIconEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AppIconEngine::~AppIconEngine() = default;

QImage AppIconEngine::render(const QString& file, const QSize& size) {
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    // The SVG's own proportions are kept: a square drawing asked for at 64 by 32 comes out 32 by
    // 32. A drawing without a size gives a null image.
    QSize actual = renderer.defaultSize();
    if (!actual.isNull()) actual.scale(size, Qt::KeepAspectRatio);
    if (actual.isEmpty()) return {};
    QImage image(actual, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter painter(&image);
    renderer.render(&painter);
    // Ends painting before the image is returned, as a QImage should not be handed on with a
    // painter still active on it.
    painter.end();
    return image;
}

QImage AppIconEngine::image(const QSize& size) const {
    {
        const std::lock_guard lock(shared_->mutex);
        const auto found = shared_->drawn.find(size);
        if (found != shared_->drawn.end()) return found->second;
    }
    // Not drawn (yet): drawn here, as the SVG icon engine would, and kept.
    QImage image = render(shared_->file, size);
    const std::lock_guard lock(shared_->mutex);
    // If the thread stored this size in the meantime, emplace keeps that image and the one drawn
    // here is dropped. A null image is kept too, so a file that fails is not tried again at that
    // size.
    return shared_->drawn.emplace(size, std::move(image)).first->second;
}

int AppIconEngine::drawnCount() const {
    // Sizes drawn on demand by image() are counted too.
    const std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->drawn.size());
}

QPixmap AppIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) {
    // The pixmap may be smaller than `size` in one direction, because the proportions are kept.
    QPixmap pixmap = QPixmap::fromImage(image(size));
    // Disabled, active and selected looks come from the style, as for any other icon.
    if (mode != QIcon::Normal && !pixmap.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyleOption option(0);
        option.palette = QGuiApplication::palette();
        const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        if (!generated.isNull()) pixmap = generated;
    }
    return pixmap;
}

void AppIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    QSize size = rect.size();
    // Asks for device pixels: a 16 by 16 rectangle at a ratio of 2 fetches the 32 by 32 image,
    // which is then drawn into the 16 by 16 rectangle and stays sharp.
    if (painter->device()) size *= painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, pixmap(size, mode, state));
}

QSize AppIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) { return image(size).size(); }

// The clone shares the map and the thread, so copying an icon starts no new drawing.
QIconEngine* AppIconEngine::clone() const { return new AppIconEngine(shared_); }

}  // namespace tallimo
