#pragma once
// SIGTERM and SIGINT (a logout, the session manager, Ctrl+C) end the event loop like the Quit
// command, so what a program does once the loop has returned (its bounded finish) runs instead of
// the process being killed half-way. Shared by the app and the widget host.
class QCoreApplication;

namespace tallimo {

/// Installs the handlers. Call first thing in main: a request that arrives during start-up waits
/// until the event loop runs instead of killing the process half-built. Once per process; later
/// calls do nothing.
void catchTerminationSignals();

/// From now on a caught request quits `app`'s event loop (one that came before is served as soon as
/// the loop runs). Once per process; later calls do nothing.
void quitOnTerminationSignals(QCoreApplication& app);

}  // namespace tallimo
