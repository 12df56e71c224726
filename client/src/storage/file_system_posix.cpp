#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "storage/file_system.hpp"

#include "base/write_all.hpp"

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

// A name no other writer uses at the same moment: the process id and a counter, in the
// target's folder so that the rename stays within one file system.
std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / temporary_file_name(static_cast<std::uint64_t>(::getpid()), counter.fetch_add(1));
}

// The file a chain of symbolic links leads to, which need not exist yet; the path itself when
// it is no link. A loop or an unreadable link stops the walk where it is, and the rename then
// replaces that link, as it would any file.
std::filesystem::path final_target(const std::filesystem::path& file) {
    std::filesystem::path at = file;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        std::error_code error;
        std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error || next.empty()) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return file;
}

bool process_exists(std::uint64_t pid) {
    if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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

Status replace_file(const std::filesystem::path& link_or_file, std::string_view content, FileAccess access) {
    const std::filesystem::path file = final_target(link_or_file);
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
    if (const int error = write_all(fd.get(), content.data(), content.size())) return fail(os_error(error));
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (fd.close() != 0) return fail(last_os_error());
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(last_os_error());
    flush_folder_to_disk(file.parent_path());
    return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
    return {};
}

Status flush_file_to_disk(const std::filesystem::path& file) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return last_os_error();
    if (::fsync(fd.get()) != 0) return last_os_error();
    return {};
}

// A failure here loses nothing already written: only the rename may not outlive a crash.
void flush_folder_to_disk(const std::filesystem::path& folder) {
    const std::string name = folder.empty() ? "." : folder.string();
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return 0;
    std::size_t removed = 0;
    const auto own_pid = static_cast<std::uint64_t>(::getpid());
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<std::uint64_t> pid = temporary_file_process(entry->d_name);
        if (!pid || *pid == own_pid || process_exists(*pid)) continue;
        // Only what this program could have made: a regular file of this user, never a link.
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
        if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

Status remove_file(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return last_os_error();
    return {};
}

Result<StreamedFile> StreamedFile::create(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_os_error();
    return StreamedFile(fd);
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

StreamedFile& StreamedFile::operator=(StreamedFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

StreamedFile::~StreamedFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status StreamedFile::write(const char* data, std::size_t size) {
    if (const int error = write_all(static_cast<int>(handle_), data, size)) return os_error(error);
    return {};
}

Status StreamedFile::close() {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) return last_os_error();
    return {};
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(utf8);
}

std::optional<std::filesystem::path> environment_folder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

bool is_reserved_in_file_name(char32_t) {
    return false;
}

}  // namespace ferrowyn
