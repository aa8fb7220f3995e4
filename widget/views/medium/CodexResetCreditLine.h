#pragma once
// Codex's reset-credit line in the medium widget: the credit symbol, "Resets 2x" and, smaller and
// fainter, when each credit expires. The text wraps onto as many lines as it needs; it is never cut.
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <optional>

namespace tallimo {

class CodexResetCreditLine : public QWidget {
public:
    CodexResetCreditLine(std::int64_t count, const std::optional<QString>& expiry, QColor color, QColor expiryColor,
                         QWidget* parent = nullptr);

    /// The whole text as read: "Resets 2x  1d 09:05 · Does not expire".
    const QString& text() const { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    /// Lays the text out in `width` (after the symbol); returns its height.
    double layoutText(double width, QTextLayout& layout) const;

    QString text_;
    int expiryStart_;
    QFont font_;
    QFont expiryFont_;
    QColor color_;
    QColor expiryColor_;
};

}  // namespace tallimo
