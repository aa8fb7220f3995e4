#pragma once
// The tokens page's MCP servers: the profile's server names as outlined chips that wrap, in the
// service's order and exactly as it writes them. Read-only, and without a card: the chips sit on
// the page.
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

/// One server name in a hairline capsule: the text plus 8 on each side and 4 above and below.
class TokensMcpServerChip : public QLabel {
    Q_OBJECT
public:
    TokensMcpServerChip(const ViewEnvironment& env, const QString& name, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ViewEnvironment& env_;
};

class TokensMcpServersSection : public QWidget {
    Q_OBJECT
public:
    TokensMcpServersSection(const ViewEnvironment& env, const std::vector<std::string>& servers,
                            QWidget* parent = nullptr);
};

}  // namespace tallimo
