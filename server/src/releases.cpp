/*
 * Checks the releases folder an operator deploys. version_problem accepts numbers separated by
 * dots, with white space around them. releases_problems checks that the folder exists, is a
 * directory that can be read, and holds a version.txt whose first 4096 bytes pass version_problem.
 * Each function stops at the first problem it finds and returns it as one line.
 */
#include "releases.hpp"

#include "base/result.hpp"

#include <fstream>
#include <iterator>

namespace ferrowyn::server {

std::optional<std::string> version_problem(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return "it is empty";
    }
    // Trims white space at both ends, so " 0.1.3\n" becomes "0.1.3".
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.size() > 64) {
        return "it is longer than a version number";
    }
    const std::string problem = "\"" + std::string(text) + "\" is not a version number such as 0.1.3";
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Each piece may start with one '+', so "+1.2" passes.
        if (!piece.empty() && piece.front() == '+') {
            piece.remove_prefix(1);
        }
        // An empty piece, as in "1..2" or a trailing dot, fails. The 10-digit cap keeps stoull in
        // range before the comparison, and the value must fit in 32 bits, so 4294967296 fails.
        if (piece.empty() || piece.size() > 10 || piece.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoull(std::string(piece)) > 4294967295ULL) {
            return problem;
        }
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        start = dot + 1;
    }
}

std::vector<std::string> releases_problems(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec || !std::filesystem::exists(status)) {
        return {"the releases folder " + folder.string() + " does not exist: clients cannot check for updates"};
    }
    if (!std::filesystem::is_directory(status)) {
        return {"the releases folder " + folder.string() + " is not a folder: clients cannot check for updates"};
    }
    // The listing is opened only to learn whether the folder can be read.
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) {
        return {"the releases folder " + folder.string() + " cannot be read (" + ec.message() +
                "): clients cannot check for updates"};
    }
    const auto version = folder / "version.txt";
    if (!std::filesystem::exists(version, ec)) {
        return {"no version.txt in " + folder.string() + " yet: clients cannot check for updates"};
    }
    std::ifstream in(version, std::ios::binary);
    if (!in) {
        // The folder is watched from an I/O thread: the reason comes from the thread-safe
        // strerror_r behind last_os_error.
        return {"cannot read " + version.string() + " (" + last_os_error().message + ")"};
    }
    std::string text;
    // Only the first 4096 bytes are read, so the file is judged on them alone.
    text.resize(4096);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (const auto problem = version_problem(text)) {
        return {version.string() + " is malformed: " + *problem + "; clients will not update"};
    }
    return {};
}

}  // namespace ferrowyn::server
