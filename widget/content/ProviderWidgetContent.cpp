/*
 * Turns the first item of an entry into the metrics, reset credits and palette that a widget
 * draws. build chooses a builder by the item's service; the builder starts from contentFor, which
 * copies the entry and sets the palette function, then appends metrics from the snapshot in the
 * order they are to be shown. Nothing is kept between calls, so an entry can be built again at any
 * time. The metric ids are a contract: makePools regroups Antigravity's metrics by the same
 * strings that antigravityId hands out, and ProviderWidgetContent::metric looks them up.
 */
#include "widget/content/ProviderWidgetContent.h"

#include <algorithm>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/snapshots/UsageTexts.h"
#include "widget/content/WidgetDateTexts.h"

namespace tallimo {
namespace {

// The reference points into the caller's entry, not into the copy a builder keeps in its content,
// so it holds only as long as that entry does.
const UsageSnapshot& snapshotOf(const UsageEntry& entry) {
    return entry.items.empty() ? UsageSnapshot::empty() : entry.items.front().snapshot;
}

// The bare content, without metrics. build returns it as it is for an entry without items, and
// buildDeepSeek adds nothing to it either.
ProviderWidgetContent contentFor(const UsageEntry& entry,
                                 UsageWidgetPaletteFunction palette = &UsageWidgetPalette::standard) {
    ProviderWidgetContent content;
    content.entry = entry;
    content.palette = palette;
    return content;
}

// Shares its name with ProviderWidgetContent::metric. Inside the struct's own methods the plain
// name finds the member first, which is why the builders write ::tallimo::metric.
WidgetMetric metric(std::string id, std::string title, std::optional<double> used, std::optional<Date> resetAt) {
    WidgetMetric m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.usedPercent = used;
    m.resetAt = resetAt;
    return m;
}

// The first metric is the long window; a short one follows only when the snapshot knows it.
void appendSession(ProviderWidgetContent& content, const UsageSnapshot& s, const char* id, std::string title) {
    // An absent figure adds no metric at all, while a known 0 still adds one. The short window
    // resets at nearestResetAt; resetAt belongs to the long one.
    if (s.sessionUsedPercent)
        content.metrics.push_back(metric(id, std::move(title), s.sessionUsedPercent, s.nearestResetAt));
}

// makePools searches for these exact strings, so a change here must be made there too, or the
// window drops out of its pool.
std::string_view antigravityId(AntigravityWindowKind kind) {
    switch (kind) {
        case AntigravityWindowKind::geminiSession:
            return "gemini-5h";
        case AntigravityWindowKind::geminiWeekly:
            return "gemini-weekly";
        case AntigravityWindowKind::otherSession:
            return "3p-5h";
        case AntigravityWindowKind::otherWeekly:
            return "3p-weekly";
    }
    // Reached only by a value outside the enumerators.
    return "gemini-5h";
}

// Joins family and window length around a middle dot. For otherWeekly both flags are false, which
// gives "Claude", the dot and the localized "Weekly". The result is finished text, not a string
// table key.
std::string antigravityTitle(AntigravityWindowKind kind) {
    const bool gemini = kind == AntigravityWindowKind::geminiSession || kind == AntigravityWindowKind::geminiWeekly;
    const bool session = kind == AntigravityWindowKind::geminiSession || kind == AntigravityWindowKind::otherSession;
    return std::string(gemini ? "Gemini" : "Claude") + " \u00B7 " + localized(session ? "5 hour" : "Weekly");
}

std::string formatCredits(double value, const std::string& locale) { return formatNumber(value, 0, 2, locale); }

}  // namespace

const ProviderUsageItem& ProviderWidgetContent::item() const {
    static const ProviderUsageItem none{};
    return entry.items.empty() ? none : entry.items.front();
}

// The pointer leads into metrics: adding or removing metrics, or destroying the content, can leave
// it dangling. With equal ids the first metric is found.
const WidgetMetric* ProviderWidgetContent::metric(const std::string& id) const {
    const auto it = std::find_if(metrics.begin(), metrics.end(), [&](const WidgetMetric& m) { return m.id == id; });
    return it == metrics.end() ? nullptr : &*it;
}

// Fields are copied one by one into a fresh entry, so a field added to UsageEntry keeps its
// default here until it is copied as well.
UsageEntry ProviderWidgetContent::singleItemEntry(const UsageEntry& entry, const ProviderUsageItem& item) {
    UsageEntry single;
    single.date = entry.date;
    single.colorScheme = entry.colorScheme;
    single.highlightMetric = entry.highlightMetric;
    single.items = {item};
    return single;
}

ProviderWidgetContent ProviderWidgetContent::build(const UsageEntry& entry, const std::string& locale) {
    // Must come before the switch, since front() on an empty vector is undefined.
    if (entry.items.empty()) return contentFor(entry);
    // There is no default label, so a compiler can warn when a new service has no case; a value
    // outside the enumerators falls through to the bare content below.
    switch (entry.items.front().provider) {
        case UsageProvider::codex:
            return buildCodex(entry);
        case UsageProvider::claude:
            return buildClaude(entry, locale);
        case UsageProvider::grok:
            return buildGrok(entry);
        case UsageProvider::kimi:
            return buildKimi(entry);
        case UsageProvider::cursor:
            return buildCursor(entry);
        case UsageProvider::glm:
            return buildGLM(entry);
        case UsageProvider::minimax:
            return buildMiniMax(entry);
        case UsageProvider::qoder:
            return buildQoder(entry, locale);
        case UsageProvider::deepseek:
            return buildDeepSeek(entry);
        case UsageProvider::opencodego:
            return buildOpenCodeGo(entry);
        case UsageProvider::musecode:
            return buildMuseCode(entry);
        case UsageProvider::commandcode:
            return buildCommandCode(entry);
        case UsageProvider::antigravity:
            return buildAntigravity(entry);
    }
    return contentFor(entry);
}

ProviderWidgetContent ProviderWidgetContent::buildCodex(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    content.metrics.push_back(::tallimo::metric("weekly", "Weekly", s.usedPercent, s.resetAt));
    appendSession(content, s, "session", "Session");
    content.resetCredits = s.resetCredits;
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildClaude(const UsageEntry& entry, const std::string& locale) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry, &UsageWidgetPalette::claude);
    // Held in a local until the tint, the second fill and the note are set, then moved into the
    // list ahead of the session metric.
    WidgetMetric weekly = ::tallimo::metric("weekly", "Weekly", s.usedPercent, s.resetAt);
    weekly.includedTint = fableAccentColor();
    // The second fill is part of the used share, so when the remaining share is highlighted it
    // stays absent. The tint above and the note below are set either way.
    if (entry.highlightMetric == UsageDisplayPreference::used && s.fableUsedPercent) {
        // The Fable share counts half towards the weekly window and never beyond its fill.
        const double weeklyFill = std::clamp(s.usedPercent / 100, 0.0, 1.0);
        const double fableFill = std::clamp(*s.fableUsedPercent / 100 * 0.5, 0.0, 0.5);
        // With 64 weekly and 46 for Fable the fills are 0.64 and 0.23, so 0.23 is drawn. With 10
        // weekly the result is capped at 0.10, which keeps the inner fill within the outer one.
        weekly.includedProgress = std::min(weeklyFill, fableFill);
    }
    weekly.note = s.fableRemainingNote(locale);
    content.metrics.push_back(std::move(weekly));
    appendSession(content, s, "session", "Session");
    return content;
}

