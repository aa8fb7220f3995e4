#pragma once
// The application's run once the toolkit is set up, as main() makes it: a start whose request a
// running instance took says so or ends; a start that found the data owned by another instance (one
// quitting, or a start about to listen) waits for it; the owner builds its window once the
// preference files are open, runs the event loop, and quits (endApplication).
#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

#include "ui/app/SingleInstance.h"

namespace tallimo {

class CorvaneApp;
class PreferencesLoad;

struct ApplicationRun {
    /// What this start passes on or opens with (SingleInstance::messageForArguments).
    QByteArray message;
    /// How this start began: forwarded, unanswered, waiting, primary or alone.
    SingleInstance::Role role = SingleInstance::Role::primary;
    /// The shell, made once this process owns the data and its preference files are open.
    std::function<std::unique_ptr<CorvaneApp>()> makeShell;
    /// Called with the shell once it is built (tests drive it from there).
    std::function<void(CorvaneApp&)> built;
};

/// Runs the application as `run` says, with `instance` (which holds the claim when `role` is primary
/// or alone) and `preferences` (loading already when the claim was taken before the toolkit; made
/// here once a waiting start takes it). Returns main's status.
int runApplication(const ApplicationRun& run, SingleInstance& instance, std::optional<PreferencesLoad>& preferences);

}  // namespace tallimo
