#pragma once
// The tokens page's building blocks: the card every section sits in (rounded, shadowed, hairline
// border), the one-point rule, the section title and the section header with its range picker.
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/app/tokens/TokensAnalysisRange.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class RollingNumberLabel;

class TokensProfileCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 16;
    /// A card around `content` with `padding` on every edge.
    TokensProfileCard(const ViewEnvironment& env, QWidget* content, int padding = 18, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
};

/// A separator-coloured line one point wide (vertical) or tall (horizontal).
class TokensProfileRule : public QWidget {
    Q_OBJECT
public:
    TokensProfileRule(const ViewEnvironment& env, bool vertical, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& env_;
};

/// A title (17, semibold) over an optional caption subtitle.
class TokensSectionTitle : public QWidget {
    Q_OBJECT
public:
    TokensSectionTitle(const ViewEnvironment& env, const QString& title, const QString& subtitle = {},
                       QWidget* parent = nullptr);
};

/// A compact capsule menu: the current choice's title and a chevron; the menu marks the current one.
class TokensRangePicker : public QToolButton {
    Q_OBJECT
public:
    struct Option {
        int value;
        QString title;
    };
    TokensRangePicker(const ViewEnvironment& env, std::vector<Option> options, int selection,
                      QWidget* parent = nullptr);
    int selection() const { return selection_; }
    void setSelection(int value);
    const std::vector<Option>& options() const { return options_; }
    /// Chooses an option as the menu would.
    void choose(int value);
    QSize sizeHint() const override;

Q_SIGNALS:
    void selectionChanged(int value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString currentTitle() const;
    void rebuildMenu();
    const ViewEnvironment& env_;
    std::vector<Option> options_;
    int selection_;
};

/// The section title with a range picker (7 days, 30 days, 12 months) at its trailing end.
class TokensSectionHeader : public QWidget {
    Q_OBJECT
public:
    TokensSectionHeader(const ViewEnvironment& env, const QString& title, const QString& subtitle,
                        TokensAnalysisRange range, QWidget* parent = nullptr);
    TokensRangePicker* picker() const { return picker_; }

Q_SIGNALS:
    void rangeChanged(TokensAnalysisRange range);

private:
    TokensRangePicker* picker_;
};

/// "7 days", "30 days", "12 months".
QString tokensAnalysisRangeTitle(TokensAnalysisRange range, const std::string& locale);
/// A plain-text label in `color`.
QLabel* tokensLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
/// The same for a figure that rolls from what the page showed before it was made anew.
RollingNumberLabel* tokensFigure(const QString& text, const QFont& font, const QColor& color,
                                 QWidget* parent = nullptr);
/// The same two in a colour of the look, set again when the look changes.
QLabel* tokensLabel(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                    QWidget* parent = nullptr);
RollingNumberLabel* tokensFigure(const QString& text, const QFont& font, const ViewEnvironment& env, LookColor color,
                                 QWidget* parent = nullptr);

}  // namespace tallimo
