// The optional parts as modules: each part runs through the module beside
// the program (for the tests, the build's, linked beside them), and a module
// that cannot be loaded is said, with its path and why, by the part that
// needs it, without a crash and without a file half-written.
#include "mount/mount_link.h"
#include "pictures/fits_cfitsio.h"
#include "pictures/fits_picture.h"
#include "pictures/picture_format.h"
#include "pictures/raw_libraw.h"
#include "pictures/raw_picture.h"
#include "platform/folders.h"
#include "platform/modules.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Modules are looked for in `folder` while this lives.
struct ModuleFolder {
    // The folder is a setting of the whole process. The destructor clears it rather than putting
    // back an earlier one, so two of these must not be nested. Declare it after the TempDir it
    // points to: it then goes first, also when a failed ASSERT leaves the test early.
    explicit ModuleFolder(const fs::path& folder) {
        platform::setModuleFolderForTests(folder.string());
    }
    ~ModuleFolder() { platform::setModuleFolderForTests(""); }
};

// Whether this process maps a file whose path ends with `name`.
bool mapped(const std::string& name) {
    // Linux lists each mapping of the process here, with the file's path at the end of the line,
    // so comparing line ends is enough. The size is compared first because the unsigned
    // subtraction would wrap on a line shorter than the name.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void writeGreyPlane(const std::string& path) {
    // One row of eight equal values serves all six rows of the plane; it must outlive the call,
    // since the callback hands out a pointer into it.
    const std::vector<float> row(8, 100.f);
    writeFitsPlane(path, 8, 6, 16, [&](int) { return row.data(); });
}

// One use of an optional part, and the words it starts its error with when
// its module is missing.
struct PartUse {
    // The module's name is the part between "aimkit-" and ".so" in its file name; the other string
    // only labels failures.
    std::string module, what;
    std::function<void()> use;
    std::string said;
};

class Modules : public ::testing::Test {
  protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialized in the order they are declared.
    TempDir dir{"modules"};
    std::string fits = (dir / "plane.fits").string(), raw = (dir / "shot.nef").string();

    void SetUp() override {
        // Writing the plane itself needs the fits module. SetUp runs before a test body points to
        // another folder, so the build's module does this work, and a later failure to load shows
        // that its earlier use does not hide the new folder.
        writeGreyPlane(fits);
        std::ofstream(raw, std::ios::binary) << "II*\0not a camera's file";
    }
    std::vector<PartUse> uses() const {
        // Local copies, so that the lambdas capture strings of their own. Naming the members
        // inside them would capture the fixture's pointer instead.
        const std::string written = (dir / "new.fits").string(), fits = this->fits, raw = this->raw;
        return {
            {"fits", "read", [=] { readGreyPicture(fits, 1); },
             "plane.fits: FITS pictures are not read: "},
            {"fits", "write", [=] { writeGreyPlane(written); },
             "new.fits: FITS pictures are not read: "},
            {"fits", "shooting time", [=] { fitsShootingTime(fits); },
             "plane.fits: FITS pictures are not read: "},
            {"raw", "read", [=] { readGreyPicture(raw, 1); },
             "shot.nef: camera RAW pictures are not read: "},
            {"raw", "header", [=] { checkPictureHeader(raw); },
             "shot.nef: camera RAW pictures are not read: "},
            {"mount", "connect",
             [] {
                 // The short limit bounds the attempt; what matters to the tests is whether the
                 // module loads, not whether a mount answers.
                 makeMountLink()->connect({"127.0.0.1", 1, "Telescope Simulator"},
                                          MountLink::Seconds(2));
             },
             "the mount link is not available: "},
        };
    }
};

