#pragma once
// The receipt's background work (the surface check, the picture, the texture's levels) runs on a pool
// of its own. The pool is waited for as the application quits, and when the process ends: a worker
// still painting while Qt's fonts and platform are torn down would crash the exit.
#include <functional>

namespace tallimo::ReceiptWorkers {

void run(std::function<void()> work);

/// Blocks until every started job has ended, for tests that must know a worker is done.
void waitForDoneForTesting();

}  // namespace tallimo::ReceiptWorkers
