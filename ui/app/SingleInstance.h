#pragma once
// One running application per user. A later start (by the user, the desktop entry or a `tallimo://`
// link the desktop hands us) passes its request to the running instance over a local socket and
// ends; the running instance brings itself forward.
//
// One program owns the data at a time: the running instance holds a claim (an flock on a file beside
// the socket) from before it reads its data folder until its process has ended. A quitting instance
// stops taking requests at once but keeps the claim while it stores what it owes, so a start made
// meanwhile waits for it (ClaimWait) instead of reading a library the quitting one is still writing.
//
// Wire format: one line per connection, at most 1 KiB: "activate" or a deep link (see DeepLink.h),
// ended by "\n". The instance answers "ok\n" when it accepted the line and "no\n" otherwise, then
// closes; "quitting\n" (or a connection dropped unread) means it has begun to quit and does not act
// on the line. Only peers of our own user are served, and a client only talks to a server of its own
// user, so another account can neither steer us nor receive our links. The socket is a plain Unix
// socket watched by the event loop: no network library loads with the app for it.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

#include "core/app/catalog/DeepLink.h"

class QSocketNotifier;

Q_DECLARE_METATYPE(tallimo::DeepLink)

namespace tallimo {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,     // this process is the running instance now
        forwarded,   // another instance took the request; this process should end
        unanswered,  // another instance took the request into its socket but did not answer in time: it
                     // acts on it once it gets to it, and this process says so rather than end unseen
        alone,       // neither worked (no socket could be made): run without the guarantee
        waiting,     // another instance owns the data (a quitting one, or a start about to listen): wait
                     // for it with a ClaimWait
    };

    /// A request that a start passes on: bring the application forward, or open a link.
    using Request = std::variant<std::monostate, DeepLink>;

    /// "$XDG_RUNTIME_DIR/org.pelmark.tallimo-<uid>", or the same name in the temporary folder when
    /// there is no runtime folder.
    static QString defaultServerName();
    /// The line a start with `arguments` (without the program) forwards: the first argument that is
    /// a valid deep link, otherwise "activate". Other arguments are ignored.
    static QByteArray messageForArguments(const QStringList& arguments);
    /// A received line as a request, or nothing when it is neither "activate" nor a valid deep link.
    static std::optional<Request> parseMessage(const QByteArray& line);

    /// Sends one line to the instance listening at `serverName` and returns its answer line
    /// ("ok" or "no"), or nothing when no instance of our user answered within `timeoutMs`.
    /// Blocking; usable before the event loop runs.
    static std::optional<QByteArray> send(const QString& serverName, const QByteArray& line, int timeoutMs = 3000);

    /// Passes `message` to an instance already running at `serverName`, if one takes it: forwarded
    /// when it answered, unanswered when it took the line but did not answer in time; nothing when
    /// none runs. Touches nothing but the socket (in the runtime folder), and needs no application
    /// object: a start calls it before anything reads the data folder, whose disk may not answer, so
    /// that a start handed over ends at once.
    static std::optional<Role> handOver(const QString& serverName, const QByteArray& message, int timeoutMs = 3000);

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the claim on the data without waiting; true once this object holds it (or when no claim
    /// can be made at all, say in a read-only folder: the worst case is then two instances). False
    /// while another process holds it. Nothing but the runtime folder is touched.
    bool claim();
    /// Keeps the claim until the process ends, even past this object: what a quit left to the writer
    /// may still reach the disk until then.
    void keepClaimUntilExit() { keepClaimUntilExit_ = true; }
    /// Takes over the claim a ClaimWait took (-1: none could be made) and listens.
    void adoptClaim(int descriptor);

    /// Passes `message` to a running instance (one that takes the line counts, even when it is too
    /// busy to answer in time: unanswered), or else becomes the running instance once it holds the
    /// claim, replacing a socket left behind by a process that died; `waiting` while another process
    /// holds the claim.
    Role start(const QByteArray& message, int timeoutMs = 3000);
    /// Listens at the server name, removing a stale socket first. False when that fails.
    bool listen();
    /// Takes no more requests, from the moment a quit begins: the name goes first, so a start from
    /// now on finds no instance and opens its own window, and starts already waiting hear that
    /// this instance quits, so they open their own window too.
    void stopListening();
    const QString& serverName() const { return serverName_; }

Q_SIGNALS:
    /// Another start asked to bring the application forward.
    void activationRequested();
    /// Another start passed a deep link.
    void deepLinkReceived(const tallimo::DeepLink& link);

private:
    void acceptConnections();
    void serve(int descriptor);
    void closeServer();

    QString serverName_;
    int claimDescriptor_ = -1;
    bool keepClaimUntilExit_ = false;
    int serverDescriptor_ = -1;
    QSocketNotifier* serverNotifier_ = nullptr;
};

/// Waits, off the GUI thread, for the instance that owns the data: a start that found it taken hands
/// its request over once a running instance listens (a start that was about to), or takes the claim
/// once the owner has ended (a quitting instance, which keeps it until its process is gone).
class ClaimWait final : public QObject {
    Q_OBJECT
public:
    /// Starts looking at once; `instance` must outlive this object.
    ClaimWait(SingleInstance& instance, QByteArray message, QObject* parent = nullptr);
    ~ClaimWait() override;

Q_SIGNALS:
    /// This process holds the claim now (and listens): it is the running instance.
    void claimed();
    /// A running instance took the request (answered: forwarded, or not: unanswered).
    void handedOver(tallimo::SingleInstance::Role role);
    /// The owner answered that it quits: it is finishing its writes (said once).
    void ownerQuitting();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tallimo
