#pragma once
// Structured concurrency on worker threads: children are always joined, and cancellation travels
// through std::stop_token.
#include <exception>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tallimo {

/// Runs every job on its own thread with a token that stops when `parent` stops, waits for all of
/// them, and rethrows the first exception (the others are dropped). Jobs are expected to watch the token.
void runConcurrently(const std::vector<std::function<void(std::stop_token)>>& jobs, std::stop_token parent = {});

/// A job started on a worker thread whose result is taken once with get(). Destroying it requests
/// stop and joins.
template <class T>
class Task;

}  // namespace tallimo
