#include "reseau/update.hpp"

#include <cstdlib>
#include <system_error>

#include "ferrowyn/build_config.hpp"
#include "reseau/api.hpp"
#include "reseau/minisign.hpp"
#include "base/console_text.hpp"
#include "base/result.hpp"
#include "reseau/process.hpp"
#include "reseau/text.hpp"
#include "storage/file_system.hpp"
#include "base/unicode.hpp"
#include "terminal/format.hpp"
#include "version/version.hpp"

namespace ferrowyn {
namespace {

// Digits only, optionally after one "+"; anything else, or more than fits, is `fallback`.
template <typename Unsigned>
Unsigned parse_unsigned(std::string_view text, Unsigned fallback) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    Unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        const auto digit = static_cast<Unsigned>(c - '0');
        if (value > (static_cast<Unsigned>(-1) - digit) / 10) return fallback;
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

std::string progress_line(std::uint64_t downloaded, std::uint64_t expected) {
    const double fraction = static_cast<double>(downloaded) / static_cast<double>(expected);
    double cells = fraction * static_cast<double>(PROGRESS_WIDTH);
    if (!(cells > 0)) cells = 0;
    if (cells > static_cast<double>(PROGRESS_WIDTH)) cells = static_cast<double>(PROGRESS_WIDTH);
    const auto filled = static_cast<std::size_t>(cells);
    std::string bar;
    for (std::size_t i = 0; i < PROGRESS_WIDTH; ++i) bar += i < filled ? "█" : "░";
    return "\r   " + styled(bar, Color::green) + " " + align_right(fmt_fixed(fraction * 100, 0), 3) + "%";
}

std::string_view download_name() { return build::kDownloadName; }

std::vector<std::uint32_t> parse_version(std::string_view text) {
    text = trim_white_space(text);
    std::vector<std::uint32_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(parse_unsigned<std::uint32_t>(text.substr(0, dot), 0));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool version_is_newer(std::string_view remote, std::string_view local) {
    // Lexicographic order of the number lists: the first difference decides, and a list that
    // extends the other is the greater.
    return parse_version(local) < parse_version(remote);
}

UpdateSettings default_update_settings() {
    return UpdateSettings{std::string(GAME_VERSION), std::string(download_name()), build::kUpdatePublicKey,
                          MAX_DOWNLOAD_SIZE, stdout};
}

std::filesystem::path with_extension(const std::filesystem::path& executable, std::string_view extension) {
    std::filesystem::path out = executable;
    out.replace_extension(std::string(extension));
    return out;
}

std::optional<std::string> download_verified(const HttpAgent& agent, const std::string& remote_version,
                                             const std::filesystem::path& new_file, const UpdateSettings& settings) {
    const std::string url = server_base() + "/telechargements/" + settings.download_name;

    // Authenticity: a signature by the maker's key whose trusted comment names this version
    // and this file, so an older signed build cannot be replayed under a newer number. The
    // signature comes first: a server that publishes none costs no download.
    const std::optional<MinisignPublicKey> key = parse_minisign_public_key(settings.public_key);
    if (!key) return "mise à jour refusée : aucune clé de vérification dans ce programme";
    HttpRequest signature_request;
    signature_request.url = url + ".minisig";
    HttpResult signature_reply = agent.send(signature_request);
    if (auto* no_answer = std::get_if<HttpFailure>(&signature_reply)) {
        return "mise à jour refusée : " + no_answer->description;
    }
    const HttpReply& reply = std::get<HttpReply>(signature_reply);
    if (reply.status >= 400) return "mise à jour refusée : " + status_description(reply);
    const std::optional<MinisignSignature> signature = parse_minisig(reply.body);
    if (!signature) return "mise à jour refusée : signature illisible";

    std::uint64_t expected = 0;
    std::uint64_t downloaded = 0;
    std::optional<std::string> error;
    std::optional<StreamedFile> output;
    FileDigest digest;
    const auto file_error = [&](const IoError& io) { return new_file.string() + " : " + io.describe(); };
    const auto open_output = [&]() {
        Result<StreamedFile> created = StreamedFile::create(new_file);
        if (!created) {
            error = file_error(created.error());
            return false;
        }
        output.emplace(std::move(created).value());
        return true;
    };

    StreamHandlers handlers;
    handlers.header_name = "Content-Length";
    handlers.on_head = [&](const StreamHead& head) {
        expected = parse_unsigned<std::uint64_t>(head.header_value, 0);
        if (expected > settings.max_download) {
            error = "mise à jour trop volumineuse (" + std::to_string(expected) + " octets)";
            return false;
        }
        return open_output();
    };
    handlers.on_data = [&](const char* data, std::size_t size) {
        if (Status written = output->write(data, size); !written) {
            error = file_error(written.error());
            return false;
        }
        digest.update(data, size);
        downloaded += size;
        if (downloaded > settings.max_download) {
            error = "mise à jour trop volumineuse (plus de " + std::to_string(settings.max_download) + " octets)";
            return false;
        }
        if (expected != 0 && !write_text(settings.out, progress_line(downloaded, expected))) {
            error = "sortie standard : " + last_os_error().describe();
            return false;
        }
        return true;
    };

    std::optional<HttpFailure> failure = agent.stream(url, DOWNLOAD_TIMEOUT, handlers);
    const bool opened = output.has_value();
    if (opened) {
        Status closed = output->close();
        if (!closed && !error && !failure) error = file_error(closed.error());
        (void)write_text(settings.out, "\n");
    }
    if (error || failure) {
        // A partial download is never left where it could be taken for a whole one, except
        // after a plain network failure, which the next attempt overwrites.
        if (error && opened) remove_quietly(new_file);
        return error ? *error : failure->description;
    }
    if (!opened) {
        // An empty body: still make the (empty) file, as a download of zero bytes.
        if (!open_output()) return *error;
        (void)output->close();
        (void)write_text(settings.out, "\n");
    }
    if (expected != 0 && expected != downloaded) {
        remove_quietly(new_file);
        return "téléchargement incomplet (" + std::to_string(downloaded) + "/" + std::to_string(expected) +
               " octets)";
    }

    auto refuse = [&](std::string why) {
        remove_quietly(new_file);
        return "mise à jour refusée : " + why;
    };
    if (!verify_minisig(*key, *signature, digest.finish())) return refuse("signature invalide");
    const std::string expected_comment = "ferrowyn " + remote_version + " " + settings.download_name;
    if (signature->trusted_comment != expected_comment) {
        return refuse("la signature ne correspond pas à cette version");
    }
    // On disk before it is renamed into place: a crash after the rename must not leave an
    // executable whose content never reached the disk.
    if (Status flushed = flush_file_to_disk(new_file); !flushed) {
        remove_quietly(new_file);
        return new_file.string() + " : " + flushed.error().describe();
    }
    return std::nullopt;
}

std::optional<std::string> install_update(const std::filesystem::path& executable,
                                          const std::filesystem::path& new_file,
                                          const std::filesystem::path& old_file, const RenameFile& rename) {
    if (Status moved = rename(executable, old_file); !moved) {
        return old_file.string() + " : " + moved.error().describe();
    }
    if (Status placed = rename(new_file, executable); !placed) {
        std::string error = executable.string() + " : " + placed.error().describe();
        // The player keeps the version that ran: it goes back under its own name.
        if (Status back = rename(old_file, executable); !back) {
            error += " ; " + executable.string() + " : " + back.error().describe();
        }
        flush_folder_to_disk(executable.parent_path());
        return error;
    }
    flush_folder_to_disk(executable.parent_path());
    return std::nullopt;
}

std::optional<std::string> check_for_update(const HttpAgent& agent, const std::vector<std::string>& arguments,
                                            const UpdateSettings& settings) {
    const ExecutablePath executable = running_executable();
    if (!executable.path) return executable.error;
    const std::filesystem::path old_file = with_extension(*executable.path, "old");
    const std::filesystem::path new_file = with_extension(*executable.path, "new");
    remove_quietly(old_file);

    HttpRequest version_request;
    version_request.url = server_base() + "/version.txt";
    HttpResult version_reply = agent.send(version_request);
    if (auto* failure = std::get_if<HttpFailure>(&version_reply)) return failure->description;
    const HttpReply& reply = std::get<HttpReply>(version_reply);
    if (reply.status >= 400) return status_description(reply);
    if (!is_valid_utf8(reply.body)) return "stream did not contain valid UTF-8";
    const std::string remote(trim_white_space(reply.body));
    if (!version_is_newer(remote, settings.game_version)) return std::nullopt;

    (void)write_text(settings.out, styled(" ✦ Nouvelle version " + remote + " disponible (tu as " +
                                              settings.game_version + "), téléchargement...",
                                          TextStyle{Color::yellow, std::nullopt, true}) +
                                       "\n");
    if (auto error = download_verified(agent, remote, new_file, settings)) return error;

    std::string error;
    if (!make_executable(new_file, error)) return error;
    if (auto failed = install_update(*executable.path, new_file, old_file)) return failed;

    (void)write_text(settings.out,
                     styled(" ✦ Mise à jour installée, redémarrage...", TextStyle{Color::green, std::nullopt, true}) +
                         "\n");
    const std::optional<int> status = run_and_wait(*executable.path, arguments, error);
    if (!status) return error;
    std::fflush(nullptr);
    std::_Exit(*status);
}

}  // namespace ferrowyn
