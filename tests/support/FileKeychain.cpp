/*
 * Keeps each item in a file of its own, named by a hash of the query's identifying fields, so the
 * same query finds it from any process using the folder. update() needs the file to exist and
 * add() needs it not to; both write through store(). The lock spans check and write, so two
 * processes adding one item cannot both succeed.
 */
#include "tests/support/FileKeychain.h"

#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/Crypto.h"
#include "core/platform/FileLock.h"

namespace tallimo::testing {

namespace fs = std::filesystem;

FileKeychain::FileKeychain(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }

fs::path FileKeychain::itemPath(const KeychainQuery& query) const {
    // The zero bytes keep field borders apart: service "ab" with account "c" must not hash like
    // "a" with "bc".
    const std::string identity =
        query.service + '\0' + query.account + '\0' + query.accessGroup + '\0' + (query.synchronizable ? "1" : "0");
    return folder_ / (hexLower(sha256(identity)) + ".item");
}

// Callers must hold the folder lock, because writers of one item share the temporary name.
void FileKeychain::store(const fs::path& path, const Bytes& bytes) const {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The stream is closed by now, so its buffered bytes are written out before the rename.
    fs::rename(temporary, path);
}

std::optional<Bytes> FileKeychain::copyMatching(const KeychainQuery& query) {
    const FileLock lock(folder_ / ".lock");
    std::ifstream in(itemPath(query), std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives empty Bytes, which differs from nullopt for a missing item.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KeychainStatus FileKeychain::update(const KeychainQuery& query, const Bytes& bytes) {
    const FileLock lock(folder_ / ".lock");
    const fs::path path = itemPath(query);
    if (!fs::exists(path)) return KeychainStatus::itemNotFound;
    store(path, bytes);
    return KeychainStatus::success;
}

KeychainStatus FileKeychain::add(const KeychainQuery& query, const Bytes& bytes, bool) {
    const FileLock lock(folder_ / ".lock");
    const fs::path path = itemPath(query);
    if (fs::exists(path)) return KeychainStatus::duplicateItem;
    store(path, bytes);
    return KeychainStatus::success;
}

KeychainStatus FileKeychain::remove(const KeychainQuery& query) {
    const FileLock lock(folder_ / ".lock");
    return fs::remove(itemPath(query)) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

}  // namespace tallimo::testing
