#include "core/platform/BackgroundWriter.h"

#include <algorithm>
#include <exception>

#include "core/platform/Logger.h"

namespace tallimo {

namespace {

// The writer whose thread this is, if any.
thread_local BackgroundWriter* runningWriter = nullptr;

}  // namespace

BackgroundWriter::StoppableWait::StoppableWait() : writer_(runningWriter) {
    if (!writer_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        if (writer_->stoppableWaits_++ == 0) writer_->waitingSince_ = std::chrono::steady_clock::now();
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::StoppableWait::~StoppableWait() {
    if (!writer_) return;
    {
        std::lock_guard lock(writer_->mutex_);
        --writer_->stoppableWaits_;
    }
    writer_->progress_.notify_all();
}

BackgroundWriter::BackgroundWriter() : thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundWriter::~BackgroundWriter() {
    drain();
    thread_.request_stop();
    thread_.join();
}

void BackgroundWriter::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundWriter::drain() {
    if (isCurrentThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool BackgroundWriter::drainUntil(std::chrono::steady_clock::time_point deadline) {
    if (isCurrentThread()) return true;
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return jobs_.empty() && !busy_; });
}

std::size_t BackgroundWriter::queued() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (busy_ ? 1 : 0);
}

bool BackgroundWriter::drainUnlessStuck(std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds patience) {
    if (isCurrentThread()) return true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty() && !busy_) return true;
        if (stoppableWaits_ > 0) {
            // Jobs that merely run late are waited for; only the open wait's own length counts.
            const auto givingUp = std::max(deadline, waitingSince_ + patience);
            if (std::chrono::steady_clock::now() >= givingUp) {
                quit_.request_stop();
                return false;
            }
            progress_.wait_until(lock, givingUp);
        } else {
            progress_.wait(lock);
        }
    }
}

std::stop_token BackgroundWriter::stopToken() {
    return runningWriter ? runningWriter->quit_.get_token() : std::stop_token();
}

BackgroundWriter& BackgroundWriter::shared() {
    static BackgroundWriter instance;
    return instance;
}

void BackgroundWriter::run(std::stop_token stop) {
    runningWriter = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopped, and drained before that
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        progress_.notify_all();
        try {
            job();
        } catch (const std::exception& error) {
            Logger("BackgroundWriter").error("A background write failed: {}", Public(std::string(error.what())));
        } catch (...) {
            Logger("BackgroundWriter").error("A background write failed");
        }
        job = nullptr;  // whatever it holds goes before the writer reports idle
        lock.lock();
        // A quit gives up on the job it found stuck, not on the writes behind it: they start with a
        // stop nobody has asked for.
        if (quit_.stop_requested()) quit_ = std::stop_source();
        busy_ = false;
        progress_.notify_all();
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace tallimo
