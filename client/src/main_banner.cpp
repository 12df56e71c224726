/*
 * Prints the title screen to standard output. It writes the twelve rows of block letters, each in
 * its own colour, then a one-line tagline that carries the build's version, then a blank line.
 */
#include <array>
#include <cstdio>
#include <string_view>

#include "main_app.hpp"
#include "terminal/format.hpp"
#include "version/version.hpp"

namespace ferrowyn {
namespace {

// The game's name in two rows of block letters: FERRO, then WYN.
constexpr std::array<std::string_view, 12> kTitle = {
    "   ███████╗███████╗██████╗ ██████╗  ██████╗ ",
    "   ██╔════╝██╔════╝██╔══██╗██╔══██╗██╔═══██╗",
    "   █████╗  █████╗  ██████╔╝██████╔╝██║   ██║",
    "   ██╔══╝  ██╔══╝  ██╔══██╗██╔══██╗██║   ██║",
    "   ██║     ███████╗██║  ██║██║  ██║╚██████╔╝",
    "   ╚═╝     ╚══════╝╚═╝  ╚═╝╚═╝  ╚═╝ ╚═════╝ ",
    "          ██╗    ██╗██╗   ██╗███╗   ██╗",
    "          ██║    ██║╚██╗ ██╔╝████╗  ██║",
    "          ██║ █╗ ██║ ╚████╔╝ ██╔██╗ ██║",
    "          ██║███╗██║  ╚██╔╝  ██║╚██╗██║",
    "          ╚███╔███╔╝   ██║   ██║ ╚████║",
    "           ╚══╝╚══╝    ╚═╝   ╚═╝  ╚═══╝",
};

}  // namespace

void print_banner() {
    for (std::size_t i = 0; i < kTitle.size(); ++i) {
        // Rows 0 to 5 spell the first word and are drawn in yellow; rows 6 to 11 spell the second
        // in dark yellow, so the two words stand apart.
        std::printf("%s\n", styled(kTitle[i], i < 6 ? Color::yellow : Color::dark_yellow).c_str());
    }
    // GAME_VERSION is spliced into the middle of the tagline, and the whole line is styled dark
    // grey.
    const std::string tagline = "   ⚔  MMO idle en terminal · v" + std::string(GAME_VERSION) +
                                " · tes ateliers bossent même quand tu dors";
    std::printf("%s\n\n", styled(tagline, Color::dark_grey).c_str());
}

}  // namespace ferrowyn
