#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Keychain.h"
#include "core/platform/Logger.h"
#include "core/platform/SecretLibrary.h"

namespace tallimo {

namespace {

// Items carry our own schema name, so searches never touch another program's items.
constexpr const char* kSchemaName = "org.pelmark.tallimo.GenericPassword";
constexpr const char* kContentType = "application/octet-stream";

constexpr const char* kAttributeService = "service";
constexpr const char* kAttributeAccount = "account";
constexpr const char* kAttributeAccessGroup = "accessGroup";
constexpr const char* kAttributeSynchronizable = "synchronizable";
constexpr const char* kAttributeAccessibility = "accessibility";

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {kAttributeService, kAttributeAccount, kAttributeAccessGroup, kAttributeSynchronizable,
                               kAttributeAccessibility};
        int index = 0;
        for (const char* name : names) s.attributes[index++] = {name, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

const Logger& keychainLog() {
    static const Logger logger("Keychain");
    return logger;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

using Value = std::unique_ptr<SecretValue, decltype(SecretLibrary::value_unref)>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;

struct ItemList {
    explicit ItemList(const SecretLibrary& library) : unref(library.object_unref) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list, unref); }

    GList* list = nullptr;
    GDestroyNotify unref;
};

// The table borrows the query's strings; it must not outlive `query`.
Attributes attributes(const KeychainQuery& query) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    auto insert = [&](const char* name, const char* value) {
        g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value));
    };
    insert(kAttributeService, query.service.c_str());
    insert(kAttributeAccount, query.account.c_str());
    insert(kAttributeAccessGroup, query.accessGroup.c_str());
    insert(kAttributeSynchronizable, query.synchronizable ? "true" : "false");
    return table;
}

Value secretValue(const SecretLibrary& library, const Bytes& bytes) {
    return Value(library.value_new(bytes.data(), static_cast<gssize>(bytes.size()), kContentType), library.value_unref);
}

// Maps a libsecret/D-Bus failure to the keychain status callers act on.
KeychainStatus statusFor(const SecretLibrary& library, const GError* error) {
    if (!error) return KeychainStatus::interactionNotAllowed;  // a prompt was dismissed
    const GQuark ioError = library.io_error_quark();
    if (error->domain == library.error_quark() && error->code == SECRET_ERROR_IS_LOCKED)
        return KeychainStatus::interactionNotAllowed;
    if (error->domain == ioError && error->code == G_IO_ERROR_CANCELLED) return KeychainStatus::interactionNotAllowed;
    if (error->domain == library.dbus_error_quark() || error->domain == ioError) return KeychainStatus::notAvailable;
    return KeychainStatus::internalComponent;
}

// libsecret's blocking calls each run on a main context made for that call alone. Item objects
// freed after such a call leave their D-Bus clean-up queued on a context nobody runs again, and
// the lookup call never frees its replies: together about 1.4 KB kept per keyring read, for as long
// as the app runs. So every call here is the asynchronous form, run on one context this backend
// owns until nothing is left queued on it, and reads search with the secrets loaded.
class SecretServiceKeychain final : public KeychainBackend {
public:
    // An empty `soname` stands for the process's libsecret.
    explicit SecretServiceKeychain(std::string soname) : soname_(std::move(soname)) {}

    ~SecretServiceKeychain() override {
        if (!context_) return;
        {
            OwnContext scope(context_);
            if (service_) library_->object_unref(service_);
        }
        g_main_context_unref(context_);
    }

    std::optional<Bytes> copyMatching(const KeychainQuery& query) override { return lookUp(query).bytes; }

    KeychainLookup lookUp(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        return withReconnect(KeychainLookup{false, std::nullopt}, [&] {
            OwnContext scope(context_);
            return readOne(query);
        });
    }

