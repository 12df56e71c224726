#include "storage/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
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

// The diagnostic that ends the program names the kind of failure as well as the system's code
// and message.
TEST(IoErrorDiagnostic, KindCodeAndMessage) {
    struct Case {
        int code;
        const char* diagnostic;
    };
    const Case cases[] = {
        {ENOSPC, "StorageFull: No space left on device (os error 28)"},
        {EROFS, "ReadOnlyFileSystem: Read-only file system (os error 30)"},
        {EACCES, "PermissionDenied: Permission denied (os error 13)"},
        {ENOENT, "NotFound: No such file or directory (os error 2)"},
        {EISDIR, "IsADirectory: Is a directory (os error 21)"},
        {EIO, "Other: Input/output error (os error 5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(os_error(c.code).diagnostic(), c.diagnostic);
    EXPECT_EQ((IoError{0, "terminal input closed", ErrorKind::unexpected_end}).diagnostic(),
              "UnexpectedEnd: terminal input closed");
}

// A save linked into another folder (a synchronised one) stays a link, and the file it leads
// to is the one that changes, replaced whole within its own folder.
TEST_F(TempFolder, SymlinkedSaveUpdatesItsTarget) {
    fs::create_directories(folder_ / "synchro" / "jeu");
    fs::create_directories(folder_ / "data");
    const fs::path target = folder_ / "synchro" / "jeu" / "partie.txt";
    put(target, "temps 1\n");
    struct Case {
        const char* name;
        fs::path link_text;
    };
    const Case cases[] = {
        {"absolute", target},
        {"relative", fs::path("..") / "synchro" / "jeu" / "partie.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = folder_ / "data" / "sauvegarde-a.txt";
        fs::remove(link);
        fs::create_symlink(c.link_text, link);
        // Through a second link too: a chain leads to the same file.
        const fs::path chain = folder_ / "data" / "sauvegarde-b.txt";
        fs::remove(chain);
        fs::create_symlink("sauvegarde-a.txt", chain);
        ASSERT_TRUE(write_local_save(link, std::string("temps 2 ") + c.name + "\n"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(get(target), std::string("temps 2 ") + c.name + "\n");
        ASSERT_TRUE(write_local_save(chain, "temps 3\n"));
        EXPECT_TRUE(fs::is_symlink(chain) && fs::is_symlink(link));
        EXPECT_EQ(get(target), "temps 3\n");
        EXPECT_EQ(fs::directory_iterator(folder_ / "synchro" / "jeu")->path(), target);  // nothing else there
    }
    // A link whose file is not there yet: the file is made where the link leads.
    const fs::path dangling = folder_ / "data" / "sauvegarde-c.txt";
    fs::create_symlink(folder_ / "synchro" / "nouvelle.txt", dangling);
    ASSERT_TRUE(write_local_save(dangling, "temps 4\n"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(get(folder_ / "synchro" / "nouvelle.txt"), "temps 4\n");
}

TEST(TemporaryFileName, OnlyOurOwnPatternNamesAProcess) {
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

// A pid above the system's largest never belongs to a process: the stand-in for one killed
// in the middle of a save.
std::uint64_t pid_of_no_process() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::uint64_t max = 4194304;
    in >> max;
    return max + 1;
}

TEST_F(TempFolder, StaleTemporaryFilesOfEndedProcessesGo) {
    const std::uint64_t gone = pid_of_no_process();
    const std::string stale = temporary_file_name(gone, 0);
    const std::string own = temporary_file_name(static_cast<std::uint64_t>(::getpid()), 3);
    const std::string parent = temporary_file_name(static_cast<std::uint64_t>(::getppid()), 0);
    put(folder_ / stale, "temps");
    put(folder_ / temporary_file_name(gone, 1), "");
    put(folder_ / own, "temps");
    put(folder_ / parent, "temps");
    put(folder_ / "sauvegarde-a.txt", "temps 1\n");
    put(folder_ / ".ferrowyn-notes.tmp", "à moi");
    // Named like ours but not a file this program makes: a folder and a link stay.
    fs::create_directory(folder_ / temporary_file_name(gone, 2));
    fs::create_symlink(folder_ / "sauvegarde-a.txt", folder_ / temporary_file_name(gone, 3));

    EXPECT_EQ(remove_stale_temporary_files(folder_), 2u);
    std::vector<std::string> expected = {".ferrowyn-notes.tmp",          own,
                                         parent,                         temporary_file_name(gone, 2),
                                         temporary_file_name(gone, 3),   "sauvegarde-a.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(remove_stale_temporary_files(folder_ / "absent"), 0u);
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
