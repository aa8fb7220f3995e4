#pragma once
// A layout that places items left to right at their ideal sizes and wraps to a new line when the next
// one would pass the right edge; one spacing between items and between lines. An item wider than the
// line stands alone on its line.
#include <QLayout>
#include <QList>

namespace tallimo {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    /// Height of items of `sizes` flowed into `width` (the measuring rule, as a plain function).
    static int flowHeight(const QList<QSize>& sizes, int width, int spacing);

private:
    int place(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
    int gap_;
};

}  // namespace tallimo