    // The keyring searches all of its items for each search, so n reads of one item each cost it n²
    // comparisons: here one search per service and access group finds every item of the group, and
    // the secrets of those asked for come in one call.
    KeychainItems copyEach(const std::vector<KeychainQuery>& queries) override {
        std::lock_guard lock(mutex_);
        return withReconnect(KeychainItems(), [&] {
            OwnContext scope(context_);
            std::map<std::pair<std::string, std::string>, std::vector<const KeychainQuery*>> groups;
            for (const auto& query : queries) groups[{query.service, query.accessGroup}].push_back(&query);
            KeychainItems items;
            for (const auto& [group, asked] : groups) {
                // What a failed search leaves out, each reader asks for alone.
                if (!copyGroup(group.first, group.second, asked, items)) break;
            }
            return items;
        });
    }

    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override {
        std::lock_guard lock(mutex_);
        return withReconnect(KeychainStatus::notAvailable, [&] {
            OwnContext scope(context_);
            ItemList items(*library_);
            KeychainStatus status = search(query, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), items);
            if (status != KeychainStatus::success) return status;
            if (!items.list) return KeychainStatus::itemNotFound;
            const Value value = secretValue(*library_, bytes);
            // Duplicates cannot arise through add(), but if another program made some, keep them alike.
            for (GList* node = items.list; node; node = node->next) {
                auto* item = static_cast<SecretItem*>(node->data);
                if (library_->item_get_locked(item)) return KeychainStatus::interactionNotAllowed;
                GError* rawError = nullptr;
                const bool written = finish(
                    [&](GAsyncReadyCallback done, gpointer data) {
                        library_->item_set_secret(item, value.get(), cancellable_, done, data);
                    },
                    [&](GAsyncResult* result) { return library_->item_set_secret_finish(item, result, &rawError); });
                ErrorHolder error(rawError);
                if (!written) return failed("Updating a keyring item failed", error.get());
            }
            return KeychainStatus::success;
        });
    }

    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        std::lock_guard lock(mutex_);
        return withReconnect(KeychainStatus::notAvailable, [&] {
            OwnContext scope(context_);
            {
                ItemList existing(*library_);
                KeychainStatus status = search(query, SECRET_SEARCH_NONE, existing);
                if (status != KeychainStatus::success) return status;
                if (existing.list) return KeychainStatus::duplicateItem;
            }

            auto table = attributes(query);
            g_hash_table_insert(table.get(), const_cast<char*>(kAttributeAccessibility),
                                const_cast<char*>(accessibleAfterFirstUnlock ? "afterFirstUnlock" : "whenUnlocked"));
            const std::string label = "Tallimo credential (" + query.account + ")";
            const Value value = secretValue(*library_, bytes);
            GError* rawError = nullptr;
            const bool stored = finish(
                [&](GAsyncReadyCallback done, gpointer data) {
                    library_->service_store(service_, schema(), table.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value.get(), cancellable_, done, data);
                },
                [&](GAsyncResult* result) { return library_->service_store_finish(service_, result, &rawError); });
            ErrorHolder error(rawError);
            if (!stored) return failed("Adding a keyring item failed", error.get());
            return KeychainStatus::success;
        });
    }

    KeychainStatus remove(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        return withReconnect(KeychainStatus::notAvailable, [&] {
            OwnContext scope(context_);
            auto table = attributes(query);
            GError* rawError = nullptr;
            const bool removed = finish(
                [&](GAsyncReadyCallback done, gpointer data) {
                    library_->service_clear(service_, schema(), table.get(), cancellable_, done, data);
                },
                [&](GAsyncResult* result) { return library_->service_clear_finish(service_, result, &rawError); });
            ErrorHolder error(rawError);
            if (error) return failed("Deleting a keyring item failed", error.get());
            return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
        });
    }

