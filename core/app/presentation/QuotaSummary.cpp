#include "core/app/presentation/QuotaSummary.h"

#include "core/platform/Localization.h"
#include "core/services/snapshots/UsageTexts.h"

namespace tallimo {

std::optional<QuotaSummary> QuotaSummary::make(const std::vector<QuotaAccount>& accounts, Date now,
                                               const std::string& locale, const std::string& timeZone,
                                               const std::function<std::string(const QuotaAccount&)>& nameOf) {
    const auto name = [&nameOf](const QuotaAccount& account) {
        return nameOf ? nameOf(account) : account.connection.name.str();
    };
    // Pointers into the accounts, not copies: the overview makes its summary again while a refresh
    // of thousands answers, and copying every account's windows each time cost most of it.
    struct Pair {
        const QuotaAccount* account;
        const QuotaWindow* window;
        QuotaWindow::Status status;
    };
    std::vector<Pair> pairs;
    pairs.reserve(accounts.size());
    for (const auto& account : accounts) {
        if (const auto* window = QuotaWindow::mostUrgentIn(account.windows, now)) {
            pairs.push_back({&account, window, QuotaWindow::status(*window, now)});
        }
    }
    if (pairs.empty()) return std::nullopt;

    // The detail is one sentence ("Weekly · Runs out at 2d 09:43"): its label and time read in the
    // language of the window's title where it has one, then of the label, never half in each.
    const auto detail = [&](const std::optional<std::string>& title, const char* label, Date moment) {
        const std::string in = textLocale(label, title ? shownTextLocale(*title, locale) : locale);
        return Detail{title, localized(label, in), resetDateText(moment, in, timeZone, now, true)};
    };
    QuotaSummary summary;
    for (const auto& pair : pairs) {
        if (pair.status.kind != QuotaWindow::Status::Case::exhausted) continue;
        summary.verdict = Verdict::outOfQuota;
        summary.headline = localizedFormat("%@ is out of quota", {name(*pair.account)}, locale);
        if (pair.window->resetAt) summary.detail = detail(pair.window->title, "Reset at", *pair.window->resetAt);
        return summary;
    }

    const Pair* earliest = nullptr;
    for (const auto& pair : pairs) {
        if (pair.status.kind != QuotaWindow::Status::Case::runsOut) continue;
        if (!earliest || pair.status.runOutAt < earliest->status.runOutAt) earliest = &pair;
    }
    if (earliest) {
        summary.verdict = Verdict::runningOut;
        summary.headline = localizedFormat("%@ may run out early", {name(*earliest->account)}, locale);
        summary.detail = detail(earliest->window->title, "Runs out at", earliest->status.runOutAt);
        return summary;
    }

    summary.verdict = Verdict::allClear;
    summary.headline = localized("All quotas have room", locale);
    std::optional<Date> next;
    for (const auto& account : accounts)
        for (const auto& window : account.windows)
            if (window.resetAt && *window.resetAt > now && (!next || *window.resetAt < *next)) next = window.resetAt;
    if (next) summary.detail = detail(std::nullopt, "Next Reset", *next);
    return summary;
}

std::string QuotaSummary::accessibleText() const {
    std::string text = headline;
    if (detail) {
        text += ". ";
        if (detail->title) text += *detail->title + ", ";
        text += detail->label + " " + detail->dateText;
    }
    return text;
}

}  // namespace tallimo
