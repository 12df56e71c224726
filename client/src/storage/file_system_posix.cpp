#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

#include "storage/file_system.hpp"

namespace ferrowyn {

namespace {

// A descriptor closed on every path out of a function.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error: on some file systems a failed write shows only here.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A name no other writer uses at the same moment: the process id and a counter, in the
// target's folder so that the rename stays within one file system.
std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    std::string name = ".ferrowyn-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    return file.parent_path() / name;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_folder(const std::filesystem::path& folder) {
    const std::string name = folder.empty() ? "." : folder.string();
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

Status make_directories(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_os_error();
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return last_os_error();
    if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

Status replace_file(const std::filesystem::path& file, std::string_view content,
                        FileAccess access) {
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    std::filesystem::path temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = temporary_beside(file);
        // O_EXCL: never write through a file or link someone else put at that name.
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) return last_os_error();
    }
    if (raw < 0) return last_os_error();
    Descriptor fd(raw);

    auto fail = [&](IoError error) {
        ::unlink(temporary.c_str());
        return Status(std::move(error));
    };
    if (!write_all(fd.get(), content)) return fail(last_os_error());
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (fd.close() != 0) return fail(last_os_error());
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(last_os_error());
    sync_folder(file.parent_path());
    return {};
}

Status remove_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return last_os_error();
    return {};
}

bool is_reserved_in_file_name(char32_t) {
    return false;
}

}  // namespace ferrowyn
