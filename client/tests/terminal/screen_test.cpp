/*
 * Checks the lines render_screen builds for each tab of the game screen, with their exact colour
 * escape sequences, from an Empire made by new_empire. Helpers rebuild the expected escapes
 * (256-colour foreground, bold and the selected highlight), and visible() strips them so widths
 * can be checked. Each test changes a few Empire fields and compares chosen lines. Column widths
 * count characters, not bytes, so accented names and box-drawing characters line up.
 */
#include "terminal/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/empire.hpp"
#include "support/test_support.hpp"
#include "terminal/format.hpp"

namespace ferrowyn {
namespace {

// The expected lines are written with their escape sequences, so the colours must be on
// whatever the environment of the test run says (NO_COLOR is read on first use).
const bool colours_on = (test::unset_env("NO_COLOR"), true);

// Sets a 256-colour foreground and closes with 39, which resets only the foreground colour.
std::string fg(const char* code, const std::string& text) {
    return std::string("\x1b[38;5;") + code + "m" + text + "\x1b[39m";
}
// Sets the colour then bold, both closed by 0, which resets every attribute.
std::string bold_fg(const char* code, const std::string& text) {
    return std::string("\x1b[38;5;") + code + "m\x1b[1m" + text + "\x1b[0m";
}
std::string bold(const std::string& text) {
    return "\x1b[1m" + text + "\x1b[0m";
}
// Palette 11 background with palette 0 text, each reset separately afterwards.
std::string selected(const std::string& text) {
    return "\x1b[48;5;11m\x1b[38;5;0m" + text + "\x1b[49m\x1b[39m";
}
// Indexes into the 256-colour palette; 8 to 15 are the bright basic colours.
constexpr const char* GREY = "8";
constexpr const char* RED = "9";
constexpr const char* GREEN = "10";
constexpr const char* YELLOW = "11";
constexpr const char* MAGENTA = "13";
constexpr const char* CYAN = "14";
constexpr const char* WHITE = "15";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// The text as it shows, without its escape sequences.
std::string visible(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Every escape these helpers build is an SGR sequence ending in m, so jumping to the next
        // m skips it whole.
        if (line[i] == '\x1b') {
            i = line.find('m', i);
            continue;
        }
        out += line[i];
    }
    return out;
}

// 80 box-drawing characters, each three bytes in UTF-8, so the line is 240 bytes but 80 columns.
const std::string SEPARATOR = fg(GREY, repeat("─", 80));

class Screen : public testing::Test {
  protected:
    // Each test starts from a new empire built with 0.0 and a named player, so the header shows
    // Alice.
    Screen() : empire(new_empire(0.0)) { empire.player_name = "Alice"; }
    Empire empire;
};

TEST_F(Screen, NewGameWorkshops) {
    ASSERT_TRUE(colours_on);
    const auto lines = render_screen(empire);
    ASSERT_EQ(lines.size(), 20u);  // header 4, body 15, separator, empty log
    EXPECT_EQ(lines[0], " " + bold_fg(YELLOW, "⚔ FERROWYN") + "   joueur " + bold_fg(CYAN, "Alice") + "   " +
                            fg(RED, "● hors-ligne"));
    EXPECT_EQ(lines[1], " Bourse " + bold_fg(GREEN, "0 po") + "   Banque " + bold_fg(CYAN, "0 po") + "   Stock " +
                            fg(MAGENTA, "0 po"));
    EXPECT_EQ(lines[2], " " + selected(" 1 Ateliers ") + " 2 Marché  3 Banque  4 Boutique " + "  " +
                            fg(GREY, "[q] quitter  [x] déconnexion"));
    EXPECT_EQ(lines[3], SEPARATOR);
    // Names are padded to 14 characters, so Mineur (6) gets 8 spaces. The level is right-aligned
    // in 2.
    EXPECT_EQ(lines[4], " " + bold("Mineur" + spaces(8)) + " niv  1 " + fg(MAGENTA, repeat("░", 10)) +
                            "  Pioche en bois · Foreuse niv 0");
    // Stripped of its escapes, the row reads as the player sees it.
    EXPECT_EQ(visible(lines[4]), " Mineur         niv  1 ░░░░░░░░░░  Pioche en bois · Foreuse niv 0");
    EXPECT_EQ(lines[5], "   " + fg(GREEN, repeat("░", 40)) + "  3.0s  " + fg(WHITE, "au travail..."));
    EXPECT_EQ(lines[6], fg(GREY, "   prochain déblocage au niv 3 : Minerai de fer"));
    // Widths count characters: "Métallurgiste" is 13 of them (14 bytes) and gets one space.
    EXPECT_EQ(lines[13], " " + bold("Métallurgiste ") + " niv  1 " + fg(MAGENTA, repeat("░", 10)) +
                             "  Marteau en bois · Haut-fourneau niv 0");
    EXPECT_EQ(lines[14], "   " + fg(GREEN, repeat("░", 40)) + "  5.0s  " + fg(WHITE, "au travail..."));
    EXPECT_EQ(lines[15], fg(GREY, "   prochain déblocage au niv 2 : Lingot de fer"));
    EXPECT_EQ(lines[19], SEPARATOR);
}

TEST_F(Screen, HeaderShowsCloudAndStockValue) {
    empire.cloud_online = true;
    empire.stock[4] = 7;  // Diamant, 150 each
    empire.stock[0] = 3;  // Pierre, 1 each
    // The wallet of 12345 shows as 12.3k and the bank of 2500000 as 2.50M. The stock value, 7 ×
    // 150 + 3 × 1 = 1053, shows in full.
    empire.wallet = 12345;
    empire.bank = 2500000;
    const auto lines = render_screen(empire);
    EXPECT_EQ(lines[0], " " + bold_fg(YELLOW, "⚔ FERROWYN") + "   joueur " + bold_fg(CYAN, "Alice") + "   " +
                            fg(GREEN, "● cloud"));
    EXPECT_EQ(lines[1], " Bourse " + bold_fg(GREEN, "12.3k po") + "   Banque " + bold_fg(CYAN, "2.50M po") +
                            "   Stock " + fg(MAGENTA, "1053 po"));
}

TEST_F(Screen, WorkshopEdgeCases) {
    empire.workshops[0].level = 100;  // the width 2 is a minimum
    empire.workshops[1].level = 15;   // every Bûcheron recipe unlocked
    empire.workshops[3].status = "en attente : il faut 2 Pierre";
    empire.workshops[4].status = "+1 Planche";
    // Progress 0.5 fills 20 of the 40 bar cells.
    empire.workshops[0].progress = 0.5;
    const auto lines = render_screen(empire);
    // Level 100 needs three characters, so it widens its column by one rather than being cut.
    EXPECT_EQ(lines[4], " " + bold("Mineur" + spaces(8)) + " niv 100 " + fg(MAGENTA, repeat("░", 10)) +
                            "  Pioche en bois · Foreuse niv 0");
    EXPECT_EQ(lines[5], "   " + fg(GREEN, repeat("█", 20) + repeat("░", 20)) + "  0.6s  " +
                            fg(WHITE, "au travail..."));  // 3.0 / (1 + 0.04 × 99)
    // Mineur at level 100 and Bûcheron at 15 have no next unlock left, so their hint rows say all
    // are unlocked.
    EXPECT_EQ(lines[6], fg(GREY, "   toutes les recettes sont débloquées"));
    EXPECT_EQ(lines[9], fg(GREY, "   toutes les recettes sont débloquées"));
    // The waiting status is yellow, while the working and produced statuses are white.
    EXPECT_EQ(lines[14], "   " + fg(GREEN, repeat("░", 40)) + "  5.0s  " + fg(YELLOW, "en attente : il faut 2 Pierre"));
    EXPECT_EQ(lines[17], "   " + fg(GREEN, repeat("░", 40)) + "  6.0s  " + fg(WHITE, "+1 Planche"));
}

TEST_F(Screen, SixMessagesMakeTheTallestScreen) {
    // Six messages make six log rows under the separator: 4 header + 15 body + 1 separator + 6 =
    // 26, where the empty log took one row.
    for (int i = 1; i <= 6; ++i) push_message(empire, "message " + std::to_string(i));
    const auto lines = render_screen(empire);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[19], SEPARATOR);
    EXPECT_EQ(lines[20], " > message 1");
    EXPECT_EQ(lines[25], " > message 6");
}

