#pragma once
// Stands in for the usage widget's size views until they land: the items' names and percentages as
// plain text.
#include <QLabel>

#include "quorvel/timeline/UsageEntry.h"

namespace tallimo {

class UsageTextView : public QLabel {
public:
    explicit UsageTextView(const UsageEntry& entry, QWidget* parent = nullptr);
    /// "Codex 42% used" per item, one line each; the stored highlight decides used or left.
    static QString text(const UsageEntry& entry);
};

}  // namespace tallimo
