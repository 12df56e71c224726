// What the player reads around play: the update's progress line and the shut-down's cloud line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/final_sync.hpp"
#include "app/update.hpp"
#include "support/test_support.hpp"

namespace ferrowyn {
namespace {

// Colours on, whatever the environment of the test run says (NO_COLOR is read on first use).
const bool colours_on = (test::unset_env("NO_COLOR"), true);

TEST(UpdateProgress, BarAndPercent) {
    auto cells = [](const std::string& line, std::string_view cell) {
        std::size_t n = 0;
        for (std::size_t at = line.find(cell); at != std::string::npos; at = line.find(cell, at + 1)) ++n;
        return n;
    };
    const std::string half = progress_line(1000000, 2000000);
    EXPECT_TRUE(half.starts_with("\r   "));
    EXPECT_TRUE(half.ends_with(" 50%")) << half;
    EXPECT_EQ(cells(half, "█"), 20u);
    EXPECT_EQ(cells(half, "░"), 20u);
    const std::string full = progress_line(2000000, 2000000);
    EXPECT_TRUE(full.ends_with(" 100%")) << full;
    EXPECT_EQ(cells(full, "█"), 40u);
    // A body longer than announced never draws more than the whole bar.
    EXPECT_EQ(cells(progress_line(5000, 1000), "█"), 40u);
    EXPECT_TRUE(progress_line(1, 200).ends_with("   0%"));  // 0.5 rounds to even
    EXPECT_TRUE(progress_line(3, 200).ends_with("   2%"));  // 1.5 rounds to even
}

TEST(FinalSync, OutcomeNamesOnlyTheCopiesThatWereMade) {
    ASSERT_TRUE(colours_on);
    struct Case {
        bool uploaded, saved_locally;
        const char* text;
    };
    const Case cases[] = {
        {true, true, "\x1b[38;5;10m✔ sauvegardé sur ton compte\x1b[39m"},
        {true, false, "\x1b[38;5;11m✔ sauvegardé sur ton compte, mais pas sur ce PC\x1b[39m"},
        {false, true, "\x1b[38;5;11mhors-ligne : sauvegardé sur ce PC, envoi au prochain lancement\x1b[39m"},
        {false, false, "\x1b[38;5;9m✗ partie non sauvegardée : ni sur ce PC, ni sur ton compte\x1b[39m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(final_sync_outcome(c.uploaded, c.saved_locally), c.text) << c.uploaded << c.saved_locally;
    }
}

// The line is written and flushed before the upload starts, so the player sees what the wait is.
TEST(FinalSync, PrintsTheOutcomeOnTheSameLineAsTheWait) {
    ASSERT_TRUE(colours_on);
    const std::filesystem::path file = test::fresh_folder("ferrowyn-final-sync") / "out.txt";
    const auto read_back = [&] {
        std::FILE* in = std::fopen(file.string().c_str(), "rb");
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), in));
        std::fclose(in);
        return text;
    };
    for (const bool accepted : {true, false}) {
        std::FILE* out = std::fopen(file.string().c_str(), "wb");
        std::string seen_during_upload;
        const Status printed = final_sync(out, true, [&]() -> Status {
            seen_during_upload = read_back();
            if (accepted) return {};
            return IoError{0, "https://serveur/api/sauvegarde: status code 503", ErrorKind::other};
        });
        std::fclose(out);
        EXPECT_TRUE(printed.ok());
        EXPECT_EQ(seen_during_upload, " Synchronisation avec le cloud... ");
        EXPECT_EQ(read_back(), " Synchronisation avec le cloud... " + final_sync_outcome(accepted, true) + "\n");
    }
    std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace ferrowyn
