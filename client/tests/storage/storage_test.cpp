#include "storage/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempFolder : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = fs::temp_directory_path() /
                  ("ferrowyn-storage-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_, ignored);
    }
    void put(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string get(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

TEST(DataFolder, ChoiceByEnvironment) {
    EXPECT_EQ(data_folder_for("C:\\Users\\a\\AppData\\Roaming", "/home/a"),
              fs::path("C:\\Users\\a\\AppData\\Roaming") / "Ferrowyn");
    EXPECT_EQ(data_folder_for("", "/home/a"), fs::path("") / "Ferrowyn");  // set, even empty
    EXPECT_EQ(data_folder_for(nullptr, "/home/a"), fs::path("/home/a/.local/share/ferrowyn"));
    EXPECT_EQ(data_folder_for(nullptr, nullptr), fs::path("./.local/share/ferrowyn"));
}

TEST_F(TempFolder, DataFolderIsCreatedPrivateUnderHome) {
    const char* old_home = std::getenv("HOME");
    const char* old_appdata = std::getenv("APPDATA");
    std::string saved_home = old_home ? old_home : "";
    std::string saved_appdata = old_appdata ? old_appdata : "";
    ::setenv("HOME", folder_.c_str(), 1);
    ::unsetenv("APPDATA");
    fs::path made = data_folder();
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    if (old_appdata) ::setenv("APPDATA", saved_appdata.c_str(), 1);

    EXPECT_EQ(made, folder_ / ".local/share/ferrowyn");
    EXPECT_TRUE(fs::is_directory(made));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TempFolder, SessionWrittenOwnerOnlyAndReadBack) {
    write_session(folder_, "Élodie", "abc def");
    EXPECT_EQ(get(folder_ / "session.txt"), "Élodie abc def");
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "session.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto session = read_session(folder_);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pseudo, "Élodie");
    EXPECT_EQ(session->jeton, "abc def");

    // An older, readable file is replaced by an owner-only one.
    ::chmod((folder_ / "session.txt").c_str(), 0644);
    write_session(folder_, "alice", "t");
    ASSERT_EQ(::stat((folder_ / "session.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"session.txt"});

    delete_session(folder_);
    EXPECT_FALSE(fs::exists(folder_ / "session.txt"));
    delete_session(folder_);  // already gone: nothing happens
    EXPECT_FALSE(read_session(folder_));
}

TEST_F(TempFolder, SessionFileCases) {
    struct Case {
        std::string content;
        std::optional<std::pair<std::string, std::string>> expected;
    };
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
    const std::pair<std::string, std::string> cases[] = {
        {"Alice", "sauvegarde-alice.txt"},
        {"ALICE", "sauvegarde-alice.txt"},
        {"ÉLODIE", "sauvegarde-élodie.txt"},
        {"ΟΔΥΣΣΕΥΣ", "sauvegarde-οδυσσευς.txt"},  // final sigma
        {"İ", "sauvegarde-i̇.txt"},                // no Turkish tailoring
        {"naïve-ß_1.x", "sauvegarde-naïve-ß_1.x.txt"},
        {"a:b*c?", "sauvegarde-a:b*c?.txt"},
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
        EXPECT_EQ(path.filename().string(), name) << pseudo;
        EXPECT_EQ(path.parent_path(), folder) << pseudo;
    }
    EXPECT_NE(local_save_name("/"), local_save_name("%2F"));
    EXPECT_NE(local_save_name("%2f"), local_save_name("/"));
    EXPECT_EQ(lower_case_pseudo("ÀÉÎÕÜ Σ"), "àéîõü σ");
}

TEST_F(TempFolder, LocalSaveWriteAndRead) {
    const fs::path file = local_save_path(folder_, "Alice");
    EXPECT_FALSE(read_local_save(file));
    ASSERT_TRUE(write_local_save(file, "temps 1\npieces 123456789\n"));
    ASSERT_TRUE(write_local_save(file, "temps 2\n"));  // a shorter text replaces it whole
    EXPECT_EQ(read_local_save(file), "temps 2\n");
    EXPECT_EQ(names(), std::vector<std::string>{"sauvegarde-alice.txt"});
    ASSERT_TRUE(write_local_save(file, ""));
    EXPECT_EQ(read_local_save(file), "");

    put(file, "pieces \xc3\x28");
    EXPECT_FALSE(read_local_save(file));
    EXPECT_FALSE(read_local_save(folder_));  // a folder is not a save
}

TEST_F(TempFolder, FailedWriteReportsTheSystemError) {
    Status missing = write_local_save(folder_ / "absent" / "sauvegarde-a.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().describe(), "No such file or directory (os error 2)");

    fs::create_directory(folder_ / "sauvegarde-b.txt");
    Status onto_folder = write_local_save(folder_ / "sauvegarde-b.txt", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().code, EISDIR);
    EXPECT_EQ(names(), std::vector<std::string>{"sauvegarde-b.txt"});  // no temporary left
}

// A full disk in the middle of the write: the old save stays whole, no temporary is left.
TEST_F(TempFolder, FullDiskKeepsTheOldSave) {
    const fs::path file = folder_ / "sauvegarde-a.txt";
    ASSERT_TRUE(write_local_save(file, "temps 1\n"));

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Status status = write_local_save(file, std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, EFBIG);
    EXPECT_EQ(read_local_save(file), "temps 1\n");
    EXPECT_EQ(names(), std::vector<std::string>{"sauvegarde-a.txt"});
}

}  // namespace
}  // namespace ferrowyn
