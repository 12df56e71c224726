/*
 * Runs the account dialogue before play. It shows a menu, reads a trimmed pseudo line, then reads
 * the password in raw mode with one bullet echoed per character; registration asks for it twice.
 * Every password copy is wiped once it has been compared or sent, or when the dialogue is given
 * up. A refused request prints the server's text with control characters removed and shows the
 * menu again. An accepted one writes the session and returns. End of input or a cancelled secret
 * at any prompt ends the dialogue with none.
 */
#include "app/login.hpp"

#include <cstdio>

#include "app/console_input.hpp"
#include "base/console_text.hpp"
#include "base/unicode.hpp"
#include "base/wipe.hpp"
#include "reseau/api.hpp"
#include "storage/storage.hpp"
#include "terminal/format.hpp"

namespace ferrowyn {
namespace {

// Drops one UTF-8 character: continuation bytes (10xxxxxx) are popped until the leading byte goes
// too. For example, "é" stored as C3 A9 pops A9, then C3, and stops.
void remove_last_character(std::string& text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) return;  // the first byte of the character is gone too
    }
}

void print_failure(std::string_view text) {
    (void)write_text(stdout, styled("   ✗ " + std::string(text), Color::red) + "\n\n");
}

}  // namespace

std::optional<std::string> prompt_line(std::string_view prompt) {
    if (!write_text(stdout, prompt)) return std::nullopt;
    std::optional<std::string> line = read_stdin_line();
    if (!line) return std::nullopt;
    return std::string(trim_white_space(*line));
}

std::optional<std::string> prompt_secret(std::string_view prompt, Terminal& terminal) {
    if (!write_text(stdout, prompt)) return std::nullopt;
    // Raw mode hands over each key as it is pressed and keeps the terminal from echoing the
    // password itself.
    if (!terminal.enable_raw_mode()) return std::nullopt;

    std::string typed;
    typed.reserve(256);  // fewer reallocations leaving copies of the password behind
    bool accepted = false;
    const std::string bullet = styled("•", Color::dark_yellow);
    while (true) {
        auto event = terminal.next_event(std::nullopt);
        if (!event || !event.value()) break;  // read error
        const InputEvent& e = *event.value();
        // Only presses count, so a key reported both pressed and released is taken once.
        if (e.kind == EventKind::key_release) continue;
        if (!e.is_key_press()) break;  // resize, paste, focus, mouse: cancelled
        const Key key = e.key.code;
        if (key.code == KeyCode::enter) {
            accepted = true;
            break;
        }
        if (key.code == KeyCode::esc) break;
        if (key.code == KeyCode::character) {
            // In raw mode Control+C arrives as a key rather than as a signal, so it is caught here
            // as a cancel.
            if (e.key.control && key.ch == U'c') break;
            append_utf8(typed, key.ch);
            (void)terminal.write(bullet);
        } else if (key.code == KeyCode::backspace && !typed.empty()) {
            // "\b \b" moves the cursor back, writes a space over the bullet and moves back again,
            // erasing one bullet for each character removed.
            remove_last_character(typed);
            (void)terminal.write("\b \b");
        }
        (void)terminal.flush();
    }
    (void)terminal.disable_raw_mode();
    (void)terminal.write("\n");
    (void)terminal.flush();
    // Whichever way the loop ended, raw mode has been left and the line ended; only then is the
    // typed text wiped or handed back.
    if (!accepted) {
        wipe(typed);
        return std::nullopt;
    }
    return typed;
}

std::optional<LoginResult> login_screen(const HttpAgent& agent, const std::filesystem::path& data_folder,
                                        Terminal& terminal) {
    while (true) {
        (void)write_text(stdout, "   " + styled("[1] Se connecter", TextStyle{std::nullopt, std::nullopt, true}) +
                                     "   " +
                                     styled("[2] Créer un compte", TextStyle{std::nullopt, std::nullopt, true}) +
                                     "   " + styled("[q] Quitter", Color::dark_grey) + "\n");
        std::optional<std::string> choice = prompt_line("   > ");
        if (!choice) return std::nullopt;
        AccountMode mode;
        if (*choice == "1") {
            mode = AccountMode::connexion;
        } else if (*choice == "2") {
            mode = AccountMode::inscription;
        } else if (*choice == "q" || *choice == "Q") {
            return std::nullopt;
        } else {
            // Any other answer shows the menu again.
            continue;
        }

        std::optional<std::string> pseudo = prompt_line("   Pseudo       : ");
        if (!pseudo) return std::nullopt;
        std::optional<std::string> password = prompt_secret("   Mot de passe : ", terminal);
        if (!password) return std::nullopt;
        if (mode == AccountMode::inscription) {
            std::optional<std::string> confirmation = prompt_secret("   Confirmation : ", terminal);
            if (!confirmation) {
                wipe(*password);
                return std::nullopt;
            }
            // The comparison is made before the confirmation is wiped. On a mismatch both copies
            // are wiped and the menu starts over.
            const bool same = *confirmation == *password;
            wipe(*confirmation);
            if (!same) {
                wipe(*password);
                print_failure("Les mots de passe ne correspondent pas.");
                continue;
            }
        }

        Result<Compte> result = request_account(agent, mode, *pseudo, *password);
        // Wiped straight after the request, whether the request succeeded or failed.
        wipe(*password);
        if (!result) {
            // The text comes from the server or the network: it must not drive the terminal.
            print_failure(strip_control_characters(result.error().message));
            continue;
        }
        Compte compte = std::move(result).value();
        // The session is written before the welcome, so the next start finds it through
        // read_session and skips this dialogue.
        write_session(data_folder, *pseudo, compte.jeton);
        (void)write_text(
            stdout, styled("   ✔ Bienvenue, " + *pseudo + " !", TextStyle{Color::green, std::nullopt, true}) + "\n");
        return LoginResult{std::move(*pseudo), std::move(compte)};
    }
}

}  // namespace ferrowyn
