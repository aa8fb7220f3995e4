#pragma once
// A keyring whose items live in files of one folder, so processes forked from a test share it the
// way the application and the widget host share the real keyring. Every call holds an exclusive
// lock on the folder; items are replaced by rename, so a reader never sees half an item.
#include <filesystem>
#include <optional>

#include "core/platform/Keychain.h"

namespace tallimo::testing {

class FileKeychain final : public KeychainBackend {
public:
    explicit FileKeychain(std::filesystem::path folder);

    std::optional<Bytes> copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const Bytes& bytes) override;
    KeychainStatus add(const KeychainQuery& query, const Bytes& bytes, bool accessibleAfterFirstUnlock) override;
    KeychainStatus remove(const KeychainQuery& query) override;

private:
    std::filesystem::path itemPath(const KeychainQuery& query) const;
    void store(const std::filesystem::path& path, const Bytes& bytes) const;

    std::filesystem::path folder_;
};

}  // namespace tallimo::testing
