/*
 * Builds the play screen's lines from an Empire: a four-line header, the selected tab's body, a
 * separator, then one line per logged message. Every line is joined with concat and coloured with
 * styled. The header, workshop, market, bank and shop helpers each append to the same vector, and
 * render_screen picks the body by tab index. The empire's cursor marks the highlighted row in both
 * the market and the shop.
 */
#include "terminal/screen.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "game/actions.hpp"
#include "game/catalogue.hpp"
#include "game/production.hpp"
#include "terminal/format.hpp"

namespace ferrowyn {

namespace {

constexpr TextStyle SELECTED{Color::black, Color::yellow, false};
constexpr TextStyle BOLD{std::nullopt, std::nullopt, true};

constexpr TextStyle bold(Color color) {
    return TextStyle{color, std::nullopt, true};
}

constexpr std::size_t SHOP_ROWS = SHOP_ITEM_COUNT;
constexpr std::size_t MARKET_ROWS = 11;  // left column 0 to 10, right column 11 to 20

// Joins the pieces of a line with one allocation. (Chains of `+` on temporaries also trip a
// false -Wrestrict of g++ 12 at -O2.)
std::string concat(std::initializer_list<std::string_view> parts) {
    // Two passes over the parts: the first sums their sizes so that the single reserve covers
    // every append in the second.
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    std::string line;
    line.reserve(size);
    for (const auto part : parts) line.append(part);
    return line;
}

std::string separator() {
    std::string line;
    // Each "─" is three bytes in UTF-8, so the 80 copies need exactly 240 bytes.
    line.reserve(80 * 3);
    for (int i = 0; i < 80; ++i) line += "─";
    return styled(line, Color::dark_grey);
}

double stock_value(const Empire& empire) {
    double total = 0;
    for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
        // Every resource's count converted to double, times its base price, summed over all
        // RESOURCE_COUNT entries.
        total += static_cast<double>(empire.stock[i]) * RESOURCES[i].base_price;
    }
    return total;
}

void add_header(const Empire& empire, const std::string& rule, std::vector<std::string>& lines) {
    const std::string cloud =
        empire.cloud_online ? styled("● cloud", Color::green) : styled("● hors-ligne", Color::red);
    lines.push_back(concat({" ", styled("⚔ FERROWYN", bold(Color::yellow)), "   joueur ",
                            styled(empire.player_name, bold(Color::cyan)), "   ", cloud}));
    lines.push_back(concat({" Bourse ", styled(format_money(empire.wallet), bold(Color::green)), "   Banque ",
                            styled(format_money(empire.bank), bold(Color::cyan)), "   Stock ",
                            styled(format_money(stock_value(empire)), Color::magenta)}));
    lines.push_back(
        concat({" ", render_tab_bar(empire), "  ", styled("[q] quitter  [x] déconnexion", Color::dark_grey)}));
    lines.push_back(rule);
}

void add_workshops(const Empire& empire, std::vector<std::string>& lines) {
    // Bounded by both counts, so a workshops vector shorter than PROFESSION_COUNT shows fewer
    // professions and never reads past its end. Each workshop adds three lines.
    for (std::size_t p = 0; p < PROFESSION_COUNT && p < empire.workshops.size(); ++p) {
        const Workshop& w = empire.workshops[p];
        const Profession& profession = PROFESSIONS[p];
        lines.push_back(concat(
            {" ", styled(align_left(profession.name, 14), BOLD), " niv ", align_right(std::to_string(w.level), 2), " ",
             styled(progress_bar(w.xp / xp_threshold(w.level), 10), Color::magenta), "  ", tool_label(p, w.tool_tier),
             " · ", profession.machine_name, " niv ", std::to_string(w.machine_level)}));
        // Only a status that begins with "en attente" is shown in yellow; any other status is
        // white.
        const bool waiting = std::string_view(w.status).starts_with("en attente");
        lines.push_back(concat({"   ", styled(progress_bar(w.progress, 40), Color::green), " ",
                                fmt_fixed_right(cycle_duration(p, w), 4, 1), "s  ",
                                styled(w.status, waiting ? Color::yellow : Color::white)}));
        // A null recipe means nothing is left to unlock at this level, which gives the fixed line
        // instead.
        const Recipe* next = next_unlock(p, w.level);
        const std::string unlock = next ? concat({"   prochain déblocage au niv ", std::to_string(next->unlock_level),
                                                  " : ", RESOURCES[next->output].name})
                                        : std::string("   toutes les recettes sont débloquées");
        lines.push_back(styled(unlock, Color::dark_grey));
    }
}

void add_market(const Empire& empire, std::vector<std::string>& lines) {
    lines.push_back(styled(" ↑↓←→ choisir   [Entrée] vendre ce stock   [v] tout vendre", Color::dark_grey));
    for (std::size_t r = 0; r < MARKET_ROWS; ++r) {
        // Row r pairs index r with r + 11. An index at or past RESOURCE_COUNT comes back as an
        // empty right cell.
        lines.push_back(concat({" ", market_cell(empire, r), "   ", market_cell(empire, r + MARKET_ROWS)}));
    }
}

void add_bank(const Empire& empire, std::vector<std::string>& lines) {
    const double rate = interest_rate(empire.vault_level);
    lines.push_back(concat({" Porte-monnaie   ", styled(format_money(empire.wallet), bold(Color::green))}));
    lines.push_back(concat({" Banque          ", styled(format_money(empire.bank), bold(Color::cyan))}));
    // The expected payment is bank × rate. For example, a bank of 1000 at rate 0.02 shows "2.0 %"
    // and the formatted money for 20.
    lines.push_back(concat({" Intérêts        ", fmt_fixed(100 * rate, 1), " % toutes les ", fmt_f64(INTEREST_PERIOD),
                            " s  (+", format_money(empire.bank * rate), " au prochain versement)"}));
    lines.push_back(
        concat({" Prochain        ", styled(progress_bar(empire.interest_timer / INTEREST_PERIOD, 30), Color::cyan)}));
    lines.push_back(
        concat({" Coffre-fort     niv ", std::to_string(empire.vault_level), "  (améliorable à la boutique)"}));
    lines.emplace_back();
    lines.push_back(styled(" [d] tout déposer    [r] tout retirer", BOLD));
    lines.emplace_back();
    lines.push_back(styled(" Attention : des voleurs rôdent ! Le porte-monnaie n'est pas à l'abri.", Color::red));
}

void add_shop(const Empire& empire, std::vector<std::string>& lines) {
    lines.push_back(styled(" ↑↓ choisir   [Entrée] acheter (payé avec le porte-monnaie)", Color::dark_grey));
    for (std::size_t k = 0; k < SHOP_ROWS; ++k) {
        const ShopItem item = shop_item(empire, k);
        const double price = shop_price(empire, k);
        const std::string row = concat({" ", align_left(item.category, 14), align_left(item.name, 26),
                                        align_left(item.description, 18), align_right(format_money(price), 10), " "});
        // Only the wallet pays in the shop, so only the wallet makes a row affordable.
        if (k == empire.cursor) {
            // The cursor row takes SELECTED whatever the price, so its affordability colour is
            // hidden while it is selected.
            lines.push_back(styled(row, SELECTED));
        } else {
            lines.push_back(styled(row, empire.wallet >= price ? Color::green : Color::dark_grey));
        }
    }
}

}  // namespace

