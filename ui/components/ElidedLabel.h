#pragma once
// A one-line plain-text label that fits its width: it either elides (at the end or in the middle)
// or shrinks its font down to a minimum scale before eliding. Qt labels do neither by themselves.
#include <QLabel>
#include <QString>

namespace tallimo {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    /// `minimumScale` 1 never shrinks; 0.5 may shrink the font to half its size first.
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight, double minimumScale = 1,
                         QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    /// The font size that fits `text` into `width`, between `pixelSize` × `minimumScale` and `pixelSize`.
    static int fittingPixelSize(const QFont& font, const QString& text, double width, double minimumScale);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    QString full_;
    Qt::TextElideMode mode_;
    double minimumScale_;
    QFont baseFont_;
    bool fitting_ = false;
};

}  // namespace tallimo
