#include "store.hpp"

namespace ferrowyn::server {

std::unique_ptr<Store> open_store(const std::string& url, std::size_t connections) {
    if (url.starts_with("sqlite:")) {
        return open_sqlite_store(url.substr(7));
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        return open_postgres_store(url, connections);
    }
    throw StoreError("unsupported database URL (expected sqlite:PATH or postgresql://...)");
}

} // namespace ferrowyn::server
