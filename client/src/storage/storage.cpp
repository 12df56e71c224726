/*
 * Builds the paths and contents of the per-user files: the data folder chosen from the
 * environment, the session file holding a pseudo and a token split by one space, and one local
 * save per pseudo whose name is escaped byte by byte. Reads go through read_whole_file and reject
 * anything that is not UTF-8. Writes go through replace_file, with the session restricted to its
 * owner. Temporary names carry a process id and a counter, and temporary_file_process reads the id
 * back from such a name.
 */
#include "storage/storage.hpp"

namespace ferrowyn {

namespace {

constexpr std::string_view SESSION_FILE = "session.txt";

// Escaped code points: path separators, "%" itself (so an escape can never collide with a literal
// pseudo), C0 and C1 control characters, and whatever is_reserved_in_file_name rejects.
bool needs_escape(char32_t c) {
    return c == U'/' || c == U'\\' || c == U'%' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_reserved_in_file_name(c);
}

// Every byte of the character becomes "%" plus two upper-case hex digits, so a two-byte character
// takes six characters; byte 0x2F gives "%2F".
void append_escaped(std::string& out, std::string_view bytes) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    }
}

constexpr std::string_view TEMPORARY_PREFIX = ".ferrowyn-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// Decimal digits only, no sign, at most 19 of them (no overflow); none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    // Nineteen digits stay below 2^64 (about 1.8e19), so the loop below cannot overflow; twenty
    // digits could.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// With pid 42 and n 3 the name is ".ferrowyn-42-3.tmp", which temporary_file_process maps back to
// 42.
std::string temporary_file_name(std::uint64_t pid, std::uint64_t n) {
    return std::string(TEMPORARY_PREFIX) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(TEMPORARY_SUFFIX);
}

std::optional<std::uint64_t> temporary_file_process(std::string_view name) {
    if (!name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) return std::nullopt;
    name.remove_prefix(TEMPORARY_PREFIX.size());
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    // The first dash splits the pid from the counter; any further dash lands in the counter, whose
    // digit check then fails.
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> pid = parse_decimal(name.substr(0, dash));
    // A pid of 0 is refused, and so is a counter that is empty or not all digits.
    if (!pid || *pid == 0 || !parse_decimal(name.substr(dash + 1))) return std::nullopt;
    return pid;
}

namespace {

std::filesystem::path data_folder_for(const std::optional<std::filesystem::path>& appdata,
                                      const std::optional<std::filesystem::path>& home) {
    // Any APPDATA value, even an empty one, wins over HOME.
    if (appdata) return *appdata / "Ferrowyn";
    return home.value_or(".") / ".local" / "share" / "ferrowyn";
}

std::optional<std::filesystem::path> as_path(const char* text) {
    if (text == nullptr) return std::nullopt;
    return path_from_utf8(text);
}

}  // namespace

std::filesystem::path data_folder_for(const char* appdata, const char* home) {
    return data_folder_for(as_path(appdata), as_path(home));
}

std::filesystem::path data_folder() {
    // The creation result is discarded, and the path is returned whether or not the folder exists.
    std::filesystem::path folder = data_folder_for(environment_folder("APPDATA"), environment_folder("HOME"));
    (void)make_directories(folder);
    return folder;
}

std::optional<Session> read_session(const std::filesystem::path& folder) {
    std::optional<std::string> content = read_whole_file(folder / SESSION_FILE);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    std::string_view text = trim_white_space(*content);
    // After trimming, the text starts and ends with non-white characters, so both halves are
    // non-empty and the token keeps any later spaces.
    std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return Session{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
}

void write_session(const std::filesystem::path& folder, std::string_view pseudo, std::string_view jeton) {
    std::string content;
    content.reserve(pseudo.size() + 1 + jeton.size());
    content += pseudo;
    content += ' ';
    content += jeton;
    (void)replace_file(folder / SESSION_FILE, content, FileAccess::owner_only);
}

void delete_session(const std::filesystem::path& folder) {
    (void)remove_file(folder / SESSION_FILE);
}

std::string local_save_name(std::string_view pseudo) {
    const std::string lower = lower_case_pseudo(pseudo);
    std::string name = "sauvegarde-";
    // decode_utf8 reports an invalid byte with length 1, so each bad byte is escaped on its own
    // and the walk never stalls.
    for (std::size_t at = 0; at < lower.size();) {
        Utf8Char c = decode_utf8(lower, at);
        std::string_view bytes = std::string_view(lower).substr(at, c.length);
        if (!c.valid || needs_escape(c.value)) {
            append_escaped(name, bytes);
        } else {
            name += bytes;
        }
        at += c.length;
    }
    return name + ".txt";
}

std::filesystem::path local_save_path(const std::filesystem::path& folder, std::string_view pseudo) {
    // The name is built as UTF-8 and converted to the platform's path form here.
    return folder / path_from_utf8(local_save_name(pseudo));
}

std::optional<std::string> read_local_save(const std::filesystem::path& file) {
    std::optional<std::string> content = read_whole_file(file);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    return content;
}

Status write_local_save(const std::filesystem::path& file, std::string_view text) {
    return replace_file(file, text, FileAccess::usual);
}

}  // namespace ferrowyn
