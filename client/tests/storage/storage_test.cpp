/*
 * Tests storage helpers that need no particular platform: choosing the data folder from the
 * APPDATA and HOME values, parsing the session file, turning a pseudo into a save file name,
 * writing and reading local saves inside a TempFolder, and naming and recognising temporary files.
 * The save name is "sauvegarde-" plus the lower-cased pseudo plus ".txt", with bytes that could
 * leave the folder or drive the terminal percent-encoded.
 */
#include "storage/storage.hpp"
#include "storage/file_system.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_folder.hpp"

#include "pseudo_lower_case_cases.hpp"
#include "base/unicode.hpp"

namespace ferrowyn {
namespace {

TEST(DataFolder, ChoiceByEnvironment) {
    EXPECT_EQ(data_folder_for("C:\\Users\\a\\AppData\\Roaming", "/home/a"),
              fs::path("C:\\Users\\a\\AppData\\Roaming") / "Ferrowyn");
    EXPECT_EQ(data_folder_for("", "/home/a"), fs::path("") / "Ferrowyn");  // set, even empty
    EXPECT_EQ(data_folder_for(nullptr, "/home/a"), fs::path("/home/a/.local/share/ferrowyn"));
    // With HOME unset as well, the folder is relative to the current directory.
    EXPECT_EQ(data_folder_for(nullptr, nullptr), fs::path("./.local/share/ferrowyn"));
}

TEST_F(TempFolder, SessionFileCases) {
    struct Case {
        std::string content;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    // The content is trimmed of Unicode white space first, then split at the first U+0020: the
    // pseudo comes before it and the token is all that follows, leading spaces included, as in "
    // tok". A missing or empty part, or bytes that are not valid UTF-8, give no session.
    const Case cases[] = {
        {"alice tok", std::pair{"alice", "tok"}},
        {"alice  tok", std::pair{"alice", " tok"}},
        {"alice tok with spaces\n", std::pair{"alice", "tok with spaces"}},
        {"\u00a0 alice tok \t\r\n", std::pair{"alice", "tok"}},
        {" tok more", std::pair{"tok", "more"}},
        {" tok", std::nullopt},
        {"alice", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"alice\ttok", std::nullopt},  // only U+0020 separates the two
        {"alice \xff\xfe", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        put(folder_ / "session.txt", c.content);
        auto session = read_session(folder_);
        ASSERT_EQ(session.has_value(), c.expected.has_value());
        if (session) {
            EXPECT_EQ(session->pseudo, c.expected->first);
            EXPECT_EQ(session->jeton, c.expected->second);
        }
    }
}

TEST(LocalSavePath, LowerCaseAndSafeNames) {
    const fs::path folder = "/data/ferrowyn";
    // Lower-casing happens before escaping, so "%2F" becomes "%2f" and then "%252f". Escapes use
    // upper-case hex; '/', '\\', '%', C0, DEL, C1 and invalid bytes are encoded. "." and ".." stay
    // as they are, because the ".txt" suffix already keeps the name from being either.
    const std::pair<std::string, std::string> cases[] = {
        {"Alice", "sauvegarde-alice.txt"},
        {"ALICE", "sauvegarde-alice.txt"},
        {"ÉLODIE", "sauvegarde-élodie.txt"},
        {"ΟΔΥΣΣΕΥΣ", "sauvegarde-οδυσσευς.txt"},  // final sigma
        {"İ", "sauvegarde-i̇.txt"},                // no Turkish tailoring
        {"naïve-ß_1.x", "sauvegarde-naïve-ß_1.x.txt"},
#ifdef _WIN32
        {"a:b*c?", "sauvegarde-a%3Ab%2Ac%3F.txt"},  // reserved in Windows file names
#else
        {"a:b*c?", "sauvegarde-a:b*c?.txt"},
#endif
        {"..", "sauvegarde-...txt"},
        {".", "sauvegarde-..txt"},
        {"../../etc/passwd", "sauvegarde-..%2F..%2Fetc%2Fpasswd.txt"},
        {"a\\b", "sauvegarde-a%5Cb.txt"},
        {"%2F", "sauvegarde-%252f.txt"},
        {std::string("a\0b", 3), "sauvegarde-a%00b.txt"},
        {"a\nb\x7f", "sauvegarde-a%0Ab%7F.txt"},
        {"a\u0085b", "sauvegarde-a%C2%85b.txt"},
        {"A\xff", "sauvegarde-a%FF.txt"},
    };
    for (const auto& [pseudo, name] : cases) {
        fs::path path = local_save_path(folder, pseudo);
        EXPECT_EQ(local_save_name(pseudo), name) << pseudo;
        // The file name has to sit directly inside the folder, so no pseudo can add a path
        // component.
        EXPECT_EQ(path.filename(), path_from_utf8(name)) << pseudo;
        EXPECT_EQ(path.parent_path(), folder) << pseudo;
    }
    EXPECT_NE(local_save_name("/"), local_save_name("%2F"));
    // Escaping '%' itself keeps an already encoded pseudo from colliding with the raw character:
    // "%2f" gives "%252f" and "/" gives "%2F".
    EXPECT_NE(local_save_name("%2f"), local_save_name("/"));
    EXPECT_EQ(lower_case_pseudo("ÀÉÎÕÜ Σ"), "àéîõü σ");
}

TEST(LowerCasePseudo, IsTheServersPseudoKey) {
    for (const auto& c : testing_cases::PSEUDO_LOWER_CASES) {
        EXPECT_EQ(lower_case_pseudo(c.pseudo), c.lower) << c.pseudo;
    }
}

TEST_F(TempFolder, LocalSaveWriteAndRead) {
    const fs::path file = local_save_path(folder_, "Alice");
    // A missing file reads as an empty optional rather than as empty text.
    EXPECT_FALSE(read_local_save(file));
    ASSERT_TRUE(write_local_save(file, "temps 1\npieces 123456789\n"));
    ASSERT_TRUE(write_local_save(file, "temps 2\n"));  // a shorter text replaces it whole
    EXPECT_EQ(read_local_save(file), "temps 2\n");
    EXPECT_EQ(names(), std::vector<std::string>{"sauvegarde-alice.txt"});
    ASSERT_TRUE(write_local_save(file, ""));
    EXPECT_EQ(read_local_save(file), "");

    // C3 followed by 28 is a lead byte without its continuation byte, so the text is not valid
    // UTF-8 and reading fails.
    put(file, "pieces \xc3\x28");
    EXPECT_FALSE(read_local_save(file));
    EXPECT_FALSE(read_local_save(folder_));  // a folder is not a save
}

TEST(TemporaryFileName, OnlyOurOwnPatternNamesAProcess) {
    // Names follow ".ferrowyn-<pid>-<n>.tmp". temporary_file_process only returns the pid for that
    // exact shape: both parts plain digits with no sign, a nonzero pid that fits in 64 bits, and
    // nothing before or after.
    EXPECT_EQ(temporary_file_name(1234, 0), ".ferrowyn-1234-0.tmp");
    struct Case {
        const char* name;
        std::optional<std::uint64_t> pid;
    };
    const Case cases[] = {
        {".ferrowyn-1234-0.tmp", 1234},
        {".ferrowyn-7-15.tmp", 7},
        {".ferrowyn-0-1.tmp", std::nullopt},
        {".ferrowyn-12-.tmp", std::nullopt},
        {".ferrowyn--1.tmp", std::nullopt},
        {".ferrowyn-12-1.tmp~", std::nullopt},
        {".ferrowyn-1x-1.tmp", std::nullopt},
        {".ferrowyn-+12-1.tmp", std::nullopt},
        {".ferrowyn-12-1-2.tmp", std::nullopt},
        {"ferrowyn-12-1.tmp", std::nullopt},
        {".ferrowyn-99999999999999999999-1.tmp", std::nullopt},
        {"sauvegarde-alice.txt", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(temporary_file_process(c.name), c.pid) << c.name;
}

}  // namespace
}  // namespace ferrowyn