private:
    // Makes `context` the calling thread's default for libsecret's calls, and on leaving runs what
    // they left queued (the freed items' D-Bus clean-up) before handing the context back.
    class OwnContext {
    public:
        explicit OwnContext(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
        OwnContext(const OwnContext&) = delete;
        OwnContext& operator=(const OwnContext&) = delete;
        ~OwnContext() {
            for (int round = 0; round < 1000 && g_main_context_iteration(context_, FALSE); ++round) {
            }
            g_main_context_pop_thread_default(context_);
        }

    private:
        GMainContext* context_;
    };

    // While it lives, the calls started go with a cancellable that a quit giving up on the writer's
    // wait cancels (BackgroundWriter::stopToken): the call then ends at once with GIO's "cancelled",
    // and the writes queued behind it go on. Elsewhere the token is empty and nothing cancels.
    class Cancelling {
    public:
        explicit Cancelling(SecretServiceKeychain& owner)
            : owner_(owner), outer_(owner.cancellable_), token_(BackgroundWriter::stopToken()) {
            if (outer_ || !token_.stop_possible() || !owner_.library_->cancellable_new) return;
            owner_.cancellable_ = owner_.library_->cancellable_new();
            stop_.emplace(token_, [library = owner_.library_, cancellable = owner_.cancellable_] {
                library->cancellable_cancel(cancellable);
            });
        }
        Cancelling(const Cancelling&) = delete;
        Cancelling& operator=(const Cancelling&) = delete;
        ~Cancelling() {
            if (outer_ || !owner_.cancellable_) return;
            stop_.reset();
            owner_.library_->object_unref(owner_.cancellable_);
            owner_.cancellable_ = nullptr;
        }

    private:
        SecretServiceKeychain& owner_;
        GCancellable* outer_;
        std::stop_token token_;
        std::optional<std::stop_callback<std::function<void()>>> stop_;
    };
    // The cancellable of the calls under way, if any (see Cancelling).
    GCancellable* cancellable_ = nullptr;

    // Starts an asynchronous call with `start(callback, data)`, runs the own context until it has
    // answered, and gives the answer to `finishWith`. Caller holds `mutex_` inside an OwnContext.
    template <class Start, class Finish>
    std::invoke_result_t<Finish, GAsyncResult*> finish(Start start, Finish finishWith) {
        struct Pending {
            GAsyncResult* result = nullptr;
            decltype(SecretLibrary::object_ref) ref;
        } pending{nullptr, library_->object_ref};
        const Cancelling cancelling(*this);
        start(
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* into = static_cast<Pending*>(data);
                into->result = static_cast<GAsyncResult*>(into->ref(result));
            },
            &pending);
        while (!pending.result) g_main_context_iteration(context_, TRUE);
        auto answer = finishWith(pending.result);
        library_->object_unref(pending.result);
        return answer;
    }

    // Runs `attempt` over a connected service (`unavailable` when none answers), and once more over
    // a new connection when it found the service it spoke to gone: a keyring daemon that restarted
    // (an update, a crash, `--replace`) has another bus name and knows nothing of our session, and
    // the old connection would fail every call from then on. Caller holds `mutex_`.
    template <class Result, class Attempt>
    Result withReconnect(Result unavailable, Attempt attempt) {
        if (!connect()) return unavailable;
        lostService_ = false;
        Result result = attempt();
        if (!std::exchange(lostService_, false)) return result;
        keychainLog().info("The Secret Service went away; connecting again");
        {
            OwnContext scope(context_);
            forgetConnection();
            library_->object_unref(service_);
            service_ = nullptr;
        }
        if (!connect()) return result;
        result = attempt();
        lostService_ = false;
        return result;
    }

    // Reports a failed call and gives the status callers act on; notes a service that is gone.
    KeychainStatus failed(const char* what, const GError* error) {
        report(what, error);
        if (error && serviceGone(*error)) lostService_ = true;
        return statusFor(*library_, error);
    }

    // Whether `error` says the service or our session with it no longer exists: a D-Bus error (the
    // name's owner gone, no such object), or the service's own refusal of an unknown session.
    bool serviceGone(const GError& error) const {
        if (error.domain == library_->dbus_error_quark()) return true;
        return error.domain == library_->io_error_quark() &&
               (error.code == G_IO_ERROR_DBUS_ERROR || error.code == G_IO_ERROR_CLOSED);
    }

    // Whether the Secret Service answers with an open session; false when none does or libsecret
    // is missing. A failed attempt is retried on the next call, so a keyring started later is
    // picked up. Caller holds `mutex_`.
    bool connect() {
        if (service_) return true;
        if (!openLibrary()) return false;
        if (!context_) context_ = g_main_context_new();
        OwnContext scope(context_);
        GError* rawError = nullptr;
        service_ = finish(
            [&](GAsyncReadyCallback done, gpointer data) {
                library_->service_open(library_->service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                                       done, data);
            },
            [&](GAsyncResult* result) { return library_->service_open_finish(result, &rawError); });
        ErrorHolder error(rawError);
        // Said once per outage rather than on every read of a keyring that is not there.
        if (!service_ && !reportedUnavailable_) report("No Secret Service answers", error.get());
        reportedUnavailable_ = !service_;
        return service_ != nullptr;
    }

    // libsecret is opened on the first use of the keyring, never at start. Without it the keyring
    // acts as one where no Secret Service answers; the reason is said once. Caller holds `mutex_`.
    bool openLibrary() {
        if (!libraryTried_) {
            libraryTried_ = true;
            std::string reason;
            library_ = SecretLibrary::loadNamed(soname_, ownLibrary_, reason);
            if (!library_) keychainLog().error("The keyring cannot be used: {}", Public(reason));
        }
        return library_ != nullptr;
    }

    KeychainStatus search(const KeychainQuery& query, SecretSearchFlags flags, ItemList& items) {
        const auto table = attributes(query);
        GError* rawError = nullptr;
        items.list = finish(
            [&](GAsyncReadyCallback done, gpointer data) {
                library_->service_search(service_, schema(), table.get(), flags, cancellable_, done, data);
            },
            [&](GAsyncResult* result) { return library_->service_search_finish(service_, result, &rawError); });
        ErrorHolder error(rawError);
        if (error) return failed("Searching the keyring failed", error.get());
        return KeychainStatus::success;
    }

    // The bytes of the one item matching `query`. Caller holds `mutex_` inside an OwnContext.
    KeychainLookup readOne(const KeychainQuery& query) {
        ItemList items(*library_);
        if (search(query, SecretSearchFlags(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK), items) !=
            KeychainStatus::success)
            return {false, std::nullopt};
        if (!items.list) return {true, std::nullopt};
        auto* item = static_cast<SecretItem*>(items.list->data);
        Value value(library_->item_get_secret(item), library_->value_unref);
        if (!value) {
            // Still locked when the unlock prompt was dismissed; unlocked and still without its
            // secret, the session it was asked through is no longer the service's.
            if (!library_->item_get_locked(item)) lostService_ = true;
            return {false, std::nullopt};
        }
        gsize length = 0;
        const gchar* bytes = library_->value_get(value.get(), &length);
        return {true, Bytes(bytes, length)};
    }

    // Our items under `service` and `accessGroup`, by one search that answers with their paths
    // alone, unlocked and locked. Nothing when it failed. Caller holds `mutex_` inside an OwnContext.
    struct FoundPaths {
        std::vector<std::string> unlocked;
        std::vector<std::string> locked;
        std::size_t size() const { return unlocked.size() + locked.size(); }
    };
    std::optional<FoundPaths> searchPaths(const std::string& service, const std::string& accessGroup) {
        Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>(kAttributeService), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>(kAttributeAccessGroup),
                            const_cast<char*>(accessGroup.c_str()));
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* rawError = nullptr;
        const bool searched = finish(
            [&](GAsyncReadyCallback done, gpointer data) {
                library_->service_search_for_dbus_paths(service_, schema(), table.get(), cancellable_, done, data);
            },
            [&](GAsyncResult* result) {
                return library_->service_search_for_dbus_paths_finish(service_, result, &unlocked, &locked, &rawError);
            });
        ErrorHolder error(rawError);
        std::optional<FoundPaths> found;
        if (searched) {
            found.emplace();
            for (gchar** path = unlocked; path && *path; ++path) found->unlocked.emplace_back(*path);
            for (gchar** path = locked; path && *path; ++path) found->locked.emplace_back(*path);
        } else {
            failed("Searching the keyring failed", error.get());
        }
        g_strfreev(unlocked);
        g_strfreev(locked);
        return found;
    }

    // Starts `count` asynchronous calls, `start(i, callback, data)` for each i, a window of them at
    // a time rather than each after the one before has answered, and hands each answer to
    // `answer(i, result)` as it comes. Caller holds `mutex_` inside an OwnContext.
    template <class Start, class Answer>
    void eachAnswered(std::size_t count, Start start, Answer answer) {
        struct Calls {
            Answer* answer;
            std::size_t answered = 0;
        };
        struct Call {
            Calls* calls;
            std::size_t index;
        };
        const Cancelling cancelling(*this);
        Calls calls{&answer, 0};
        std::vector<Call> each(count);
        constexpr std::size_t kWindow = 64;
        std::size_t started = 0;
        while (calls.answered < count) {
            for (; started < count && started - calls.answered < kWindow; ++started) {
                each[started] = Call{&calls, started};
                start(
                    started,
                    [](GObject*, GAsyncResult* result, gpointer data) {
                        auto* call = static_cast<Call*>(data);
                        ++call->calls->answered;
                        (*call->calls->answer)(call->index, result);
                    },
                    &each[started]);
            }
            g_main_context_iteration(context_, TRUE);
        }
    }

    // The account and synchronizable attributes of a group's items at `paths`, asked of each item
    // the first time its path is found and kept until a search of the group no longer finds it: the
    // keyring looks an item up among all of them for each property, so reading every item's
    // attributes on every pass cost a keyring of thousands seconds. Those kept for other paths are
    // let go. Nothing when an item could not be asked. Caller holds `mutex_` inside an OwnContext.
    using ItemAccount = std::optional<std::pair<std::string, std::string>>;
    std::optional<std::vector<ItemAccount>> itemAccounts(const std::pair<std::string, std::string>& group,
                                                         const std::vector<std::string>& paths) {
        auto& kept = accountsByGroup_[group];
        std::map<std::string, ItemAccount> next;
        std::vector<std::string> missing;
        for (const auto& path : paths) {
            if (const auto found = kept.find(path); found != kept.end()) {
                next.insert(kept.extract(found));
            } else if (!next.contains(path)) {
                missing.push_back(path);
            }
        }
        kept = std::move(next);

        auto* proxy = reinterpret_cast<GDBusProxy*>(service_);
        GDBusConnection* connection = library_->dbus_proxy_get_connection(proxy);
        const char* name = library_->dbus_proxy_get_name(proxy);
        ErrorHolder firstError;
        eachAnswered(
            missing.size(),
            [&](std::size_t i, GAsyncReadyCallback done, gpointer data) {
                library_->dbus_connection_call(
                    connection, name, missing[i].c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
                    G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, done, data);
            },
            [&](std::size_t i, GAsyncResult* result) {
                GError* rawError = nullptr;
                GVariant* reply = library_->dbus_connection_call_finish(connection, result, &rawError);
                ErrorHolder error(rawError);
                if (!reply) {
                    if (!firstError) firstError = std::move(error);
                    return;
                }
                GVariant* boxed = nullptr;
                g_variant_get(reply, "(v)", &boxed);
                const gchar* account = nullptr;
                const gchar* synchronizable = nullptr;
                ItemAccount found;
                if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}")) &&
                    g_variant_lookup(boxed, kAttributeAccount, "&s", &account) &&
                    g_variant_lookup(boxed, kAttributeSynchronizable, "&s", &synchronizable))
                    found = std::pair<std::string, std::string>(account, synchronizable);
                kept.emplace(missing[i], std::move(found));
                g_variant_unref(boxed);
                g_variant_unref(reply);
            });
        if (firstError) {
            failed("Reading keyring items failed", firstError.get());
            return std::nullopt;
        }
        std::vector<ItemAccount> accounts;
        accounts.reserve(paths.size());
        for (const auto& path : paths) accounts.push_back(kept.at(path));
        return accounts;
    }

    // How many of `paths` of `group` itemAccounts would have to ask for. Caller holds `mutex_`.
    std::size_t unknownAccounts(const std::pair<std::string, std::string>& group,
                                const std::vector<std::string>& paths) const {
        const auto kept = accountsByGroup_.find(group);
        if (kept == accountsByGroup_.end()) return paths.size();
        return static_cast<std::size_t>(std::count_if(
            paths.begin(), paths.end(), [&](const std::string& path) { return !kept->second.contains(path); }));
    }

    // The D-Bus path of libsecret's session with the service, which it opens when there is none;
    // nothing when the service refused one. Caller holds `mutex_` inside an OwnContext.
    const char* session() {
        GError* rawError = nullptr;
        const bool ensured = finish(
            [&](GAsyncReadyCallback done, gpointer data) {
                library_->service_ensure_session(service_, cancellable_, done, data);
            },
            [&](GAsyncResult* result) { return library_->service_ensure_session_finish(service_, result, &rawError); });
        ErrorHolder error(rawError);
        const char* path = ensured ? library_->service_get_session_dbus_path(service_) : nullptr;
        if (!path) failed("Opening a session with the keyring failed", error.get());
        return path;
    }

    // Lets go of what was kept for this connection (a new one is made, or the backend ends).
    void forgetConnection() { accountsByGroup_.clear(); }

    // Reads the items of one service and access group that `asked` names into `items`; false when
    // the keyring failed. Caller holds `mutex_` inside an OwnContext.
    bool copyGroup(const std::string& service, const std::string& accessGroup,
                   const std::vector<const KeychainQuery*>& asked, KeychainItems& items) {
        const auto found = searchPaths(service, accessGroup);
        if (!found) return false;
        // A read alone costs the keyring about three calls. A read together costs a call for each
        // item whose attributes are not kept yet (through libsecret's items, for every item) and two
        // more: a few items of a large group not read together before are read alone.
        const bool byPaths = found->locked.empty();
        const std::size_t toAsk = byPaths ? unknownAccounts({service, accessGroup}, found->unlocked) : found->size();
        if (asked.size() * 3 < toAsk) {
            for (const auto* query : asked) {
                if (items.contains(*query)) continue;
                // One that got no answer is left out, as the batch's contract says.
                if (auto found = readOne(*query); found.answered) items.emplace(*query, std::move(found.bytes));
            }
            return true;
        }
        if (byPaths) return copyByPaths({service, accessGroup}, found->unlocked, asked, items);
        // A locked keyring is asked to unlock, as a read alone asks.
        keychainLog().info("{} of {} keyring items are locked: reading them through libsecret's items",
                           Public(found->locked.size()), Public(found->size()));
        return copyThroughItems(service, accessGroup, asked, items);
    }

    // copyGroup by the paths of the group's unlocked items, with the secrets of those asked for in
    // one call, decoded with libsecret's session. The call is made here: libsecret's own call for it
    // keeps the whole answer (about 1 KB an item) for good. Caller holds `mutex_` inside an
    // OwnContext.
    bool copyByPaths(const std::pair<std::string, std::string>& group, const std::vector<std::string>& paths,
                     const std::vector<const KeychainQuery*>& asked, KeychainItems& items) {
        const auto accounts = itemAccounts(group, paths);
        if (!accounts) return false;
        std::map<std::pair<std::string, bool>, const KeychainQuery*> wanted;
        for (const auto* query : asked) wanted.emplace(std::pair(query->account, query->synchronizable), query);
        // The first item of each query asked for, as a search of that one item would find it.
        std::vector<std::pair<const char*, const KeychainQuery*>> matched;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!(*accounts)[i]) continue;
            const auto& [account, synchronizable] = *(*accounts)[i];
            const auto query = wanted.find({account, synchronizable == "true"});
            if (query == wanted.end()) continue;
            matched.emplace_back(paths[i].c_str(), query->second);
            wanted.erase(query);
        }
        if (!matched.empty()) {
            const char* session = this->session();
            if (!session) return false;
            GVariantBuilder asking;
            g_variant_builder_init(&asking, G_VARIANT_TYPE("ao"));
            for (const auto& [path, query] : matched) g_variant_builder_add(&asking, "o", path);
            auto* proxy = reinterpret_cast<GDBusProxy*>(service_);
            GVariant* parameters = g_variant_new("(ao&o)", &asking, session);
            GError* rawError = nullptr;
            GVariant* reply = finish(
                [&](GAsyncReadyCallback done, gpointer data) {
                    library_->dbus_proxy_call(proxy, "GetSecrets", parameters, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                                              done, data);
                },
                [&](GAsyncResult* result) { return library_->dbus_proxy_call_finish(proxy, result, &rawError); });
            ErrorHolder error(rawError);
            if (!reply) {
                failed("Reading keyring items failed", error.get());
                return false;
            }
            std::map<std::string, Value> secrets;
            bool decoded = true;
            GVariantIter* answers = nullptr;
            g_variant_get(reply, "(a{o(oayays)})", &answers);
            const gchar* path = nullptr;
            GVariant* secret = nullptr;
            while (g_variant_iter_next(answers, "{&o@(oayays)}", &path, &secret)) {
                Value value(library_->service_decode_dbus_secret(service_, secret), library_->value_unref);
                g_variant_unref(secret);
                if (!value) decoded = false;
                secrets.emplace(path, std::move(value));
            }
            g_variant_iter_free(answers);
            g_variant_unref(reply);
            if (!decoded) {
                keychainLog().error("The keyring's answer did not decode with its session");
                return false;
            }
            // Asked for and not answered: gone since the search.
            for (const auto& [itemPath, query] : matched) {
                const auto found = secrets.find(itemPath);
                emplaceSecret(items, *query, found == secrets.end() ? nullptr : found->second.get());
            }
        }
        for (const auto& [key, query] : wanted) items.try_emplace(*query, std::nullopt);
        return true;
    }

    // Hands the bytes of `value` (or nothing, without one) to `items` under `query`, unless it holds
    // that query already; no copy of the secret is made that is not handed over. libsecret keeps
    // the value in memory it wipes when the value goes.
    void emplaceSecret(KeychainItems& items, const KeychainQuery& query, SecretValue* value) const {
        if (!value) {
            items.try_emplace(query, std::nullopt);
            return;
        }
        gsize length = 0;
        const gchar* bytes = library_->value_get(value, &length);
        items.try_emplace(query, std::in_place, bytes, length);
    }

    // copyGroup through libsecret's items, which asks the keyring to unlock what is locked. Making
    // each item asks the keyring for all of its properties. Caller holds `mutex_` inside an
    // OwnContext.
    bool copyThroughItems(const std::string& service, const std::string& accessGroup,
                          const std::vector<const KeychainQuery*>& asked, KeychainItems& items) {
        ItemList group(*library_);
        Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>(kAttributeService), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>(kAttributeAccessGroup),
                            const_cast<char*>(accessGroup.c_str()));
        GError* rawError = nullptr;
        group.list = finish(
            [&](GAsyncReadyCallback done, gpointer data) {
                library_->service_search(service_, schema(), table.get(),
                                         SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), cancellable_,
                                         done, data);
            },
            [&](GAsyncResult* result) { return library_->service_search_finish(service_, result, &rawError); });
        ErrorHolder error(rawError);
        if (error) {
            failed("Searching the keyring failed", error.get());
            return false;
        }

        std::map<std::pair<std::string, bool>, const KeychainQuery*> wanted;
        for (const auto* query : asked) wanted.emplace(std::pair(query->account, query->synchronizable), query);
        // The first item of each query asked for, as a search of that one item would find it.
        std::vector<std::pair<const KeychainQuery*, SecretItem*>> matched;
        GList* toLoad = nullptr;
        for (GList* node = group.list; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const Attributes attributes(library_->item_get_attributes(item));
            const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), kAttributeAccount));
            const auto* synchronizable =
                static_cast<const char*>(g_hash_table_lookup(attributes.get(), kAttributeSynchronizable));
            if (!account || !synchronizable) continue;
            const auto query = wanted.find({account, std::string(synchronizable) == "true"});
            if (query == wanted.end()) continue;
            // Still locked when the unlock prompt was dismissed: unreadable, as a single read finds it.
            if (library_->item_get_locked(item)) {
                items.emplace(*query->second, std::nullopt);
            } else {
                matched.emplace_back(query->second, item);
                toLoad = g_list_prepend(toLoad, item);
            }
            wanted.erase(query);
        }
        for (const auto& [key, query] : wanted) items.emplace(*query, std::nullopt);
        if (!toLoad) return true;

        rawError = nullptr;
        const bool loaded =
            finish([&](GAsyncReadyCallback done,
                       gpointer data) { library_->item_load_secrets(toLoad, cancellable_, done, data); },
                   [&](GAsyncResult* result) { return library_->item_load_secrets_finish(result, &rawError); });
        g_list_free(toLoad);
        ErrorHolder loadError(rawError);
        if (!loaded) {
            for (const auto& [query, item] : matched) items.erase(*query);
            failed("Reading keyring items failed", loadError.get());
            return false;
        }
        for (const auto& [query, item] : matched) {
            Value value(library_->item_get_secret(item), library_->value_unref);
            // Unlocked and still without its secret: the session is no longer the service's.
            if (!value) lostService_ = true;
            emplaceSecret(items, *query, value.get());
        }
        return true;
    }

    static void report(const char* what, const GError* error) {
        if (!error) {
            keychainLog().error("{}: the keyring declined", Public(what));
            return;
        }
        keychainLog().error("{}: {} ({} {})", Public(what), Public(error->message ? error->message : ""),
                            Public(g_quark_to_string(error->domain)), Public(error->code));
    }

    const std::string soname_;
    std::mutex mutex_;
    bool libraryTried_ = false;
    const SecretLibrary* library_ = nullptr;
    SecretLibrary ownLibrary_;
    GMainContext* context_ = nullptr;
    SecretService* service_ = nullptr;
    bool reportedUnavailable_ = false;
    /// Set by a call that found the service gone; withReconnect() connects again.
    bool lostService_ = false;
    /// What copyGroup found of each item's attributes, by service and access group, then by D-Bus
    /// path; only for the connection it was asked over.
    std::map<std::pair<std::string, std::string>, std::map<std::string, ItemAccount>> accountsByGroup_;
};

}  // namespace

std::shared_ptr<KeychainBackend> makeSecretServiceKeychain() { return std::make_shared<SecretServiceKeychain>(""); }

std::shared_ptr<KeychainBackend> makeSecretServiceKeychain(const std::string& librarySoname) {
    return std::make_shared<SecretServiceKeychain>(librarySoname);
}

}  // namespace tallimo
