/*
 * Checks the pure decisions taken around a session: what a cloud fetch leads to, which saved copy
 * is loaded, how shut-down ends with which exit status, and the farewell lines. Each test is a
 * table of cases run through one function. Each case's inputs are streamed into the failure
 * message, so a failing row names itself.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "terminal/format.hpp"

namespace ferrowyn {
namespace {

// An empty notice in the table expects an empty string from decide_after_fetch. Any other notice
// is expected wrapped by styled in yellow, so the test follows whatever sequences styled produces.
// Only saved_game and unreachable keep the session, and only saved_game plays online.
TEST(StartUp, WhatTheCloudFetchLeadsTo) {
    struct Case {
        CloudFetch fetch;
        const char* notice;
        bool keep_session, online;
    };
    const Case cases[] = {
        {CloudFetch::saved_game, "", true, true},
        {CloudFetch::unauthorized, "   Session expirée, reconnecte-toi.", false, false},
        {CloudFetch::unreachable, "   Pas de réseau : tu joues hors-ligne, tout sera synchronisé au retour du wifi.",
         true, false},
    };
    for (const Case& c : cases) {
        const FetchDecision decision = decide_after_fetch(c.fetch);
        // Testing the first character for the terminator checks for an empty C string without
        // building a std::string.
        EXPECT_EQ(decision.notice, *c.notice == '\0' ? "" : styled(c.notice, Color::yellow));
        EXPECT_EQ(decision.keep_session, c.keep_session) << c.notice;
        EXPECT_EQ(decision.online, c.online) << c.notice;
    }
}

// A local copy wins ties, and empty text counts as time 0 on either side. With {"temps 100\n",
// "temps 200\n"} the cloud wins because 200 is greater than 100. With no local file, an online
// player gets the cloud copy even when it is empty. Offline, with no local file and empty cloud
// text, there is no copy at all.
TEST(StartUp, TheNewerCopyIsLoaded) {
    struct Case {
        std::optional<std::string> local;
        const char* cloud;
        bool online;
        GameCopy expected;
    };
    const Case cases[] = {
        {"temps 200\n", "temps 100\n", true, GameCopy::local},
        {"temps 100\n", "temps 200\n", true, GameCopy::cloud},
        {"temps 100\n", "temps 100\n", true, GameCopy::local},  // a tie keeps the local file
        {"temps 100\n", "", true, GameCopy::local},             // an empty cloud copy is time 0
        {"", "temps 5\n", true, GameCopy::cloud},               // so is an empty local file
        {"temps 100\n", "", false, GameCopy::local},            // offline: the cloud text is empty
        {std::nullopt, "temps 100\n", true, GameCopy::cloud},
        {std::nullopt, "", true, GameCopy::cloud},  // a new account's empty save
        {std::nullopt, "", false, GameCopy::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_game_copy(c.local, c.cloud, c.online), c.expected)
            << c.local.value_or("(none)") << " / " << c.cloud << " / " << c.online;
    }
}

// A failed local write outranks everything, even a failed sync print or a signal. A failed sync
// print only counts when no signal stopped the game. Only farewell maps to exit status 0; both
// failures map to 1.
TEST(ShutDown, HowItEnds) {
    struct Case {
        bool saved_locally, sync_printed, stopped_by_signal;
        ShutdownEnd expected;
        int status;
    };
    const Case cases[] = {
        {true, true, false, ShutdownEnd::farewell, 0},
        {true, true, true, ShutdownEnd::farewell, 0},
        {true, false, false, ShutdownEnd::sync_print_failed, 1},
        {true, false, true, ShutdownEnd::farewell, 0},  // the terminal may be gone after a signal
        {false, true, false, ShutdownEnd::local_write_failed, 1},
        {false, false, false, ShutdownEnd::local_write_failed, 1},  // the disk's error comes first
        {false, true, true, ShutdownEnd::local_write_failed, 1},
    };
    for (const Case& c : cases) {
        const ShutdownEnd end = decide_shutdown_end(c.saved_locally, c.sync_printed, c.stopped_by_signal);
        EXPECT_EQ(end, c.expected) << c.saved_locally << c.sync_printed << c.stopped_by_signal;
        EXPECT_EQ(exit_status(end), c.status);
    }
}

// Logging out adds one line before the same farewell that quitting prints.
TEST(ShutDown, FarewellLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(farewell_lines(ExitKind::quit, "Zoé"), (Lines{" À bientôt, Zoé !"}));
    EXPECT_EQ(farewell_lines(ExitKind::logout, "Zoé"),
              (Lines{" Déconnecté. À la prochaine relance, tu pourras changer de compte.", " À bientôt, Zoé !"}));
}

}  // namespace
}  // namespace ferrowyn
