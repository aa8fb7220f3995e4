#pragma once
// One widget host owns its data at a time, as one app instance does: a host holds a claim on its
// folders (an flock on a file in the runtime folder) from before it reads them until its process has
// ended, and a second lock only while it runs. A start beside a running host ends (two would place
// every widget twice); a start beside a host that is quitting, and may still be storing its
// widgets' places, waits for it instead of reading them before it is done, or ending unseen.
#include <QString>

namespace tallimo {

class WidgetHostClaim {
public:
    enum class Outcome {
        owner,         // this process holds the claim, and runs
        anotherRuns,   // another host runs (or is starting)
        ownerQuitting  // the claim's holder has begun to quit: look again until it has gone
    };

    /// Files in `folder` (the runtime folder); nothing is taken yet.
    explicit WidgetHostClaim(const QString& folder);
    /// Lets go of both (a host process never runs this: it ends by quick_exit, and the kernel lets
    /// go of them as it ends).
    ~WidgetHostClaim();
    WidgetHostClaim(const WidgetHostClaim&) = delete;
    WidgetHostClaim& operator=(const WidgetHostClaim&) = delete;

    /// Takes the claim without waiting, when it is free. A folder where no lock can be made counts as
    /// owned: the worst case is two hosts.
    Outcome tryTake();
    /// The quit has begun: a start from now on waits for this process to end rather than end itself.
    void quitting();

private:
    QString claimPath_;
    QString runningPath_;
    int claim_ = -1;
    int running_ = -1;
};

}  // namespace tallimo
