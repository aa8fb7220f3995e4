#pragma once
// The faces of services, models and clients: our own monogram badges (no trademarked artwork).
// A service badge is a rounded square in the service's tint with its letters; a model's is a badge in
// the text colour with the maker's initials; a client's takes its brand colour where it has one.
// Without a match a model shows the "cpu" symbol (inset 8 %) and a client the "terminal" symbol
// (inset 10 %). All of them are decorative: the text beside them carries the meaning.
#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "core/services/credentials/UsageProvider.h"
#include "ui/components/Theme.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class MonogramBadge {
public:
    MonogramBadge() = delete;
    /// Corner radius of a badge `size` wide.
    static double cornerRadius(double size) { return size * 0.26; }
    /// A rounded square in `fill` with `letters` centred in `ink`.
    static void paint(QPainter& painter, const QRectF& rect, const QString& letters, const QColor& fill,
                      const QColor& ink);
    /// The badge letters of a mark's name: its capitals ("OpenAI" -> "OA", "ZAI" -> "ZA"), else the first
    /// two letters with the first upper-cased ("Sora" -> "So").
    static QString lettersOf(const QString& name);
    /// The square inside `rect` inset by `fraction` of its side on every edge.
    static QRectF inset(const QRectF& rect, double fraction);
};

/// How a client mark is drawn.
enum class ClientIconStyle { brand, ink };

class ProviderIcon : public QWidget {
    Q_OBJECT
public:
    ProviderIcon(UsageProvider provider, int size, ThemeAppearance appearance, QWidget* parent = nullptr);
    /// Follows the environment's appearance by itself.
    ProviderIcon(const ViewEnvironment& environment, UsageProvider provider, int size, QWidget* parent = nullptr);
    void setAppearance(ThemeAppearance appearance);
    static void paint(QPainter& painter, const QRectF& rect, UsageProvider provider, ThemeAppearance appearance);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    UsageProvider provider_;
    int size_;
    ThemeAppearance appearance_;
};

class ModelIcon : public QWidget {
    Q_OBJECT
public:
    ModelIcon(QString model, int size, QColor foreground, QWidget* parent = nullptr);
    /// Drawn in the primary text colour of the environment's appearance, following it.
    ModelIcon(const ViewEnvironment& environment, QString model, int size, QWidget* parent = nullptr);
    void setForeground(QColor foreground);
    static void paint(QPainter& painter, const QRectF& rect, const std::string& model, const QColor& foreground,
                      const QColor& knockout);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString model_;
    int size_;
    QColor foreground_;
};

class ClientIcon : public QWidget {
    Q_OBJECT
public:
    ClientIcon(QString client, int size, ClientIconStyle style, QColor foreground, QWidget* parent = nullptr);
    /// Drawn in the primary text colour of the environment's appearance (where the mark takes the
    /// surrounding colour), following it.
    ClientIcon(const ViewEnvironment& environment, QString client, int size, ClientIconStyle style,
               QWidget* parent = nullptr);
    void setForeground(QColor foreground);
    static void paint(QPainter& painter, const QRectF& rect, const std::string& client, ClientIconStyle style,
                      const QColor& foreground);
    /// The colour a client's mark is drawn in: its brand colour in `brand` style when it has one.
    static QColor markColor(const std::string& client, ClientIconStyle style, const QColor& foreground);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString client_;
    int size_;
    ClientIconStyle style_;
    QColor foreground_;
};

}  // namespace tallimo
