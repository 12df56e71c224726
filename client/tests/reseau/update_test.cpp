#include "reseau/update.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <sstream>

#include "reseau/minisign.hpp"
#include "reseau/process.hpp"

namespace ferrowyn {
namespace {

TEST(ParseVersion, ReadsNumbersAndCountsTheRestAsZero) {
    using V = std::vector<std::uint32_t>;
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
        {"v0.2.0", true},   {"0.1", false},   {"", false},        {"1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.remote, "0.1.2"), c.newer) << c.remote;
}

TEST(UpdateFiles, NewAndOldFilesReplaceTheExtension) {
    EXPECT_EQ(with_extension("/jeu/ferrowyn-windows.exe", "new"), "/jeu/ferrowyn-windows.new");
    EXPECT_EQ(with_extension("/jeu/ferrowyn", "old"), "/jeu/ferrowyn.old");
}

TEST(UpdateProgress, BarAndPercent) {
    ::setenv("NO_COLOR", "1", 1);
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

// The minisign command signs; our verifier must accept exactly what it signs with our key.
class MinisignInterop : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/ferrowyn-minisign-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        ASSERT_EQ(run("minisign -G -W -p " + path("k.pub") + " -s " + path("k.key") + " >/dev/null"), 0);
        ASSERT_EQ(run("minisign -G -W -p " + path("other.pub") + " -s " + path("other.key") + " >/dev/null"), 0);
        write("game", std::string(100000, 'x') + "le jeu");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    static int run(const std::string& command) { return std::system(command.c_str()); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void sign(const std::string& key, const std::string& comment) {
        ASSERT_EQ(run("minisign -S -s " + path(key) + " -m " + path("game") + " -t '" + comment + "' >/dev/null"), 0);
    }
    bool verifies(const std::string& pub, std::string* comment = nullptr) const {
        auto key = parse_minisign_public_key(read(pub));
        auto signature = parse_minisig(read("game.minisig"));
        if (!key || !signature) return false;
        if (comment != nullptr) *comment = signature->trusted_comment;
        FileDigest digest;
        const std::string content = read("game");
        digest.update(content.data(), content.size());
        return verify_minisig(*key, *signature, digest.finish());
    }

    std::filesystem::path folder_;
};

TEST_F(MinisignInterop, AcceptsWhatMinisignSignsAndNothingElse) {
    sign("k.key", "ferrowyn 0.1.3 ferrowyn-linux-x86_64");
    std::string comment;
    EXPECT_TRUE(verifies("k.pub", &comment));
    EXPECT_EQ(comment, "ferrowyn 0.1.3 ferrowyn-linux-x86_64");
    EXPECT_FALSE(verifies("other.pub"));

    // A tampered file.
    write("game", read("game") + "!");
    EXPECT_FALSE(verifies("k.pub"));
}

TEST_F(MinisignInterop, TrustedCommentIsBoundToTheSignature) {
    sign("k.key", "ferrowyn 0.1.3 ferrowyn-linux-x86_64");
    std::string minisig = read("game.minisig");
    const auto at = minisig.find("0.1.3");
    minisig.replace(at, 5, "0.1.9");
    write("game.minisig", minisig);
    EXPECT_FALSE(verifies("k.pub"));
}

TEST(Minisign, MalformedInputIsRefused) {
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
        folder_ = std::filesystem::temp_directory_path() / ("ferrowyn-install-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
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
    EXPECT_EQ(install_update(exe_, new_, old_), std::nullopt);
    EXPECT_EQ(get(exe_), "version 2");
    EXPECT_EQ(get(old_), "version 1");
    EXPECT_FALSE(std::filesystem::exists(new_));
}

// The second rename fails (a full folder, a file system gone read-only): the program that ran
// is back under its own name, so the next start still finds it.
TEST_F(InstallFolder, FailedSecondRenamePutsTheExecutableBack) {
    int calls = 0;
    const RenameFile second_fails = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (++calls == 2) return Status(os_error(EROFS));
        return rename_file(from, to);
    };
    const std::optional<std::string> error = install_update(exe_, new_, old_, second_fails);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("Read-only file system (os error 30)"), std::string::npos) << *error;
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(get(exe_), "version 1");
    EXPECT_FALSE(std::filesystem::exists(old_));
    EXPECT_EQ(get(new_), "version 2");

    // The first rename failing changes nothing at all.
    calls = 0;
    const RenameFile first_fails = [&](const std::filesystem::path&, const std::filesystem::path&) {
        ++calls;
        return Status(os_error(EACCES));
    };
    EXPECT_TRUE(install_update(exe_, new_, old_, first_fails));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(get(exe_), "version 1");
}

TEST(RunAndWait, PassesArgumentsAndReturnsTheChildsStatus) {
    std::string error;
    EXPECT_EQ(run_and_wait("/bin/sh", {"-c", "exit \"$0\"", "7"}, error), std::optional<int>(7));
    // Ended by a signal: 128 + its number, as shells report it.
    EXPECT_EQ(run_and_wait("/bin/sh", {"-c", "kill -TERM $$"}, error), std::optional<int>(128 + 15));
    EXPECT_FALSE(run_and_wait("/nonexistent/ferrowyn", {}, error).has_value());
    EXPECT_NE(error.find("(os error 2)"), std::string::npos) << error;
}

}  // namespace
}  // namespace ferrowyn
