// The local files on Windows: wide-character paths, writes flushed to disk and moved over the
// old file in one step, and a session file whose access list names its owner alone.
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <utility>

#include "base/win32_text.hpp"
#include "storage/file_system.hpp"

namespace ferrowyn {

namespace {

class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

  private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return false;
        content.remove_prefix(written);
    }
    return true;
}

// A name no other writer uses at the same moment, in the target's folder so that the move
// stays within one volume.
std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / temporary_file_name(GetCurrentProcessId(), counter.fetch_add(1));
}

// The file a symbolic link leads to (a save linked into a synchronised folder), which need
// not exist yet; the path itself when it is no link or cannot be followed.
std::filesystem::path final_target(const std::filesystem::path& file) {
    std::filesystem::path at = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(at, error) || error) return at;
        std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error || next.empty()) return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return file;
}

bool process_exists(std::uint64_t pid) {
    if (pid > 0xFFFFFFFFu) return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// An access list with one entry: full control for the file's owner. "P" keeps the folder's
// inherited entries out.
class OwnerOnly {
  public:
    OwnerOnly() {
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor_,
                                                                 nullptr)) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor_;
            attributes_.bInheritHandle = FALSE;
        }
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

Status make_directories(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        if (part.empty() || part == "." || part == ".." || part == path.root_name() || part == path.root_directory()) {
            continue;
        }
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_os_error();
        }
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_os_error();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_error(ERROR_DIRECTORY);
    return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return std::nullopt;
    std::string content;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

Status replace_file(const std::filesystem::path& link_or_file, std::string_view content, FileAccess access) {
    const std::filesystem::path file = final_target(link_or_file);
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES* security = access == FileAccess::owner_only ? owner_only.get() : nullptr;
    if (access == FileAccess::owner_only && security == nullptr) return last_os_error();

    std::filesystem::path temporary;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_beside(file);
        // CREATE_NEW: never write through a file someone else put at that name.
        raw = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return last_os_error();
    }
    if (raw == INVALID_HANDLE_VALUE) return last_os_error();
    FileHandle handle(raw);

    auto fail = [&](IoError error) {
        if (handle.valid()) handle.close();
        DeleteFileW(temporary.c_str());
        return Status(std::move(error));
    };
    if (!write_all(handle.get(), content)) return fail(last_os_error());
    if (!FlushFileBuffers(handle.get())) return fail(last_os_error());
    if (!handle.close()) return fail(last_os_error());
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_os_error());
    }
    return {};
}

Status remove_file(const std::filesystem::path& file) {
    if (!DeleteFileW(file.c_str())) return last_os_error();
    return {};
}

// A running executable can be renamed but not overwritten or deleted: the self-update moves it
// aside first, which this allows.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_os_error();
    }
    return {};
}

Status flush_file_to_disk(const std::filesystem::path& file) {
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return last_os_error();
    if (!FlushFileBuffers(handle.get())) return last_os_error();
    return {};
}

// Windows makes a move durable with MOVEFILE_WRITE_THROUGH; a folder has nothing to flush.
void flush_folder_to_disk(const std::filesystem::path&) {}

std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = FindFirstFileW((folder / L"*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    const std::uint64_t own_pid = GetCurrentProcessId();
    do {
        const std::optional<std::uint64_t> pid = temporary_file_process(narrow(entry.cFileName));
        if (!pid || *pid == own_pid || process_exists(*pid)) continue;
        // Only what this program could have made: a plain file, never a folder or a link.
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (DeleteFileW((folder / entry.cFileName).c_str())) ++removed;
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return removed;
}

Result<StreamedFile> StreamedFile::create(const std::filesystem::path& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_os_error();
    return StreamedFile(reinterpret_cast<std::intptr_t>(handle));
}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

StreamedFile& StreamedFile::operator=(StreamedFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

StreamedFile::~StreamedFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Status StreamedFile::write(const char* data, std::size_t size) {
    if (!write_all(reinterpret_cast<HANDLE>(handle_), std::string_view(data, size))) return last_os_error();
    return {};
}

Status StreamedFile::close() {
    const std::intptr_t handle = std::exchange(handle_, -1);
    if (handle != -1 && !CloseHandle(reinterpret_cast<HANDLE>(handle))) return last_os_error();
    return {};
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(widen(utf8));
}

std::optional<std::filesystem::path> environment_folder(const char* name) {
    const std::wstring wide_name = widen(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Set to the empty text is still set: only a missing variable falls through.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::filesystem::path();
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return std::filesystem::path(value);
}

// Windows refuses these in a file name besides the separators and control characters.
bool is_reserved_in_file_name(char32_t c) {
    return c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' || c == U'*';
}

}  // namespace ferrowyn
