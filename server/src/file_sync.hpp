#pragma once
// Flushes to stable storage what another handle wrote to a file (SQLite's write-ahead log), so
// that the flush can run on a thread of its own while that handle goes on writing.

#include <filesystem>

namespace ferrowyn::server {

class FileSync {
  public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit FileSync(const std::filesystem::path& path);
    ~FileSync();
    FileSync(const FileSync&) = delete;
    FileSync& operator=(const FileSync&) = delete;

    // Returns once every byte written to the file before the call is on stable storage;
    // throws std::runtime_error when the system reports a failure.
    void sync();

  private:
    int handle_ = -1;
};

}  // namespace ferrowyn::server
