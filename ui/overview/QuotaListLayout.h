#pragma once
// How the overview's list lays out its column: the summary, the cards and a closing stretch, one
// below the other, in a column at most 680 wide and centred in the scrolled content.
#include <QElapsedTimer>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace tallimo {

// The column: the summary, the cards and a closing stretch, one below the other at the column's
// width, each as tall as it needs at that width. One pass over the parts, whose sizes Qt keeps per
// part, rather than a box layout's several; and only the parts in or near the view are moved when
// the column changes: a card that changes its height during a refresh of thousands would otherwise
// move every card below it, each move costing its share of the whole column. The others are left
// where they were, out of sight (a part is moved as soon as where it is or where it belongs comes
// near the view), and moved once the column has been quiet for a while, or when someone needs
// every card in its place.
class QuotaColumnLayout final : public QLayout {
public:
    explicit QuotaColumnLayout(QWidget* parent) : QLayout(parent) {}
    ~QuotaColumnLayout() override;

    void addItem(QLayoutItem* item) override;
    void insertWidget(int index, QWidget* widget);
    void addStretch();
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    void invalidate() override;
    Qt::Orientations expandingDirections() const override { return Qt::Vertical; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    QSize sizeHint() const override { return QSize(0, heightForWidth(geometry().width())); }
    QSize minimumSize() const override { return QSize(0, 0); }
    void setGeometry(const QRect& rect) override;

    /// The part of the column (in its coordinates) whose parts are always where they belong.
    void setNear(std::function<QRect()> near) { near_ = std::move(near); }
    /// Called when a pass left parts out of place.
    void setOnStale(std::function<void()> onStale) { onStale_ = std::move(onStale); }
    /// Whether parts away from the view wait to be moved.
    bool hasStale() const { return stale_; }
    /// Moves the parts that wait and have come near the view (a scroll).
    void placeNear();
    /// Moves every part that waits; with a `slice`, only for as long as it lasts. Whether some still wait.
    bool placeStale(const QElapsedTimer* slice = nullptr);

    /// How many times a card was given a new place, and how many passes the layout made.
    std::size_t placed = 0;
    std::size_t passes = 0;

private:
    static constexpr qint64 kSliceMs = 8;
    static constexpr int kLeastMoves = 16;
    static int extent(QLayoutItem& item, int width);
    void place(bool everything, const QElapsedTimer* slice);

    std::vector<QLayoutItem*> items_;
    std::function<QRect()> near_;
    std::function<void()> onStale_;
    bool stale_ = false;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

// The scrolled content: a column at most 680 wide, centred, with margins of 28 and 24, as tall as
// its cards need at that width (wrapped texts included), so the scroll area never squeezes a card.
// While cards are appended a slice at a time, the column grows instead: its layout is off, and each
// card is put below the last where the layout would put it, so a slice costs the cards it adds and
// not all those before them. A change of width, or any change that is not an append, lays the
// column out whole again.
class QuotaCentredColumn final : public QWidget {
public:
    QuotaCentredColumn(QWidget* column, QuotaColumnLayout* layout);
    QSize minimumSizeHint() const override { return QSize(0, heightFor(width())); }
    QSize sizeHint() const override { return minimumSizeHint(); }
    /// The column at the content's width and as tall as its cards need, laid out.
    void place();

    bool isGrowing() const { return growing_; }
    /// Lays the column out as it is, then turns its layout off for cards to be appended.
    void beginGrowing();
    /// Puts the shown widget at `index` of the layout below the last part, as the layout would.
    void placeAppended(int index);
    /// Turns the column's layout back on; the caller lays it out.
    void stopGrowing();
    /// While held, the column's layout is off and a card asking for it is left to the list, which
    /// lays the column out on its next frame.
    void setHeld(bool held) { held_ = held; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMaxWidth = 680, kSide = 28, kTop = 24;
    int columnWidth(int width) const { return std::max(0, std::min(kMaxWidth, width - 2 * kSide)); }
    int columnHeight(int width) const;
    // The column's height at width `w`, without laying it out.
    int measuredHeight(int w) const;
    int heightFor(int width) const { return columnHeight(width) + 2 * kTop; }
    QWidget* column_;
    QuotaColumnLayout* layout_;
    bool growing_ = false;
    bool held_ = false;
    // While growing: the column's width, the bottom of its last part, and whether there is one.
    int grownWidth_ = 0;
    int bottom_ = 0;
    bool anyAbove_ = false;
};

}  // namespace tallimo