// Turns the outcome of a use into text to compare. Exceptions of other types pass through and fail
// the test, so a part must report a missing module as its own kind of error.
std::string errorOf(const std::function<void()>& use) {
    try {
        use();
    } catch (const PictureError& e) {
        return e.what();
    } catch (const MountError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(Modules, EachPartRunsThroughItsModuleBesideTheProgram) {
    EXPECT_EQ(platform::modulePath("fits"), platform::programFolder() + "modules/aimkit-fits.so");
    const GreyPicture g = readGreyPicture(fits, 1);
    // The size is asserted before the first pixel is read, so a wrong picture ends the test here.
    ASSERT_EQ(g.width, 8);
    ASSERT_EQ(g.height, 6);
    EXPECT_FLOAT_EQ(g.pixels[0], 100.f);
    for (const auto& u : uses()) {
        const std::string error = errorOf(u.use);
        // A use may still fail for another reason, such as no mount answering, so only the loading
        // error is ruled out; the mapping then shows that the module was really loaded.
        EXPECT_FALSE(contains(error, "cannot be loaded")) << u.module << " " << u.what << error;
        EXPECT_TRUE(mapped("/aimkit-" + u.module + ".so")) << u.module << " " << u.what;
    }
}

TEST_F(Modules, AMissingModuleIsSaidByThePartThatNeedsIt) {
    TempDir empty{"no-modules"};
    ModuleFolder folder(empty.path());
    for (const auto& u : uses()) {
        const std::string path = (empty / ("aimkit-" + u.module + ".so")).string();
        const std::string error = errorOf(u.use);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the error begins with the part's words and the full path.
        EXPECT_EQ(error.rfind(u.said + path + " cannot be loaded: ", 0), 0u)
            << u.module << " " << u.what << ": " << error;
        EXPECT_TRUE(contains(error, "No such file")) << error;
    }
    // The write among the uses failed before creating either its target or the temporary file
    // beside it.
    EXPECT_FALSE(fs::exists(dir / "new.fits"));
    EXPECT_FALSE(fs::exists(dir / "new.fits.partial.fits"));
}

// A file that is no module, and a module without the entry asked for.
TEST_F(Modules, AFileThatIsNotTheModuleIsSaidNotRun) {
    TempDir other{"wrong-modules"};
    ModuleFolder folder(other.path());
    // Longer than an ELF header, so the file is refused for its content and not for its size.
    std::ofstream(other / "aimkit-fits.so") << std::string(4096, 'x'); // no ELF header
    // A real module under another's name: it can be loaded, but lacks the mount's entry. No file
    // is made for "plot", which gives the third case its reason.
    fs::copy_file(platform::programFolder() + "modules/aimkit-raw.so", other / "aimkit-mount.so");
    struct Case {
        std::string module, entry, why;
    } cases[] = {
        {"fits", "aimkit_fits_calls", "invalid ELF header"},
        {"mount", "aimkit_mount_calls", "it has no aimkit_mount_calls"},
        {"plot", "aimkit_plot_calls", "No such file"},
    };
    for (const auto& c : cases) {
        const std::string path = (other / ("aimkit-" + c.module + ".so")).string();
        try {
            platform::moduleEntry(c.module, c.entry.c_str());
            ADD_FAILURE() << c.module << " was loaded";
        } catch (const platform::ModuleError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + " cannot be loaded: ", 0), 0u) << e.what();
            EXPECT_TRUE(contains(e.what(), c.why)) << e.what();
        }
    }
    // The same reason must also reach the caller of a picture function, here the FITS read that
    // comes first in the list.
    EXPECT_TRUE(contains(errorOf(uses()[0].use), "invalid ELF header"));
}

// Files the loader would hang on, crash on or run for someone else are
// refused before it maps them, with their path and why; an entry that gives
// no table is refused before any call through it.
TEST_F(Modules, AModuleThatCannotBeTrustedIsRefusedUnmapped) {
    // Taken from the program's folder, so it stays the build's module whatever folder is set
    // below.
    const fs::path real = platform::programFolder() + "modules/aimkit-raw.so";
    const auto cut = fs::file_size(real) / 2;
    struct Case {
        std::string name, why;
        // Puts the faulty module in place; it gets the folder as well because the last case
        // changes the folder's permissions and leaves the module's alone. Opening a FIFO to read
        // can block until a writer comes, so the first case needs the file's type checked before
        // that.
        std::function<void(const fs::path& folder, const fs::path& module)> make;
    } cases[] = {
        {"a FIFO", "it is not a regular file",
         [](const fs::path&, const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }},
        {"cut short", "the file is cut short",
         [&](const fs::path&, const fs::path& m) {
             fs::copy_file(real, m);
             fs::resize_file(m, cut);
         }},
        {"writable by every user", "every user may change it",
         [&](const fs::path&, const fs::path& m) {
             fs::copy_file(real, m);
             fs::permissions(m, fs::perms::others_write, fs::perm_options::add);
         }},
        {"in a folder every user may change", "every user may change its folder",
         [&](const fs::path& f, const fs::path& m) {
             fs::copy_file(real, m);
             fs::permissions(f, fs::perms::others_write, fs::perm_options::add);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other{"untrusted-modules"};
        const fs::path module = other / "aimkit-raw.so";
        c.make(other.path(), module);
        ModuleFolder folder(other.path());
        try {
            platform::moduleEntry("raw", "aimkit_raw_calls");
            ADD_FAILURE() << "loaded";
        } catch (const platform::ModuleError& e) {
            // The whole message is compared, so a refusal for some other reason does not pass.
            EXPECT_EQ(std::string(e.what()), module.string() + " cannot be loaded: " + c.why);
        }
        // The full path is looked for, because the build's own raw module may already be mapped by
        // an earlier test under the same file name.
        EXPECT_FALSE(mapped(module.string())) << c.name;
        fs::permissions(other.path(), fs::perms::others_write, fs::perm_options::remove);
    }
    // The loop's setting has ended with its scope, so this one stands alone. Both modules used
    // below come from this folder, each with a different fault in its table.
    ModuleFolder folder(std::string(HELPER_DIR) + "/null-module");
    try {
        // Unlike the lookups above, this asks for the table behind the entry, typed as the caller
        // will use it, so finding the entry is not enough.
        platform::moduleCalls<FitsCalls>("fits", "aimkit_fits_calls");
        ADD_FAILURE() << "a table of nothing was taken";
    } catch (const platform::ModuleError& e) {
        EXPECT_TRUE(contains(e.what(), "aimkit_fits_calls gives no table of calls")) << e.what();
    }
    try {
        platform::moduleCalls<RawCalls>("raw", "aimkit_raw_calls");
        ADD_FAILURE() << "another build's table was taken";
    } catch (const platform::ModuleError& e) {
        EXPECT_TRUE(contains(e.what(), "its table of calls is another build's")) << e.what();
    }
}

} // namespace
