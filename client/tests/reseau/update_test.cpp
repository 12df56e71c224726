/*
 * Covers the update steps that behave the same on every platform. These are reading and comparing
 * version strings, naming the .new and .old files, checking a fixed minisign signature, and the
 * renames done by install_update. InstallFolder gives each test a real folder. install_update
 * takes the rename function as a parameter, so a test can make a chosen rename fail and then check
 * what is left on disk.
 */
#include "reseau/update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "reseau/minisign.hpp"
#include "reseau/process.hpp"
#include "support/test_support.hpp"

namespace ferrowyn {
namespace {

TEST(ParseVersion, ReadsNumbersAndCountsTheRestAsZero) {
    using V = std::vector<std::uint32_t>;
    // As the cases show, a leading space, + or v before the first number is skipped, and leading
    // zeros drop. A part that is empty or not a number reads as 0. A value past the uint32 range,
    // such as 4294967296, also reads as 0, while 4294967295 is kept.
    EXPECT_EQ(parse_version("0.1.2\n"), (V{0, 1, 2}));
    EXPECT_EQ(parse_version(" +1.02.x"), (V{1, 2, 0}));
    EXPECT_EQ(parse_version("v0.2.0"), (V{0, 2, 0}));
    EXPECT_EQ(parse_version(""), (V{0}));
    EXPECT_EQ(parse_version("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(parse_version("4294967295.4294967296.+.-"), (V{4294967295u, 0, 0, 0}));
}

TEST(ParseVersion, ComparesAsNumberLists) {
    struct Case {
        const char* remote;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.2\n", false}, {"0.1.10", true}, {"0.1.2.0", true}, {"0.1.02", false},
        {"v0.2.0", true},   {"0.1", false},   {"", false},       {"1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.remote, "0.1.2"), c.newer) << c.remote;
}

TEST(UpdateFiles, NewAndOldFilesReplaceTheExtension) {
    // The extension is replaced, or appended when the name has none.
    EXPECT_EQ(with_extension("/jeu/ferrowyn-windows.exe", "new"), "/jeu/ferrowyn-windows.new");
    EXPECT_EQ(with_extension("/jeu/ferrowyn", "old"), "/jeu/ferrowyn.old");
}

// A signature made once by the minisign command, checked on every platform.
TEST(Minisign, VerifiesAKnownSignatureAndRefusesAnyChange) {
    const std::string public_key =
        "untrusted comment: minisign public key 1C72880E1DAB0EA6\n"
        "RWSmDqsdDohyHJgeKa000ozOZMAO+KHTw/3lAFCK/Rs+oY3P3Yqt8AoR\n";
    const std::string signature_text =
        "untrusted comment: signature from minisign secret key\n"
        "RUSmDqsdDohyHLJWNoRbaVfgOpVouwWZ+tN3rbyYQaqmMya48DWo8UxnSM07iZyy0+N3hV3jgr3iG7iHChQx1FWQF4iKzuM4kQU=\n"
        "trusted comment: ferrowyn 0.1.3 ferrowyn-windows.exe\n"
        "yBc35kULlAupIO/CMdIdX5+6cYhmUUBJnxa0mAMMqdfLeykEaEbEhvQ7auSGulo2K1OQcseNMaZyxumBe/dhDQ==\n";
    const auto digest_of = [](std::string_view content) {
        FileDigest digest;
        digest.update(content.data(), content.size());
        return digest.finish();
    };
    const auto key = parse_minisign_public_key(public_key);
    auto signature = parse_minisig(signature_text);
    ASSERT_TRUE(key && signature);
    EXPECT_EQ(signature->trusted_comment, "ferrowyn 0.1.3 ferrowyn-windows.exe");
    EXPECT_TRUE(verify_minisig(*key, *signature, digest_of("le jeu")));
    EXPECT_FALSE(verify_minisig(*key, *signature, digest_of("le jeu!")));
    // The trusted comment is covered by the signature, so changing it in memory makes verification
    // fail even with the right file.
    signature->trusted_comment = "ferrowyn 0.1.9 ferrowyn-windows.exe";
    EXPECT_FALSE(verify_minisig(*key, *signature, digest_of("le jeu")));
}

TEST(Minisign, MalformedInputIsRefused) {
    // Empty text, a signature line that is not base64, and a key line that cannot hold a key are
    // all refused rather than read as something.
    EXPECT_FALSE(parse_minisig(""));
    EXPECT_FALSE(parse_minisig("untrusted comment: x\nnot base64!\ntrusted comment: y\nAAAA\n"));
    EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nAAAA\n"));
}

}  // namespace
}  // namespace ferrowyn

namespace ferrowyn {
namespace {

class InstallFolder : public testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own folder, with the running program at version 1 and the downloaded
        // file at version 2.
        folder_ = test::fresh_folder("ferrowyn-install");
        exe_ = folder_ / "ferrowyn";
        new_ = folder_ / "ferrowyn.new";
        old_ = folder_ / "ferrowyn.old";
        put(exe_, "version 1");
        put(new_, "version 2");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    static void put(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
    static std::string get(const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path folder_;
    std::filesystem::path exe_, new_, old_;
};

TEST_F(InstallFolder, NewFileTakesThePlaceAndTheOldOneIsKept) {
    // The old program moves to .old, the new file takes its name, and nothing remains under .new.
    EXPECT_TRUE(install_update(exe_, new_, old_).ok());
    EXPECT_EQ(get(exe_), "version 2");
    EXPECT_EQ(get(old_), "version 1");
    EXPECT_FALSE(std::filesystem::exists(new_));
}

// The second rename fails (a full folder, a file system gone read-only): the program that ran
// is back under its own name, so the next start still finds it.
TEST_F(InstallFolder, FailedSecondRenamePutsTheExecutableBack) {
    int calls = 0;
    const RenameFile second_fails = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (++calls == 2) return Status(IoError{30, "Read-only file system", ErrorKind::read_only_file_system});
        return rename_file(from, to);
    };
    const Status installed = install_update(exe_, new_, old_, second_fails);
    ASSERT_FALSE(installed);
    const std::string error = installed.error().describe();
    EXPECT_NE(error.find("Read-only file system (os error 30)"), std::string::npos) << error;
    // There are three calls. First the program moves to .old, then the move of .new fails, then
    // .old moves back to the program's name. The .new file is left where it was.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(get(exe_), "version 1");
    EXPECT_FALSE(std::filesystem::exists(old_));
    EXPECT_EQ(get(new_), "version 2");

    // The first rename failing changes nothing at all.
    calls = 0;
    const RenameFile first_fails = [&](const std::filesystem::path&, const std::filesystem::path&) {
        ++calls;
        return Status(IoError{13, "Permission denied", ErrorKind::permission_denied});
    };
    EXPECT_FALSE(install_update(exe_, new_, old_, first_fails).ok());
    // There is only one call: once the first rename fails, install_update stops and leaves every
    // file as it was.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(get(exe_), "version 1");
}

}  // namespace
}  // namespace ferrowyn