// Shows one window only: a session figure in the snapshot is not read.
ProviderWidgetContent ProviderWidgetContent::buildGrok(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry, &UsageWidgetPalette::grok);
    content.metrics.push_back(::tallimo::metric("weekly", "Weekly", s.usedPercent, s.resetAt));
    content.resetCredits = s.resetCredits;
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildKimi(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry, &UsageWidgetPalette::kimi);
    // The id stays "weekly" whatever the window's length, so lookups keep working; only the title
    // follows the length. 604800 seconds gives "Weekly", 2592000 gives "Monthly".
    content.metrics.push_back(
        ::tallimo::metric("weekly", windowDurationTitle(s.primaryWindowSeconds), s.usedPercent, s.resetAt));
    // 18000 seconds is five hours. An absent length compares unequal to it and so takes the
    // shortWindowLabel branch.
    appendSession(content, s, "shortWindow",
                  s.shortWindowSeconds == 18000 ? localized("5 hour") : shortWindowLabel(s.shortWindowSeconds));
    return content;
}

// All three metrics are added even when their figures are absent, so the order auto, api, bot is
// fixed. Here sessionUsedPercent carries the Auto figure and resets with resetAt, which is why
// appendSession, with its nearestResetAt, is not used.
ProviderWidgetContent ProviderWidgetContent::buildCursor(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    content.metrics.push_back(::tallimo::metric("auto", "Auto", s.sessionUsedPercent, s.resetAt));
    content.metrics.push_back(::tallimo::metric("api", "API", s.apiUsedPercent, s.resetAt));
    content.metrics.push_back(::tallimo::metric("bot", "Grok Bot", s.botUsedPercent, s.botResetAt));
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildGLM(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    content.metrics.push_back(::tallimo::metric("weekly", "Weekly", s.usedPercent, s.resetAt));
    // The id is "fiveHour", as for MiniMax; looking up "session" finds nothing in this content.
    appendSession(content, s, "fiveHour", "5 hour");
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildMiniMax(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    // Figures and reset dates come from the service's own windows, each optional, rather than from
    // the snapshot's general fields.
    if (s.miniMaxUsage) {
        if (const auto& w = s.miniMaxUsage->weekly)
            content.metrics.push_back(::tallimo::metric("weekly", "Weekly", w->usedPercent, w->resetsAt));
        if (const auto& w = s.miniMaxUsage->session)
            content.metrics.push_back(::tallimo::metric("fiveHour", "5 hour", w->usedPercent, w->resetsAt));
    }
    // With neither window known, one metric without figure or date keeps the list from being
    // empty.
    if (content.metrics.empty()) content.metrics.push_back(::tallimo::metric("usage", "Usage", {}, {}));
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildMuseCode(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    // Without a known weekly window the figure would be a stand-in 0, so it is withheld.
    const std::optional<double> weekly = s.primaryWindowSeconds ? std::optional<double>(s.usedPercent) : std::nullopt;
    // Added even when the figure is withheld, so the weekly window keeps its place before the
    // short one.
    content.metrics.push_back(::tallimo::metric("weekly", "Weekly", weekly, s.resetAt));
    appendSession(content, s, "session", shortWindowLabel(s.shortWindowSeconds));
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildOpenCodeGo(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    // Without usage data a weekly metric with no figure stands in, and the loop below is not
    // reached.
    if (!s.openCodeGoUsage) {
        content.metrics.push_back(::tallimo::metric("weekly", "Weekly", {}, {}));
        return content;
    }
    // Metrics keep the order of the windows in the snapshot; weekly is not moved to the front.
    for (const auto& w : s.openCodeGoUsage->windows) {
        switch (w.kind) {
            case OpenCodeGoWindowKind::weekly:
                content.metrics.push_back(::tallimo::metric("weekly", "Weekly", w.usedPercent, w.resetsAt));
                break;
            case OpenCodeGoWindowKind::session:
                content.metrics.push_back(::tallimo::metric("session", "5 hour", w.usedPercent, w.resetsAt));
                break;
            case OpenCodeGoWindowKind::monthly:
                content.metrics.push_back(::tallimo::metric("monthly", "Monthly", w.usedPercent, w.resetsAt));
                break;
        }
    }
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildQoder(const UsageEntry& entry, const std::string& locale) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    // Without separate quotas a single "credits" metric carries the overall percentage, or no
    // figure when there is no usage at all. The test for usage comes first because quotas is read
    // through it.
    if (!s.qoderUsage || s.qoderUsage->quotas.empty()) {
        content.metrics.push_back(
            ::tallimo::metric("credits", "Credits", s.qoderUsage ? s.qoderUsage->usedPercent : std::nullopt, {}));
        return content;
    }
    for (const QoderQuota& quota : s.qoderUsage->quotas) {
        std::string id;
        std::string title;
        switch (quota.kind) {
            case QoderQuota::Kind::plan:
                id = "plan", title = localized("Plan Credits");
                break;
            case QoderQuota::Kind::addOn:
                id = "addOn", title = localized("Add-on Credits");
                break;
            case QoderQuota::Kind::organization:
                id = "organization", title = localized("Organization Credits");
                break;
        }
        // Quotas get no reset date; the percentage is passed on as reported, not worked out from
        // the amounts.
        WidgetMetric m = ::tallimo::metric(std::move(id), std::move(title), quota.usedPercent, {});
        // The note follows the highlight while usedPercent does not: a quota with 744 used and
        // 1256 remaining of 2000 shows 744 or 1256 before the total.
        const auto amount = entry.highlightMetric == UsageDisplayPreference::used ? quota.used : quota.remaining;
        // No amount means no note, even when the total is known; an amount without a total is
        // shown alone.
        if (amount) {
            m.note = formatCredits(*amount, locale);
            if (quota.total) *m.note += " / " + formatCredits(*quota.total, locale);
        }
        content.metrics.push_back(std::move(m));
    }
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildCommandCode(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    if (s.commandCodeUsage) {
        for (const auto& w : s.commandCodeUsage->windows) {
            switch (w.kind) {
                case CommandCodeWindowKind::session:
                    content.metrics.push_back(::tallimo::metric("session", "5 hour", w.usedPercent, w.resetsAt));
                    break;
                case CommandCodeWindowKind::weekly:
                    content.metrics.push_back(::tallimo::metric("weekly", "Weekly", w.usedPercent, w.resetsAt));
                    break;
                case CommandCodeWindowKind::monthly:
                    content.metrics.push_back(::tallimo::metric("monthly", "Monthly", w.usedPercent, w.resetsAt));
                    break;
            }
        }
    }
    // Covers both missing usage and an empty window list with one monthly metric that has no
    // figure.
    if (content.metrics.empty()) content.metrics.push_back(::tallimo::metric("monthly", "Monthly", {}, {}));
    return content;
}

ProviderWidgetContent ProviderWidgetContent::buildAntigravity(const UsageEntry& entry) {
    const UsageSnapshot& s = snapshotOf(entry);
    auto content = contentFor(entry);
    if (s.antigravityUsage) {
        for (const auto& w : s.antigravityUsage->windows)
            content.metrics.push_back(::tallimo::metric(std::string(antigravityId(w.kind)), antigravityTitle(w.kind),
                                                        w.usedPercent, w.resetsAt));
    }
    // The fallback uses the id of the Gemini session, so makePools still yields one pool, Gemini
    // with a session and no weekly window.
    if (content.metrics.empty())
        content.metrics.push_back(
            ::tallimo::metric("gemini-5h", antigravityTitle(AntigravityWindowKind::geminiSession), {}, {}));
    return content;
}

// A balance is not a share of a window, so there are no metrics. The snapshot that holds it stays
// reachable through item().
ProviderWidgetContent ProviderWidgetContent::buildDeepSeek(const UsageEntry& entry) { return contentFor(entry); }

std::vector<WidgetMetric> AntigravityWidgetPool::metrics() const {
    std::vector<WidgetMetric> out;
    if (session) out.push_back(*session);
    if (weekly) out.push_back(*weekly);
    return out;
}

std::vector<AntigravityWidgetPool> AntigravityWidgetPool::makePools(const std::vector<WidgetMetric>& metrics) {
    // Returns a copy, so the pools do not depend on the lifetime of the metrics passed in.
    const auto first = [&](std::string_view id) -> std::optional<WidgetMetric> {
        const auto it = std::find_if(metrics.begin(), metrics.end(), [&](const WidgetMetric& m) { return m.id == id; });
        return it == metrics.end() ? std::nullopt : std::optional<WidgetMetric>(*it);
    };
    std::vector<AntigravityWidgetPool> pools;
    // The order of these tuples is the order of the pools. The ids must match antigravityId.
    for (const auto& [name, sessionId, weeklyId] :
         {std::tuple{"Gemini", "gemini-5h", "gemini-weekly"}, std::tuple{"Claude", "3p-5h", "3p-weekly"}}) {
        AntigravityWidgetPool pool{name, first(sessionId), first(weeklyId)};
        // A family with no window is left out: given only "gemini-weekly", the result is one
        // Gemini pool whose session is absent.
        if (pool.session || pool.weekly) pools.push_back(std::move(pool));
    }
    return pools;
}

}  // namespace tallimo
