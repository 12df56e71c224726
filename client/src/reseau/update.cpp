/*
 * Runs the self-update: install_newer_version compares the server's version.txt with the built-in
 * version and, when the server's is newer, calls download_verified then install_update.
 * download_verified fetches the .minisig before streaming the executable into a '.new' file,
 * hashing and counting bytes as they arrive, and keeps the file only when size, signature and
 * trusted comment check out. install_update swaps the files through '.old' with renames undone on
 * failure.
 */
#include "reseau/update.hpp"

#include <system_error>

#include "base/result.hpp"
#include "base/unicode.hpp"
#include "ferrowyn/build_config.hpp"
#include "reseau/api.hpp"
#include "reseau/minisign.hpp"
#include "reseau/process.hpp"
#include "storage/file_system.hpp"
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
        // Checked before each step so value*10+digit fits: for uint32, "4294967296" reaches
        // 429496729, then digit 6 gives (4294967295-6)/10 = 429496728, which it exceeds, so the
        // fallback is returned.
        if (value > (static_cast<Unsigned>(-1) - digit) / 10) return fallback;
        value = static_cast<Unsigned>(value * 10 + digit);
    }
    return value;
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// A refusal of ours, not the system's: the text alone.
IoError refusal(std::string text) {
    // Code 0 marks the error as not from the system, so only the text describes it.
    return IoError{0, std::move(text), ErrorKind::other};
}

}  // namespace

std::string_view download_name() {
    return build::kDownloadName;
}

