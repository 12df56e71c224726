// The update's pieces that meet POSIX: the minisign command itself, and child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "reseau/minisign.hpp"
#include "reseau/process.hpp"

namespace ferrowyn {
namespace {

// The minisign command signs; our verifier must accept exactly what it signs with our key.
class MinisignInterop : public ::testing::Test {
  protected:
    // Each test gets a fresh folder and two key pairs made with minisign (-W means no password),
    // plus a file of just over 100,000 bytes to sign.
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
    // -t sets the trusted comment. minisign writes the signature beside the file as game.minisig,
    // which is the file verifies reads.
    void sign(const std::string& key, const std::string& comment) {
        ASSERT_EQ(run("minisign -S -s " + path(key) + " -m " + path("game") + " -t '" + comment + "' >/dev/null"), 0);
    }
    // Parses the key and the signature, hashes the file through FileDigest, and checks the
    // signature against that digest. A parse failure also returns false, so a false result does
    // not show which step refused.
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
    // The base64 lines hold no dot, so the first "0.1.3" found is in the trusted comment line.
    // Swapping it there must make verification fail.
    const auto at = minisig.find("0.1.3");
    minisig.replace(at, 5, "0.1.9");
    write("game.minisig", minisig);
    EXPECT_FALSE(verifies("k.pub"));
}

TEST(RunAndWait, PassesArgumentsAndReturnsTheChildsStatus) {
    // With sh -c, the first argument after the script becomes $0, so "7" reaches exit and the
    // child's status is 7.
    const Result<int> seven = run_and_wait("/bin/sh", {"-c", "exit \"$0\"", "7"});
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven.value(), 7);
    // Ended by a signal: 128 + its number, as shells report it.
    const Result<int> killed = run_and_wait("/bin/sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(killed);
    // The shell sends itself SIGTERM, which is signal 15, giving 143.
    EXPECT_EQ(killed.value(), 128 + 15);
    const Result<int> absent = run_and_wait("/nonexistent/ferrowyn", {});
    ASSERT_FALSE(absent);
    // Code 2 is ENOENT on POSIX, the error for a path that does not exist.
    EXPECT_EQ(absent.error().code, 2);
}

}  // namespace
}  // namespace ferrowyn
