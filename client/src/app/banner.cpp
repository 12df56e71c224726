/*
 * Prints the start-up banner to standard output: twelve rows of block-letter title, then a dark
 * grey tagline carrying the game version, followed by an empty line. Write errors are ignored, so
 * output that cannot be written does not stop start-up.
 */
#include <array>
#include <cstdio>
#include <string_view>

#include "base/console_text.hpp"
#include "app/app.hpp"
#include "terminal/format.hpp"
#include "version/version.hpp"

namespace ferrowyn {
namespace {

// The game's name in two rows of block letters: FERRO, then WYN.
constexpr std::array<std::string_view, 12> kTitle = {
    "   ███████╗███████╗██████╗ ██████╗  ██████╗ ", "   ██╔════╝██╔════╝██╔══██╗██╔══██╗██╔═══██╗",
    "   █████╗  █████╗  ██████╔╝██████╔╝██║   ██║", "   ██╔══╝  ██╔══╝  ██╔══██╗██╔══██╗██║   ██║",
    "   ██║     ███████╗██║  ██║██║  ██║╚██████╔╝", "   ╚═╝     ╚══════╝╚═╝  ╚═╝╚═╝  ╚═╝ ╚═════╝ ",
    "          ██╗    ██╗██╗   ██╗███╗   ██╗",      "          ██║    ██║╚██╗ ██╔╝████╗  ██║",
    "          ██║ █╗ ██║ ╚████╔╝ ██╔██╗ ██║",      "          ██║███╗██║  ╚██╔╝  ██║╚██╗██║",
    "          ╚███╔███╔╝   ██║   ██║ ╚████║",      "           ╚══╝╚══╝    ╚═╝   ╚═╝  ╚═══╝",
};

}  // namespace

void print_banner() {
    // Rows 0 to 5 form the first word and are yellow; rows 6 to 11 form the second and are dark
    // yellow.
    for (std::size_t i = 0; i < kTitle.size(); ++i) {
        (void)write_text(stdout, styled(kTitle[i], i < 6 ? Color::yellow : Color::dark_yellow) + "\n");
    }
    // The two line ends written after it leave one empty line before whatever start-up prints
    // next.
    const std::string tagline =
        "   ⚔  MMO idle en terminal · v" + std::string(GAME_VERSION) + " · tes ateliers bossent même quand tu dors";
    (void)write_text(stdout, styled(tagline, Color::dark_grey) + "\n\n");
}

}  // namespace ferrowyn