TEST_F(Screen, MarketCells) {
    empire.tab = 1;
    empire.cursor = 0;
    empire.stock[4] = 7;
    // A cell is a space, the name padded to 15, the stock right-aligned in 8, "  x ", the price
    // right-aligned to three digits plus " po", and a space: 1 + 15 + 8 + 4 + 6 + 1 = 35.
    const std::string diamant = " Diamant" + spaces(8) + spaces(7) + "7" + "  x " + "150 po" + " ";
    EXPECT_EQ(char_count(diamant), 35u);
    EXPECT_EQ(market_cell(empire, 4), diamant);  // plain: in stock, not selected
    // Selected, the highlight covers the whole cell even with no stock.
    EXPECT_EQ(market_cell(empire, 0), selected(" Pierre" + spaces(9) + spaces(7) + "0  x   1 po "));
    // Not selected and empty: dark grey.
    EXPECT_EQ(market_cell(empire, 20), fg(GREY, " Couronne" + spaces(7) + spaces(7) + "0  x 1500 po "));
    empire.cursor = 4;
    EXPECT_EQ(market_cell(empire, 4), selected(diamant));
    // Index 20 is the last resource, so 21 and 99 give empty strings.
    EXPECT_EQ(market_cell(empire, 21), "");
    EXPECT_EQ(market_cell(empire, 99), "");
    // A stock wider than its 8 characters widens the cell instead of being cut.
    empire.stock[5] = 123456789;
    EXPECT_EQ(market_cell(empire, 5), " Bois" + spaces(11) + "123456789  x   2 po ");
}

