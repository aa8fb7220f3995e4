#pragma once
// The private database that the connection sync keeps its records in, seen the way the sync engine
// uses it: an account with a stable name, one record zone, changes fetched since a token, records
// sent with per-record results, and notices when another device changed something. Every call
// blocks and runs on a worker thread; each takes a stop token. Two implementations: a folder kept in
// step by a file-sync tool (FolderCloudDatabase) and a test double (tests/support).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/Error.h"
#include "core/platform/Preferences.h"

namespace tallimo {

/// The failure codes the sync words and retries by; numbered as the cloud error table numbers them.
enum class CloudErrorCode : int {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    badContainer = 5,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    missingEntitlement = 8,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    resultsTruncated = 13,
    serverRecordChanged = 14,
    serverRejectedRequest = 15,
    assetFileNotFound = 16,
    assetFileModified = 17,
    incompatibleVersion = 18,
    constraintViolation = 19,
    operationCancelled = 20,
    changeTokenExpired = 21,
    batchRequestFailed = 22,
    zoneBusy = 23,
    badDatabase = 24,
    quotaExceeded = 25,
    zoneNotFound = 26,
    limitExceeded = 27,
    userDeletedZone = 28,
    serverResponseLost = 34,
    accountTemporarilyUnavailable = 36,
};

/// One record as stored: its name, its type, its payload bytes and the tag of the stored version
/// (empty for a record that was never saved). Sending a record whose tag is not the stored one is
/// refused with serverRecordChanged and the stored record.
struct CloudRecord {
    std::string recordName;
    std::string recordType;
    std::optional<Bytes> payload;
    std::string changeTag;
    /// Where every writer keeps its own copy (a folder database): the writer whose copy a fetched
    /// record is. Empty where all writers share one copy.
    std::string writer;
    /// Where a fetched record was read, for the user ("Connections/<writer>/<record>.json"); may be empty.
    std::string place;
    bool operator==(const CloudRecord&) const = default;
};

/// Why a folder refused, where it said: each is mended differently, and only a passing one by waiting.
enum class CloudFolderCause {
    /// The folder said nothing the user could act on (any database but a folder's).
    unknown,
    /// No room: a full disk, or the user's quota spent.
    full,
    /// The folder is on a file system mounted read-only.
    readOnly,
    /// The user may not write (or read) there.
    noPermission,
    /// The folder, or the share or disk that holds it, is not there now (unmounted, disconnected).
    gone,
    /// Another failure of the disk or share (an input/output error), which may pass.
    other,
};

class CloudError : public Error {
public:
    explicit CloudError(int code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}
    explicit CloudError(CloudErrorCode code, std::string detail = {})
        : CloudError(static_cast<int>(code), std::move(detail)) {}

    int code() const { return code_; }
    /// What went wrong, for the journal; never shown to the user.
    const std::string& detail() const { return detail_; }
    /// The per-record errors of a partial failure, by record name.
    std::map<std::string, std::shared_ptr<const CloudError>> itemErrors;
    /// The stored record of a serverRecordChanged refusal, when known.
    std::optional<CloudRecord> serverRecord;
    /// The file or folder below the sync folder that the failure is about, for the user; may be empty.
    std::string place;
    /// What the folder said when it refused.
    CloudFolderCause cause = CloudFolderCause::unknown;

    /// With a cause, the text that names it and what to do; otherwise the code's number.
    std::string message() const override;

private:
    int code_;
    std::string detail_;
};

enum class CloudAccountStatus { available, noAccount, couldNotDetermine, restricted, temporarilyUnavailable };

struct CloudAccount {
    CloudAccountStatus status = CloudAccountStatus::couldNotDetermine;
    /// A name that stays the same for this account on this computer; empty unless available.
    std::string userRecordName;
};

/// Something a fetch left out and goes on without; a later fetch brings it once it can be read.
struct CloudFetchOmission {
    enum class Reason {
        /// A file or folder that is a link, not a plain file or folder, too large, or failed to read.
        unreadable,
        /// More writers' folders than one fetch reads (`place` is the zone).
        tooManyWriters,
        /// More records in one writer's folder than one fetch reads (`place` is that folder).
        tooManyRecords,
        /// More bytes than one fetch reads; the rest comes with the next fetches (`place` is the zone).
        fetchTooLarge,
    };
    Reason reason = Reason::unreadable;
    /// Where, for the user: a path below the sync folder.
    std::string place;
};

struct CloudFetchResult {
    /// The zone was removed since the token.
    bool zoneDeleted = false;
    /// The zone does not exist (yet).
    bool zoneNotFound = false;
    /// Records added or changed since the token, in no particular order; a name may appear more
    /// than once when several writers hold a version of it.
    std::vector<CloudRecord> modified;
    /// Names of records removed since the token.
    std::vector<std::string> deleted;
    /// Where every writer keeps its own copy: records of this writer's own folder added or changed
    /// since the token. Only another computer using this writer's identifier (its data copied
    /// from this one) writes there besides this computer.
    std::vector<CloudRecord> own;
    /// What this fetch had to leave out.
    std::vector<CloudFetchOmission> omitted;
    /// Give this back on the next fetch.
    Bytes changeToken;
};

struct CloudSendRequest {
    /// Create the zone first when it does not exist.
    bool saveZone = false;
    std::vector<CloudRecord> records;
};

struct CloudSendResult {
    bool zoneSaved = false;
    std::optional<CloudError> zoneError;
    /// The stored versions, with their new tags.
    std::vector<CloudRecord> saved;
    /// Refused records, by name.
    std::vector<std::pair<std::string, CloudError>> failed;
};

class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    /// The account's state and name. Throws CloudError when it cannot be asked.
    virtual CloudAccount account(std::stop_token stop) = 0;
    /// The changes of `zone` since `token` (everything without one). Throws CloudError or CancelledError.
    virtual CloudFetchResult fetchChanges(const std::string& zone, const std::optional<Bytes>& token,
                                          std::stop_token stop) = 0;
    /// Saves the zone and records of `request` in `zone`. Throws CloudError when nothing could be
    /// sent; refusals of single records come back in the result.
    virtual CloudSendResult send(const std::string& zone, const CloudSendRequest& request, std::stop_token stop) = 0;

    /// `token`, from a fetch that brought `records`, changed so that the next fetch brings those
    /// records again (they could not be used). Nothing when this database cannot tell records apart
    /// in its tokens: the caller then keeps the token it had before that fetch. Pure computation.
    virtual std::optional<Bytes> changeTokenRefetching(const Bytes& token,
                                                       const std::vector<CloudRecord>& records) const {
        (void)token;
        (void)records;
        return std::nullopt;
    }

    using ChangeObserver = std::function<void()>;
    /// `observer` is called, on any thread, when another writer may have changed the zone.
    /// Returns an id for removeChangeObserver. Databases without notices never call it.
    virtual std::uint64_t addChangeObserver(ChangeObserver observer) = 0;
    virtual void removeChangeObserver(std::uint64_t id) = 0;
};

/// True for the canonical upper-case UUID text that names every record and writer folder.
bool isCloudRecordName(std::string_view name);

}  // namespace tallimo
