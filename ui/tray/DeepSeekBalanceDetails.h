#pragma once
// The two amounts that make up a DeepSeek balance, "Granted" and "Topped", in the balance's
// currency; the amounts can be selected and copied.
#include <QWidget>

#include <optional>

#include "core/services/providers/deepseek/DeepSeekBalance.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class DeepSeekBalanceDetails final : public QWidget {
    Q_OBJECT
public:
    DeepSeekBalanceDetails(const ViewEnvironment& env, const std::optional<DeepSeekBalance>& balance,
                           QWidget* parent = nullptr);
};

}  // namespace tallimo
