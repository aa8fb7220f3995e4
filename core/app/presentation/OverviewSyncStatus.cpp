/*
 * Reduces a sync report to a symbol and a localized text, with demo mode and sync switched off
 * answered before the report's details are looked at. The symbol and the text come from two
 * separate chains in which the first true condition wins. The symbol is returned unmapped, so
 * whoever draws it passes it through drawnSymbol first.
 */
#include "core/app/presentation/OverviewSyncStatus.h"

#include "core/platform/Localization.h"

namespace tallimo {

std::string OverviewSyncStatus::drawnSymbol(const std::string& symbolName) {
    return symbolName == "exclamationmark.icloud" ? "exclamationmark.triangle" : symbolName;
}

OverviewSyncStatus OverviewSyncStatus::make(const Report& report, bool isDemoMode, const std::string& locale) {
    if (isDemoMode) return {"icloud.slash", localized("Paused", locale)};
    if (!report.syncRequested) return {"icloud.slash", localized("Off", locale)};

    // The symbol and the text order their rules differently on purpose: a pending retry shows the
    // upload arrow only after missing credentials, but its text comes first.
    std::string symbol;
    // Busy comes before the error, so a message left in the report does not show while a sync is
    // running.
    if (report.isBusy)
        symbol = "arrow.triangle.2.circlepath.icloud";
    else if (report.errorMessage)
        symbol = "exclamationmark.icloud";
    else if (report.waitingForCredentials >= 1)
        symbol = "key.icloud";
    else if (report.pendingCount >= 1 || report.waitingForAutomaticRetry)
        symbol = "icloud.and.arrow.up";
    else if (!report.lastSynced)
        symbol = "icloud";
    else
        symbol = "checkmark.icloud";

    // With an automatic retry pending and two sign-ins waiting for credentials, the symbol above
    // is "key.icloud" while the text here is "Waiting to sync".
    const char* text;
    if (report.isBusy)
        text = "Syncing\u2026";
    else if (report.errorMessage)
        text = "Sync incomplete";
    else if (report.waitingForAutomaticRetry)
        text = "Waiting to sync";
    else if (report.waitingForCredentials >= 1)
        text = "Sign-in details not synced yet";
    else if (report.pendingCount >= 1)
        text = "Waiting to sync";
    else if (!report.lastSynced)
        text = "Ready to sync";
    else
        text = "Synced";
    return {symbol, localized(text, locale)};
}

}  // namespace tallimo
