/*
 * Stores and reads password items through libsecret's blocking calls, presenting them as a
 * KeychainBackend. An operation takes the mutex, gets the service from connect(), turns the query
 * into an attribute table and runs its libsecret call. Errors go through report() to the log, and
 * the write operations also turn them into a status with statusFor(). The service object is
 * fetched on first use and then kept until the backend is destroyed.
 */
#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "platform/Keychain.h"
#include "platform/Logger.h"

namespace tallimo {

namespace {

// Items carry our own schema name, so searches never touch another program's items.
constexpr const char* kSchemaName = "org.pelmark.tallimo.GenericPassword";
constexpr const char* kContentType = "application/octet-stream";

// These names are stored with the items and matched in searches, so renaming one would leave
// existing items unfindable.
constexpr const char* kAttributeService = "service";
constexpr const char* kAttributeAccount = "account";
constexpr const char* kAttributeAccessGroup = "accessGroup";
constexpr const char* kAttributeSynchronizable = "synchronizable";
constexpr const char* kAttributeAccessibility = "accessibility";

// The value-initialised struct leaves the attribute entries after the fifth with a null name,
// which is how libsecret finds the end of the list. SECRET_SCHEMA_NONE keeps the schema name part
// of the match. The schema is static because libsecret gets a pointer to it.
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

const Logger& log() {
    static const Logger logger("Keychain");
    return logger;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A GError* left null by a successful call can be put in the holder too, as unique_ptr does not
// run its deleter on null.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;

// Owns both the list nodes and one reference to each item. It is filled by reference in search()
// and must not be copied, or the same list would be freed twice. A null list is simply an empty
// one.
struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// The table borrows the query's strings; it must not outlive `query`.
Attributes attributes(const KeychainQuery& query) {
    // Created without destroy functions, so the table frees neither keys nor values. That is what
    // allows literals and c_str() pointers in it; the casts only satisfy GLib's signature.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    auto insert = [&](const char* name, const char* value) {
        g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value));
    };
    insert(kAttributeService, query.service.c_str());
    insert(kAttributeAccount, query.account.c_str());
    insert(kAttributeAccessGroup, query.accessGroup.c_str());
    // Schema attributes are strings, so the flag is stored as text. Accessibility is left out of
    // this table on purpose of matching: a query finds its item whichever accessibility was
    // recorded.
    insert(kAttributeSynchronizable, query.synchronizable ? "true" : "false");
    return table;
}

// The explicit size keeps zero bytes inside the data intact, and libsecret takes its own copy of
// the buffer.
Value secretValue(const Bytes& bytes) {
    return Value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), kContentType));
}

// Maps a libsecret/D-Bus failure to the keychain status callers act on.
int statusFor(const GError* error) {
    if (!error) return keychain_status::interactionNotAllowed;  // a prompt was dismissed
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return keychain_status::interactionNotAllowed;
    // Must come before the test of the whole domain below: a cancelled call gives -25308, while
    // other G_IO_ERROR codes give -25291.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return keychain_status::interactionNotAllowed;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return keychain_status::notAvailable;
    return keychain_status::internalComponent;
}

// One mutex is held for the whole of each operation, including its blocking D-Bus calls, so
// operations on the same object run one after another.
class SecretServiceKeychain final : public KeychainBackend {
public:
    ~SecretServiceKeychain() override {
        if (service_) g_object_unref(service_);
    }

    // No service, a failed lookup and no matching item all give nothing; only the log tells them
    // apart.
    std::optional<Bytes> copyMatching(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        SecretService* service = connect();
        if (!service) return std::nullopt;
        GError* rawError = nullptr;
        // The temporary table lives until the end of this full expression, so it outlasts the
        // synchronous call that reads it.
        Value value(secret_service_lookup_sync(service, schema(), attributes(query).get(), nullptr, &rawError));
        ErrorHolder error(rawError);
        if (error) {
            report("Reading a keyring item failed", error.get());
            return std::nullopt;
        }
        if (!value) return std::nullopt;
        gsize length = 0;
        // The pointer belongs to `value`, which is released on return, so the result is built from
        // it here using the reported length.
        const gchar* bytes = secret_value_get(value.get(), &length);
        return Bytes(bytes, length);
    }