TEST_F(Screen, MarketBody) {
    empire.tab = 1;
    // Cursor 11 selects Perle, the first cell of the right column.
    empire.cursor = 11;
    const auto lines = render_screen(empire);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[2], " " + std::string(" 1 Ateliers ") + selected(" 2 Marché ") + " 3 Banque  4 Boutique " + "  " +
                            fg(GREY, "[q] quitter  [x] déconnexion"));
    EXPECT_EQ(lines[4], fg(GREY, " ↑↓←→ choisir   [Entrée] vendre ce stock   [v] tout vendre"));
    // Each row pairs index r on the left with r + 11 on the right, three spaces apart. The 21
    // resources fill 11 rows: 0 to 10 on the left, 11 to 20 on the right.
    EXPECT_EQ(lines[5], " " + market_cell(empire, 0) + "   " + market_cell(empire, 11));
    EXPECT_EQ(lines[5], " " + fg(GREY, " Pierre" + spaces(9) + spaces(7) + "0  x   1 po ") + "   " +
                            selected(" Perle" + spaces(10) + spaces(7) + "0  x 200 po "));
    // 74 = 1 + 35 + 3 + 35 visible characters.
    EXPECT_EQ(char_count(visible(lines[5])), 74u);
    // Couronne's four-digit price widens its cell to 36, giving 75.
    EXPECT_EQ(char_count(visible(lines[14])), 75u);  // Thon beside Couronne, "1500 po"
    // The right cell of the last row is empty: the line ends with the three spaces.
    EXPECT_EQ(lines[15], " " + market_cell(empire, 10) + "   ");
    EXPECT_EQ(lines[16], SEPARATOR);
}

TEST_F(Screen, BankBody) {
    empire.tab = 2;
    empire.wallet = 50;
    empire.bank = 1000;
    // Interest of 0.3 % on the 1000 in the bank gives the +3 po. A timer of 2.5 of the 10 s period
    // is 7.5 of 30 bar cells, shown as 7 full ones.
    empire.interest_timer = 2.5;
    empire.vault_level = 1;
    const auto lines = render_screen(empire);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(render_tab_bar(empire), " 1 Ateliers  2 Marché " + selected(" 3 Banque ") + " 4 Boutique ");
    // Rows 4 to 12 are the body; row 13 is the separator.
    const std::vector<std::string> body(lines.begin() + 4, lines.begin() + 13);
    const std::vector<std::string> expected = {
        " Porte-monnaie   " + bold_fg(GREEN, "50 po"),
        " Banque          " + bold_fg(CYAN, "1000 po"),
        " Intérêts        0.3 % toutes les 10 s  (+3 po au prochain versement)",
        " Prochain        " + fg(CYAN, repeat("█", 7) + repeat("░", 23)),
        " Coffre-fort     niv 1  (améliorable à la boutique)",
        "",
        bold(" [d] tout déposer    [r] tout retirer"),
        "",
        fg(RED, " Attention : des voleurs rôdent ! Le porte-monnaie n'est pas à l'abri."),
    };
    EXPECT_EQ(body, expected);
}

TEST_F(Screen, ShopRows) {
    empire.tab = 3;
    // Cursor 0 selects the first row, which shows the highlight instead of its affordability
    // colour.
    empire.cursor = 0;
    auto lines = render_screen(empire);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[4], fg(GREY, " ↑↓ choisir   [Entrée] acheter (payé avec le porte-monnaie)"));
    // A shop row is a space, the workshop padded to 14, the item to 26, the effect to 18, the
    // price right-aligned in 10, and a space: 1 + 14 + 26 + 18 + 10 + 1 = 70.
    const std::string first = " Mineur" + spaces(8) + "Pioche en pierre" + spaces(10) + "+25% vitesse" + spaces(6) +
                              spaces(5) + "30 po" + " ";
    EXPECT_EQ(char_count(first), 70u);
    EXPECT_EQ(lines[5], selected(first));
    const std::string machine = " Mineur" + spaces(8) + "Foreuse niv 1" + spaces(13) + "+1 lot par cycle" + spaces(2) +
                                spaces(4) + "240 po" + " ";
    // A row the wallet can't pay for is grey.
    EXPECT_EQ(lines[6], fg(GREY, machine));
    EXPECT_EQ(lines[15], fg(GREY, " Banque" + spaces(8) + "Coffre-fort niv 1" + spaces(9) + "+0.1% d'intérêts" +
                                      spaces(2) + spaces(4) + "500 po "));

    // Affordable exactly at the price, with the wallet only.
    empire.wallet = 240;
    EXPECT_EQ(render_screen(empire)[6], fg(GREEN, machine));
    empire.wallet = 239;
    empire.bank = 1e6;
    EXPECT_EQ(render_screen(empire)[6], fg(GREY, machine));
}

}  // namespace
}  // namespace ferrowyn
