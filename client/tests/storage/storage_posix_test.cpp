// The storage behaviour that rests on POSIX: permission bits, symbolic links, process ids,
// errno values and a file-size limit standing for a full disk.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "storage/storage.hpp"
#include "temp_folder.hpp"

namespace ferrowyn {
namespace {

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
    std::vector<std::string> expected = {
        ".ferrowyn-notes.tmp", own, parent, temporary_file_name(gone, 2), temporary_file_name(gone, 3),
        "sauvegarde-a.txt"};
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
