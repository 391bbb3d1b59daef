/*
 * Runs a copy of the shellscout program through the shell and checks the cygwin.txt it writes
 * beside itself. Every test gets its copy in a fresh temporary folder, so the destination can be
 * filled or locked beforehand without touching the build. The expected path comes from the
 * XDG_CONFIG_HOME value put on the command line, and failure is read from the exit status and the
 * error output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct Installed {
    fs::path dir, program;
    Installed() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/aimkit-scout-XXXXXX";
        dir = ::mkdtemp(tmpl);
        program = dir / "shellscout";
        fs::copy_file(fs::path(TEST_BIN_DIR) / "shellscout", program);
    }
    ~Installed() {
        std::error_code ec;
        // Write permission comes back first, since a test may have taken it away and the files
        // inside could not be removed. The error_code forms keep the destructor from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    int run() {
        std::string cmd = "XDG_CONFIG_HOME=/home/u/.local/app '" + program.string() + "'";
        int st = std::system(cmd.c_str());
        // A program ended by a signal gives -1, which no real exit status equals.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string file() {
        std::ifstream in(dir / "cygwin.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};
} // namespace

TEST(Shellscout, WritesTheExpectedTreeAndReplacesTheFile) {
    Installed scout;
    std::ofstream(scout.dir / "cygwin.txt") << "old line\nsecond\n";
    EXPECT_EQ(scout.run(), 0);
    EXPECT_EQ(scout.file(), "/home/u/.local/app/cygwin_ansvr\r\n");
    EXPECT_EQ(scout.run(), 0);
    EXPECT_EQ(scout.file(), "/home/u/.local/app/cygwin_ansvr\r\n");
    EXPECT_FALSE(fs::exists("/home/u/.local/app/cygwin_ansvr")); // never looks at the disk
}

// A destination that cannot be written is said, with a non-zero exit, and
// whatever was there stays.
TEST(Shellscout, UnwritableDestinationIsReported) {
    Installed scout;
    if (::geteuid() == 0) {
        // root writes anywhere: make the file name a folder instead.
        fs::create_directories(scout.dir / "cygwin.txt" / "inner");
    } else {
        fs::permissions(scout.dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    std::string cmd = "XDG_CONFIG_HOME=/x '" + scout.program.string() + "' 2>'" +
                      (fs::temp_directory_path() / "scout-err.txt").string() + "'";
    int st = std::system(cmd.c_str());
    EXPECT_NE(WEXITSTATUS(st), 0);
    std::ifstream in(fs::temp_directory_path() / "scout-err.txt");
    std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(err.find("cygwin.txt"), std::string::npos) << err;
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::is_directory(scout.dir / "cygwin.txt" / "inner"));
    }
}
