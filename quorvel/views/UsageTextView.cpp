/*
 * Shows the usage items as plain text, one line per item, built once in the constructor; a changed
 * entry needs a new view.
 */
#include "quorvel/views/UsageTextView.h"

#include <algorithm>
#include <cmath>

namespace tallimo {

UsageTextView::UsageTextView(const UsageEntry& entry, QWidget* parent) : QLabel(parent) {
    setObjectName("usageText");
    // Connection names come from the user and the services: never rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setText(text(entry));
}

QString UsageTextView::text(const UsageEntry& entry) {
    QStringList lines;
    const bool used = entry.highlightMetric == UsageDisplayPreference::used;
    for (const auto& item : entry.items) {
        // Clamping first keeps both readings within 0 to 100: 42.4 gives "42% used" or "58% left",
        // and 130 gives "100% used" or "0% left".
        const double percent = std::clamp(item.snapshot.usedPercent, 0.0, 100.0);
        const long shown = std::lround(used ? percent : 100 - percent);
        lines << QString("%1 %2% %3").arg(QString::fromStdString(item.name)).arg(shown).arg(used ? "used" : "left");
    }
    return lines.join('\n');
}

}  // namespace tallimo
