/*
 * The default upload_save runs use_session and then store_save in the calling thread; open_store
 * picks the SQLite or PostgreSQL store from the URL's scheme.
 */
#include "store.hpp"

namespace ferrowyn::server {

bool Store::upload_save(SaveUpload upload, UploadDone done) {
    std::optional<std::int64_t> account;
    try {
        // An unknown or expired session leaves `account` empty, and no save is written.
        account = use_session(upload.digest, upload.now, upload.max_idle);
        if (account) {
            store_save(*account, upload.text, upload.maj, upload.now);
        }
    } catch (...) {
        // Any failure reaches `done` as an exception instead of leaving upload_save.
        done(std::nullopt, std::current_exception());
        return true;
    }
    done(account, nullptr);
    return true;
}

std::unique_ptr<Store> open_store(const std::string& url, std::size_t connections) {
    if (url.starts_with("sqlite:")) {
        // Only PATH is passed on, without the 7-character "sqlite:" prefix.
        return open_sqlite_store(url.substr(7));
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        return open_postgres_store(url, connections);
    }
    throw StoreError("unsupported database URL (expected sqlite:PATH or postgresql://...)");
}

}  // namespace ferrowyn::server
