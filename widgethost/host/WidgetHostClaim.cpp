#include "widgethost/host/WidgetHostClaim.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tallimo {

namespace {

// The descriptor of `path` locked for this process, -1 while another holds it, or -2 when no lock
// can be made there.
int lockWithoutWaiting(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -2;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? -1 : -2;
    }
}

}  // namespace

WidgetHostClaim::WidgetHostClaim(const QString& folder)
    : claimPath_(folder + QStringLiteral("/tallimo-widgets.lock")),
      runningPath_(folder + QStringLiteral("/tallimo-widgets.running")) {}

WidgetHostClaim::~WidgetHostClaim() {
    quitting();
    if (claim_ >= 0) ::close(claim_);
}

WidgetHostClaim::Outcome WidgetHostClaim::tryTake() {
    if (claim_ < 0) {
        const int fd = lockWithoutWaiting(claimPath_);
        if (fd == -2) return Outcome::owner;
        if (fd == -1) {
            // Held: by a host that runs (it holds the running lock too) or one that quits.
            const int probe = lockWithoutWaiting(runningPath_);
            if (probe >= 0) {
                ::close(probe);
                return Outcome::ownerQuitting;
            }
            return probe == -1 ? Outcome::anotherRuns : Outcome::ownerQuitting;
        }
        claim_ = fd;
    }
    if (running_ < 0) {
        const int fd = lockWithoutWaiting(runningPath_);
        // Only a host without the claim could hold it: one of an earlier version, which runs.
        if (fd == -1) return Outcome::anotherRuns;
        running_ = fd;
    }
    return Outcome::owner;
}

void WidgetHostClaim::quitting() {
    if (running_ >= 0) ::close(running_);
    running_ = -1;
}

}  // namespace tallimo