std::string render_tab_bar(const Empire& empire) {
    std::string bar;
    // Labels are numbered 1 to 4 while empire.tab counts from 0. A tab outside 0 to 3 leaves no
    // label highlighted.
    for (unsigned n = 1; n <= 4; ++n) {
        const std::string label = concat({" ", std::to_string(n), " ", TAB_NAMES[n - 1], " "});
        bar += n - 1 == empire.tab ? styled(label, SELECTED) : label;
    }
    return bar;
}

std::string market_cell(const Empire& empire, std::size_t index) {
    // Checked before RESOURCES and stock are indexed, because the right column asks for indices
    // past the table.
    if (index >= RESOURCE_COUNT) return {};
    const Resource& resource = RESOURCES[index];
    const std::uint64_t stock = empire.stock[index];
    const std::string cell = concat({" ", align_left(resource.name, 15), align_right(std::to_string(stock), 8), "  x ",
                                     align_right(format_money(resource.base_price), 6), " "});
    // Selection wins over the empty-stock grey. A cursor value equal to index highlights this cell
    // whichever tab set it.
    if (index == empire.cursor) return styled(cell, SELECTED);
    if (stock == 0) return styled(cell, Color::dark_grey);
    return cell;
}

std::vector<std::string> render_screen(const Empire& empire) {
    std::vector<std::string> lines;
    lines.reserve(26);
    // Built once and used twice, under the header and above the log.
    const std::string rule = separator();
    add_header(empire, rule, lines);
    switch (empire.tab) {
        case 0: add_workshops(empire, lines); break;
        case 1: add_market(empire, lines); break;
        case 2: add_bank(empire, lines); break;
        case 3: add_shop(empire, lines); break;
        // Any tab value outside 0 to 3 gives a screen of 4 header lines, the closing separator and
        // the messages.
        default: break;  // not a tab: header, separator and log only
    }
    lines.push_back(rule);
    // Every message in the log gets its own line, so the screen's height grows with the number of
    // messages.
    for (const auto& message : empire.messages) lines.push_back(concat({" > ", message}));
    return lines;
}

}  // namespace ferrowyn
