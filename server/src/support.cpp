/*
 * Runs the "support" command line: it opens the store named by the database URL and finds the
 * account for a pseudo. It then either prints the account's save history as a table or makes one
 * older save the current one again. Save texts are read line by line as blank-separated words.
 * summarize_save pulls money and levels out of them for the table, and with_save_time rewrites
 * their "temps" lines. add_support_command must register the subcommands before parsing, so that
 * run_support_command can ask which one was parsed. Every failure is written to err and returns
 * status 1.
 */
#include "support.hpp"

#include "pseudo.hpp"
#include "store.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <vector>

namespace ferrowyn::server {
namespace {

// Callers cut the text at '\n' first, so the separators here are the other blank characters. Runs
// of blanks make no empty words: "  atelier\t2  7" gives "atelier", "2", "7".
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r\v\f", at);
        if (start == std::string_view::npos) {
            break;
        }
        // On the last word find_first_of returns npos, and min clamps it to the line's end.
        const auto end = std::min(line.find_first_of(" \t\r\v\f", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// The whole word must be a number: "12x" stops ptr short and "" sets ec, so both give nullopt
// rather than a partial value.
std::optional<double> number_of(std::string_view word) {
    double value = 0;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    if (result.ec != std::errc() || result.ptr != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

std::uint32_t level_of(std::optional<double> value) {
    // NaN must be tested on its own because NaN < 1 is false, and the cast below would otherwise
    // receive it.
    if (!value || std::isnan(*value) || *value < 1) {
        return 1;
    }
    // Truncates into [1, 4294967295]: 3.9 gives 3, 1e12 gives 4294967295, and a missing value
    // gives 1.
    return *value >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(*value);
}

std::string utc_time(double seconds) {
    // The negated comparison also sends NaN, zero and negative times to "-", as well as anything
    // past the upper bound.
    if (!(seconds > 0) || seconds > 253402300799.0) {
        return "-";
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string money(double value) {
    char text[64];
    // Plain two decimals for ordinary amounts, exponent form from 1e15 up, so a row keeps its
    // width: 1234.5 prints "1234.50", 2e20 prints "2.000e+20".
    std::snprintf(text, sizeof text, std::fabs(value) < 1e15 ? "%.2f" : "%.3e", value);
    return text;
}

struct Found {
    std::int64_t account;
    std::unique_ptr<Store> store;
};

std::optional<Found> open_account(const std::string& db_url, const std::string& pseudo, std::ostream& err) {
    // Checks the path after the 7-character "sqlite:" prefix before opening, so a mistyped path is
    // reported as "no database" instead of being handed to open_store.
    if (db_url.starts_with("sqlite:") && !std::filesystem::exists(db_url.substr(7))) {
        err << "ferrowyn-server: no database at " << db_url.substr(7) << '\n';
        return std::nullopt;
    }
    auto store = open_store(db_url, 1);
    const auto key = pseudo_key(pseudo);
    // A pseudo that has no key is reported the same way as an unknown account.
    const auto account = key ? store->find_account(*key) : std::nullopt;
    if (!account) {
        err << "ferrowyn-server: no account " << pseudo << '\n';
        return std::nullopt;
    }
    return Found{account->id, std::move(store)};
}

int list_saves(Store& store, std::int64_t account, const std::string& pseudo, std::ostream& out) {
    const auto current = store.current_save(account);
    const auto history = store.save_history(account);
    out << "saves of " << pseudo << " (account " << account << "), oldest first; times in UTC\n";
    char line[256];
    std::snprintf(line, sizeof line, "%10s  %-19s  %-19s  %7s  %18s  %18s  %s\n", "id", "received", "maj", "bytes",
                  "wallet", "bank", "levels");
    out << line;
    // The newest copy of the current text is the one marked current.
    bool marked = false;
    std::optional<std::int64_t> current_id;
    // Scans from the newest entry, so when the same text was received several times only the
    // latest id is tagged.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->text == current) {
            current_id = it->id;
            break;
        }
    }
    for (const auto& saved : history) {
        const auto summary = summarize_save(saved.text);
        char levels[80];
        std::snprintf(levels, sizeof levels, "%u %u %u %u %u", summary.levels[0], summary.levels[1], summary.levels[2],
                      summary.levels[3], summary.levels[4]);
        // received_at is converted from integer seconds; maj is already a time in seconds and goes
        // to utc_time as it is.
        std::snprintf(line, sizeof line, "%10lld  %-19s  %-19s  %7zu  %18s  %18s  %s%s\n",
                      static_cast<long long>(saved.id), utc_time(static_cast<double>(saved.received_at)).c_str(),
                      utc_time(saved.maj).c_str(), saved.text.size(), money(summary.wallet).c_str(),
                      money(summary.bank).c_str(), levels, current_id == saved.id ? "  (current)" : "");
        out << line;
        // Records whether any row carried the tag, for the closing note below.
        marked = marked || current_id == saved.id;
    }
    if (history.empty()) {
        out << "(no save received yet)\n";
    } else if (!marked) {
        // The history is not empty, yet no entry's text equals the current save.
        out << "the current save (" << current.size() << " bytes) is no longer in the history\n";
    }
    return 0;
}

int restore_save(Store& store, std::int64_t account, const std::string& pseudo, std::int64_t id, std::int64_t now,
                 std::ostream& out, std::ostream& err) {
    // Linear search of the account's history; an id that belongs to another account is not found
    // and ends in the error below.
    for (const auto& saved : store.save_history(account)) {
        if (saved.id != id) {
            continue;
        }
        const auto time = static_cast<double>(now);
        // The chosen text is rewritten with one "temps" line at now and forced in as current. The
        // same moment is passed both as a double and as an integer.
        store.force_current_save(account, with_save_time(saved.text, time), time, now);
        out << "save " << id << " of " << pseudo << " (received " << utc_time(static_cast<double>(saved.received_at))
            << " UTC) is current again, stamped " << utc_time(time)
            << " UTC so that the game takes it over its local save at its next start\n";
        return 0;
    }
    err << "ferrowyn-server: " << pseudo << " has no save " << id << " (see: support saves " << pseudo << ")\n";
    return 1;
}

}  // namespace

SaveSummary summarize_save(std::string_view text) {
    SaveSummary summary;
    std::size_t at = 0;
    // Uses <= so a last line without '\n' is still read. When end reaches size, at becomes size +
    // 1 and the loop stops.
    while (at <= text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const auto words = words_of(text.substr(at, end - at));
        at = end + 1;
        if (words.empty()) {
            continue;
        }
        // Gives nullopt both for a missing word and for an unreadable one, which value_or then
        // turns into the default.
        const auto word = [&](std::size_t n) { return n < words.size() ? number_of(words[n]) : std::nullopt; };
        // Later lines overwrite earlier ones: "pieces 3\nbanque x\natelier 2 7\npieces 5" gives
        // wallet 5, bank 0 and levels {1, 1, 7, 1, 1}.
        if (words[0] == "pieces") {
            summary.wallet = word(1).value_or(0);
        } else if (words[0] == "banque") {
            summary.bank = word(1).value_or(0);
        } else if (words[0] == "atelier") {
            const auto index = word(1).value_or(0);
            // The index is a double, so 2.5 passes and the cast truncates it to 2. Negative, NaN
            // or 5 and above are ignored.
            if (index >= 0 && index < 5) {
                summary.levels[static_cast<std::size_t>(index)] = level_of(word(2));
            }
        }
    }
    return summary;
}

std::string with_save_time(std::string_view text, double time) {
    char number[64];
    // Shortest fixed notation: 12.5 becomes "temps 12.5".
    const auto written = std::to_chars(number, number + sizeof number, time, std::chars_format::fixed);
    std::string out = "temps " + std::string(number, written.ptr) + "\n";
    // Every other time line goes: the game reads the first one in one place and the last in
    // another, and both must see the new time.
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const auto line = text.substr(at, end - at);
        const auto words = words_of(line);
        if (words.empty() || words[0] != "temps") {
            // Every kept line gets back its '\n' only when one followed it in the input. Dropped
            // "temps" lines therefore leave no blank line: "a\ntemps 3\nb" becomes "temps
            // 12.5\na\nb".
            out += line;
            if (end < text.size()) {
                out += '\n';
            }
        }
        at = end + 1;
    }
    return out;
}

CLI::App* add_support_command(CLI::App& app, SupportCommand& command) {
    auto* support = app.add_subcommand("support", "Player support: list an account's saves, make one current again");
    // require_subcommand(1) demands exactly one of "saves" or "restore". fallthrough hands options
    // unknown to a subcommand up to its parent.
    support->require_subcommand(1);
    support->fallthrough();
    command.saves = support->add_subcommand("saves", "List the saves kept for PSEUDO (time, maj, size, money, levels)");
    // Both subcommands write the same command.pseudo field.
    command.saves->add_option("pseudo", command.pseudo, "The account's pseudo (any case)")->required();
    command.saves->fallthrough();
    command.restore = support->add_subcommand("restore", "Make save ID of PSEUDO its current save again");
    command.restore->add_option("pseudo", command.pseudo, "The account's pseudo (any case)")->required();
    command.restore->add_option("id", command.save_id, "The save's id, as listed by support saves")->required();
    command.restore->fallthrough();
    return support;
}

int run_support_command(const SupportCommand& command, const std::string& db_url, std::int64_t now, std::ostream& out,
                        std::ostream& err) {
    try {
        auto found = open_account(db_url, command.pseudo, err);
        if (!found) {
            return 1;
        }
        // Restore runs only when its subcommand was parsed; in every other case the saves are
        // listed.
        if (command.restore && command.restore->parsed()) {
            return restore_save(*found->store, found->account, command.pseudo, command.save_id, now, out, err);
        }
        return list_saves(*found->store, found->account, command.pseudo, out);
    } catch (const std::exception& error) {
        err << "ferrowyn-server: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace ferrowyn::server