    int update(const KeychainQuery& query, const Bytes& bytes) override {
        std::lock_guard lock(mutex_);
        SecretService* service = connect();
        if (!service) return keychain_status::notAvailable;
        ItemList items;
        // SECRET_SEARCH_ALL is needed to get more than the first match, and SECRET_SEARCH_UNLOCK
        // asks for locked items to be unlocked, which may show the user a prompt.
        int status = search(service, query, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), items);
        if (status != keychain_status::success) return status;
        if (!items.list) return keychain_status::itemNotFound;
        const Value value = secretValue(bytes);
        // Duplicates cannot arise through add(), but if another program made some, keep them alike.
        for (GList* node = items.list; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            // An item can still be locked after the search, for example when the prompt was
            // dismissed. The loop stops at the first locked or refused item and returns that
            // status.
            if (secret_item_get_locked(item)) return keychain_status::interactionNotAllowed;
            GError* rawError = nullptr;
            const bool written = secret_item_set_secret_sync(item, value.get(), nullptr, &rawError);
            ErrorHolder error(rawError);
            if (!written) {
                report("Updating a keyring item failed", error.get());
                return statusFor(error.get());
            }
        }
        return keychain_status::success;
    }

    int add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override {
        std::lock_guard lock(mutex_);
        SecretService* service = connect();
        if (!service) return keychain_status::notAvailable;
        ItemList existing;
        // Storing would not report a duplicate by itself, so the search comes first. It matches on
        // four attributes without accessibility: an item stored as "whenUnlocked" also blocks an
        // add with "afterFirstUnlock". One match is enough, and no unlocking is requested.
        int status = search(service, query, SECRET_SEARCH_NONE, existing);
        if (status != keychain_status::success) return status;
        if (existing.list) return keychain_status::duplicateItem;

        auto table = attributes(query);
        // Joins the table only now, for storing, so the accessibility is recorded with the item
        // without being part of the search above.
        g_hash_table_insert(table.get(), const_cast<char*>(kAttributeAccessibility),
                            const_cast<char*>(accessibleAfterFirstUnlock ? "afterFirstUnlock" : "whenUnlocked"));
        // The label is what keyring managers show to the user, so it carries the account name but
        // nothing of the secret.
        const std::string label = "Tallimo credential (" + query.account + ")";
        const Value value = secretValue(bytes);
        GError* rawError = nullptr;
        const bool stored = secret_service_store_sync(service, schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.get(), nullptr, &rawError);
        ErrorHolder error(rawError);
        if (!stored) {
            report("Adding a keyring item failed", error.get());
            return statusFor(error.get());
        }
        return keychain_status::success;
    }

    int remove(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        SecretService* service = connect();
        if (!service) return keychain_status::notAvailable;
        GError* rawError = nullptr;
        const bool removed = secret_service_clear_sync(service, schema(), attributes(query).get(), nullptr, &rawError);
        ErrorHolder error(rawError);
        if (error) {
            report("Deleting a keyring item failed", error.get());
            return statusFor(error.get());
        }
        // False without an error means that nothing was deleted, which callers see as
        // itemNotFound.
        return removed ? keychain_status::success : keychain_status::itemNotFound;
    }

private:
    // The Secret Service with an open session, or nothing when none answers. A failed attempt is
    // retried on the next call, so a keyring started later is picked up.
    SecretService* connect() {
        // The caller holds mutex_. A service obtained once is reused, and the reference is dropped
        // in the destructor.
        if (service_) return service_;
        GError* rawError = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError);
        ErrorHolder error(rawError);
        // Said once per outage rather than on every read of a keyring that is not there.
        if (!service_ && !reportedUnavailable_) report("No Secret Service answers", error.get());
        // The first failure is logged and sets the flag, a second one stays quiet, and a
        // successful connection clears it.
        reportedUnavailable_ = !service_;
        return service_;
    }

    // Finding nothing is still success, with a null list, so callers must check `items.list` as
    // well as the status.
    static int search(SecretService* service, const KeychainQuery& query, SecretSearchFlags flags, ItemList& items) {
        GError* rawError = nullptr;
        items.list = secret_service_search_sync(service, schema(), attributes(query).get(), flags, nullptr, &rawError);
        ErrorHolder error(rawError);
        if (error) {
            report("Searching the keyring failed", error.get());
            return statusFor(error.get());
        }
        return keychain_status::success;
    }

    // Logs only the fixed text and the error's own fields, not the query or the secret. A call can
    // fail without setting a GError; statusFor() treats that same null case as a dismissed prompt.
    static void report(const char* what, const GError* error) {
        if (!error) {
            log().error("{}: the keyring declined", Public(what));
            return;
        }
        log().error("{}: {} ({} {})", Public(what), Public(error->message ? error->message : ""),
                    Public(g_quark_to_string(error->domain)), Public(error->code));
    }

    std::mutex mutex_;
    SecretService* service_ = nullptr;
    bool reportedUnavailable_ = false;
};

}  // namespace

// Each call makes a separate backend with its own mutex and outage flag.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace tallimo
