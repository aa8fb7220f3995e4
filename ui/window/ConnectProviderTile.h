#pragma once
// One service of the connect sheet's chooser: the service's mark above its name on a rounded tile,
// with a checkmark and a strong border while it is the chosen service. Choosing only selects; no
// sign-in starts from a tile.
#include <QAbstractButton>

#include "core/services/credentials/UsageProvider.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class ConnectProviderTile final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 10;
    static constexpr int kIconSize = 26;
    static constexpr int kSpacing = 10;
    static constexpr int kVerticalPadding = 16;
    static constexpr double kDisabledOpacity = 0.55;

    ConnectProviderTile(const ViewEnvironment& environment, UsageProvider provider, QWidget* parent = nullptr);

    UsageProvider provider() const { return provider_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The tile's fill: pressed, else selected, else the card colour.
    static QColor fillColor(ThemeAppearance appearance, bool pressed, bool selected);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const ViewEnvironment& environment_;
    UsageProvider provider_;
    bool selected_ = false;
};

}  // namespace tallimo
