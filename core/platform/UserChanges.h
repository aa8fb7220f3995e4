#pragma once
// The changes the user made (an edit, a removal, an add, a folder or sync choice, a setting),
// followed until every write each one caused has landed. The Quit question counts these, never the
// stores and jobs behind them: a rename is one change however many rows and keyring items it
// writes, and the app's own bookkeeping (widget exports, the sync's state) is none.
//
// A change is made by a Scope on the thread where the user acted; every write queued while it lives
// carries it (see current()), and the writer runs a write's work with what it carries (Carrying), so
// work that write queues in turn belongs to the same change. A change counts as unsaved for as long
// as any write carries it: only writes hold what current() hands out.
#include <cstddef>
#include <memory>
#include <vector>

namespace tallimo {

class UserChanges {
public:
    struct Change;
    /// What a write carries: the user's changes it stores, shared by every write one change caused.
    using Carried = std::vector<std::shared_ptr<const Change>>;

    /// While it lives on this thread, the writes queued on it carry one change of the user's. A scope
    /// made inside another joins the outer one's change.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool outer_ = false;
    };

    /// While it lives on this thread, the writes queued on it carry `carried` besides what they would
    /// carry without it.
    class Carrying {
    public:
        explicit Carrying(const Carried& carried);
        ~Carrying();
        Carrying(const Carrying&) = delete;
        Carrying& operator=(const Carrying&) = delete;

    private:
        Carried previous_;
    };

    /// What a write queued now on this thread carries (empty outside any Scope or Carrying).
    static Carried current();
    /// Adds to `into` what `more` carries that it does not (a store that replaces an owed one of the
    /// same key carries the changes of both).
    static void merge(Carried& into, const Carried& more);
    /// The user's changes a write of which has not landed (or been given up) yet.
    static std::size_t unsaved();
};

}  // namespace tallimo