std::vector<std::uint32_t> parse_version(std::string_view text) {
    text = trim_white_space(text);
    std::vector<std::uint32_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        // A part that is not a plain number becomes 0, so "1.x" reads as [1, 0] and an empty text
        // as [0].
        parts.push_back(parse_unsigned<std::uint32_t>(text.substr(0, dot), 0));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// For example "1.10" is newer than "1.9", and "1.2.0" is newer than "1.2" because the longer list
// wins.
bool version_is_newer(std::string_view remote, std::string_view local) {
    // Lexicographic order of the number lists: the first difference decides, and a list that
    // extends the other is the greater.
    return parse_version(local) < parse_version(remote);
}

UpdateSettings default_update_settings() {
    return UpdateSettings{std::string(GAME_VERSION), std::string(download_name()), build::kUpdatePublicKey,
                          MAX_DOWNLOAD_SIZE};
}

std::filesystem::path with_extension(const std::filesystem::path& executable, std::string_view extension) {
    std::filesystem::path out = executable;
    // The last extension is swapped or one is added: "game.exe" and "game" both give "game.old".
    out.replace_extension(std::string(extension));
    return out;
}

Status download_verified(const HttpAgent& agent, const std::string& remote_version,
                         const std::filesystem::path& new_file, const UpdateSettings& settings,
                         const DownloadProgress& progress) {
    const std::string url = server_base() + "/telechargements/" + settings.download_name;

    // Authenticity: a signature by the maker's key whose trusted comment names this version
    // and this file, so an older signed build cannot be replayed under a newer number. The
    // signature comes first: a server that publishes none costs no download.
    const std::optional<MinisignPublicKey> key = parse_minisign_public_key(settings.public_key);
    if (!key) return refusal("mise à jour refusée : aucune clé de vérification dans ce programme");
    HttpRequest signature_request;
    signature_request.url = url + ".minisig";
    const Result<HttpReply> signature_reply = agent.send(signature_request);
    if (!signature_reply) return refusal("mise à jour refusée : " + signature_reply.error().message);
    const HttpReply& reply = signature_reply.value();
    // A status of 400 or more is refused before the body is parsed.
    if (reply.status >= 400) return refusal("mise à jour refusée : " + status_description(reply));
    const std::optional<MinisignSignature> signature = parse_minisig(reply.body);
    if (!signature) return refusal("mise à jour refusée : signature illisible");

    std::uint64_t expected = 0;
    std::uint64_t downloaded = 0;
    std::optional<IoError> error;
    std::optional<StreamedFile> output;
    FileDigest digest;
    // Returning false from a handler stops the stream; the reason kept in `error` is then
    // preferred to the stream's own failure.
    const auto report = [&]() {
        if (!progress) return true;
        if (Status told = progress(downloaded, expected); !told) {
            error = told.error();
            return false;
        }
        return true;
    };
    const auto open_output = [&]() {
        Result<StreamedFile> created = StreamedFile::create(new_file);
        if (!created) {
            error = with_context(new_file.string(), created.error());
            return false;
        }
        output.emplace(std::move(created).value());
        return report();
    };

    StreamHandlers handlers;
    handlers.header_name = "Content-Length";
    handlers.on_head = [&](const StreamHead& head) {
        // A missing or malformed Content-Length parses as 0, meaning unknown, and only the byte
        // count in on_data enforces the cap.
        expected = parse_unsigned<std::uint64_t>(head.header_value, 0);
        if (expected > settings.max_download) {
            error = refusal("mise à jour trop volumineuse (" + std::to_string(expected) + " octets)");
            return false;
        }
        return open_output();
    };
    // Bytes are written before they are hashed and counted, and the cap is checked after each
    // piece, so at most one piece past the limit reaches the disk before the file is removed.
    handlers.on_data = [&](const char* data, std::size_t size) {
        if (Status written = output->write(data, size); !written) {
            error = with_context(new_file.string(), written.error());
            return false;
        }
        digest.update(data, size);
        downloaded += size;
        if (downloaded > settings.max_download) {
            error =
                refusal("mise à jour trop volumineuse (plus de " + std::to_string(settings.max_download) + " octets)");
            return false;
        }
        return report();
    };

    Status streamed = agent.stream(url, DOWNLOAD_TIMEOUT, handlers);
    const bool opened = output.has_value();
    if (opened) {
        // A close failure is recorded only when nothing else failed, so the first cause is the one
        // reported.
        Status closed = output->close();
        if (!closed && !error && streamed) error = with_context(new_file.string(), closed.error());
    }
    if (error || !streamed) {
        // A partial download is never left where it could be taken for a whole one, except
        // after a plain network failure, which the next attempt overwrites.
        if (error && opened) remove_quietly(new_file);
        return error ? *error : streamed.error();
    }
    if (!opened) {
        // An empty body: still make the (empty) file, as a download of zero bytes.
        if (!open_output()) return *error;
        (void)output->close();
    }
    // A count differing from a non-zero announced size is refused, e.g. 900 of 1000 bytes; with no
    // announcement any length goes on to the signature check.
    if (expected != 0 && expected != downloaded) {
        remove_quietly(new_file);
        return refusal("téléchargement incomplet (" + std::to_string(downloaded) + "/" + std::to_string(expected) +
                       " octets)");
    }

    auto refuse = [&](const std::string& why) {
        remove_quietly(new_file);
        return refusal("mise à jour refusée : " + why);
    };
    // The digest covers exactly the bytes handed to write, in order, so a changed or truncated
    // body fails here.
    if (!verify_minisig(*key, *signature, digest.finish())) return refuse("signature invalide");
    // For remote version 1.4.0 the comment must read exactly "ferrowyn 1.4.0 " followed by the
    // download name.
    const std::string expected_comment = "ferrowyn " + remote_version + " " + settings.download_name;
    if (signature->trusted_comment != expected_comment) {
        return refuse("la signature ne correspond pas à cette version");
    }
    // On disk before it is renamed into place: a crash after the rename must not leave an
    // executable whose content never reached the disk.
    if (Status flushed = flush_file_to_disk(new_file); !flushed) {
        remove_quietly(new_file);
        return with_context(new_file.string(), flushed.error());
    }
    return {};
}

Status install_update(const std::filesystem::path& executable, const std::filesystem::path& new_file,
                      const std::filesystem::path& old_file, const RenameFile& rename) {
    // If moving the executable aside fails nothing has changed yet, so there is no rollback or
    // flush.
    if (Status moved = rename(executable, old_file); !moved) return with_context(old_file.string(), moved.error());
    if (Status placed = rename(new_file, executable); !placed) {
        IoError error = with_context(executable.string(), placed.error());
        // The player keeps the version that ran: it goes back under its own name.
        if (Status back = rename(old_file, executable); !back) {
            // When the rollback also fails, both messages are joined, keeping the kind of the
            // first error.
            error = IoError{0, error.describe() + " ; " + with_context(executable.string(), back.error()).describe(),
                            error.kind};
        }
        // The folder is flushed on both paths so whichever renames happened survive a crash.
        flush_folder_to_disk(executable.parent_path());
        return error;
    }
    flush_folder_to_disk(executable.parent_path());
    return {};
}

Result<std::optional<std::filesystem::path>> install_newer_version(const HttpAgent& agent,
                                                                   const UpdateSettings& settings,
                                                                   const UpdateReport& report) {
    const Result<std::filesystem::path> executable = running_executable();
    if (!executable) return executable.error();
    const std::filesystem::path old_file = with_extension(executable.value(), "old");
    const std::filesystem::path new_file = with_extension(executable.value(), "new");
    // A '.old' left by an earlier update is removed first, any failure ignored.
    remove_quietly(old_file);

    HttpRequest version_request;
    version_request.url = server_base() + "/version.txt";
    const Result<HttpReply> version_reply = agent.send(version_request);
    if (!version_reply) return version_reply.error();
    const HttpReply& reply = version_reply.value();
    if (reply.status >= 400) return no_answer(status_description(reply));
    if (!is_valid_utf8(reply.body)) return refusal("stream did not contain valid UTF-8");
    const std::string remote(trim_white_space(reply.body));
    // An equal or older remote version returns an empty optional: success, nothing to start.
    if (!version_is_newer(remote, settings.game_version)) return std::optional<std::filesystem::path>();

    if (report.new_version) report.new_version(remote);
    if (Status downloaded = download_verified(agent, remote, new_file, settings, report.progress); !downloaded) {
        return downloaded.error();
    }
    if (Status allowed = make_executable(new_file); !allowed) return allowed.error();
    if (Status installed = install_update(executable.value(), new_file, old_file); !installed) {
        return installed.error();
    }
    // The returned path is the executable's own, now holding the new version.
    return std::optional<std::filesystem::path>(executable.value());
}

}  // namespace ferrowyn
