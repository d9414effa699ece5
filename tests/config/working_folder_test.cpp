// Where the program keeps and finds its files: in its own folder, or per user for an installed
// copy, with the program folder behind the user's folder for what the user has not got.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/program_folder.h"
#include "base/user_folder.h"
#include "config/app_config.h"
#include "device/port_map.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace fs = std::filesystem;

namespace {

class WorkingFolder : public testing::Test {
  protected:
    void SetUp() override {
        previous = fs::current_path();
        setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        fs::create_directory(program);
        WriteText(program / "QuillonRS-485.en.stc", "table");
    }
    void TearDown() override {
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        EnterWorkingFolder(previous);  // the tests' own folder: as a build folder, no fallback
        unsetenv("XDG_CONFIG_HOME");
    }
    fs::path UserFolder() const { return home.Path() / "Tarvel" / "QuillonRS485"; }
    void MarkInstalled() { WriteText(program / kInstalledMarker, "installed"); }

    TempFolder home;
    TempFolder root;
    fs::path program = root.Path() / "program";
    fs::path previous;
};

}  // namespace

TEST_F(WorkingFolder, AProgramFolderTheUserMayWriteIsTheWorkingDirectory) {
    EXPECT_EQ(EnterWorkingFolder(program), program);
    EXPECT_EQ(fs::current_path(), program);
    EXPECT_EQ(ReadablePath("QuillonRS-485.es.stc"), "QuillonRS-485.es.stc");
    XmlDocument document;
    LoadMainWindowConfig(document);
    EXPECT_TRUE(fs::exists(program / "default.xcfg"));
    EXPECT_FALSE(fs::exists(UserFolder()));
}

TEST_F(WorkingFolder, AnInstalledCopyWorksInTheUsersFolder) {
    MarkInstalled();
    EXPECT_EQ(EnterWorkingFolder(program), UserFolder());
    EXPECT_EQ(fs::current_path(), UserFolder());
    struct stat info {};
    ASSERT_EQ(stat(UserFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // What the user's folder lacks comes from the program folder; the rest is the user's.
    EXPECT_EQ(ReadablePath("QuillonRS-485.en.stc"), (program / "QuillonRS-485.en.stc").string());
    WriteText(UserFolder() / "QuillonRS-485.fr.stc", "a language of the user's own");
    EXPECT_EQ(ReadablePath("QuillonRS-485.fr.stc"), "QuillonRS-485.fr.stc");
    EXPECT_EQ(ProgramFile(program, "QuillonRS-485.fr.stc"), UserFolder() / "QuillonRS-485.fr.stc");
    EXPECT_EQ(ProgramFile(program, "QuillonRS-485.en.stc"), program / "QuillonRS-485.en.stc");
    EXPECT_EQ(ReadablePath("/etc/hostname"), "/etc/hostname");

    XmlDocument document;
    LoadMainWindowConfig(document);
    EXPECT_TRUE(fs::exists(UserFolder() / "default.xcfg"));
    EXPECT_FALSE(fs::exists(program / "default.xcfg"));
}

TEST_F(WorkingFolder, ASiteDefaultServesUntilTheUserHasSettings) {
    MarkInstalled();
    const std::string site = "<config><port>7</port><portConfig>2</portConfig></config>";
    WriteText(program / "default.xcfg", site);
    EnterWorkingFolder(program);
    XmlDocument first;
    EXPECT_EQ(LoadMainWindowConfig(first).port, 7);
    StoreConnectionSettings(first, 4, 2, 9);
    XmlDocument second;
    EXPECT_EQ(LoadMainWindowConfig(second).port, 9);
    EXPECT_EQ(ReadText(program / "default.xcfg"), site);
}

// The administrator's default lives in the site folder (/etc/quillon-rs485); one left in the
// program folder by an older installation is still read when the site folder has none.
TEST_F(WorkingFolder, TheSiteFolderIsReadBeforeTheProgramFolder) {
    MarkInstalled();
    const fs::path site = root.Path() / "etc";
    fs::create_directory(site);
    struct Case {
        const char* name;
        bool inSite;
        bool inProgram;
        int port;
    };
    for (const Case& c :
         {Case{"site folder only", true, false, 5}, Case{"program folder only", false, true, 7},
          Case{"both: the site folder's", true, true, 5}, Case{"neither", false, false, -1}}) {
        fs::remove(site / "default.xcfg");
        fs::remove(program / "default.xcfg");
        fs::remove(UserFolder() / "default.xcfg");
        if (c.inSite) {
            WriteText(site / "default.xcfg", "<config><port>5</port></config>");
        }
        if (c.inProgram) {
            WriteText(program / "default.xcfg", "<config><port>7</port></config>");
        }
        ASSERT_EQ(EnterWorkingFolder(program, nullptr, site), UserFolder()) << c.name;
        XmlDocument document;
        EXPECT_EQ(LoadMainWindowConfig(document).port, c.port) << c.name;
        EXPECT_TRUE(fs::exists(UserFolder() / "default.xcfg")) << c.name;
    }
    EXPECT_EQ(ProgramFile(program, "QuillonRS-485.en.stc", site), program / "QuillonRS-485.en.stc");
    WriteText(site / "QuillonRS-485.en.stc", "the site's wording");
    EXPECT_EQ(ProgramFile(program, "QuillonRS-485.en.stc", site), site / "QuillonRS-485.en.stc");
}

// Root may write any folder, so the row runs as an ordinary user.
TEST_F(WorkingFolder, AProgramFolderTheUserMayNotWriteWorksPerUserToo) {
    fs::permissions(program, fs::perms(0555));
    fs::permissions(root.Path(), fs::perms(0755));
    ASSERT_EQ(chown(home.Path().c_str(), OrdinaryUser(), OrdinaryUser()), 0);
    const int result = RunAsOrdinaryUser([&] {
        if (EnterWorkingFolder(program) != UserFolder()) {
            return 1;
        }
        XmlDocument document;
        LoadMainWindowConfig(document);
        return fs::exists(UserFolder() / "default.xcfg") && !fs::exists(program / "default.xcfg")
                   ? 0
                   : 2;
    });
    EXPECT_EQ(result, 0);
}

// In the spirit of ssh's checks: a per-user folder that another user owns or may write, reached
// through another user's link, or with a file in its place, is never used; the working folder
// stays as it was and the port map's entries in it are not followed.
TEST_F(WorkingFolder, FoldersNobodyElseControlsOrNoneAtAll) {
    MarkInstalled();
    const uid_t other = geteuid() == 0 ? 65534 : geteuid();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* problem;
        bool rootOnly;
    };
    const fs::path config = home.Path() / "config";
    const std::vector<Case> cases = {
        {"others may write it",
         [&] {
             fs::create_directories(config / "Tarvel" / "QuillonRS485");
             fs::permissions(config / "Tarvel" / "QuillonRS485", fs::perms(0777));
         },
         "may be written by other users", false},
        {"another user owns it",
         [&] {
             fs::create_directories(config / "Tarvel" / "QuillonRS485");
             ASSERT_EQ(chown((config / "Tarvel").c_str(), other, other), 0);
         },
         "belongs to", true},
        {"XDG_CONFIG_HOME leads through another user's link",
         [&] {
             fs::create_directories(home.Path() / "theirs");
             ASSERT_EQ(chown((home.Path() / "theirs").c_str(), other, other), 0);
             fs::create_directory_symlink(home.Path() / "theirs", config);
         },
         "belongs to", true},
        {"a file stands in its place",
         [&] {
             fs::create_directories(config / "Tarvel");
             WriteText(config / "Tarvel" / "QuillonRS485", "not a folder");
         },
         "not a folder", false},
    };
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (const Case& c : cases) {
        if (c.rootOnly && geteuid() != 0) {
            continue;  // only root can give a folder to another user; CI runs as root
        }
        fs::remove_all(config);
        fs::remove_all(home.Path() / "theirs");
        c.prepare();
        const fs::path before = fs::current_path();
        std::string problem;
        EXPECT_TRUE(EnterWorkingFolder(program, &problem).empty()) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(fs::current_path(), before) << c.name;
        EXPECT_FALSE(fs::exists(before / "default.xcfg")) << c.name;
    }

    // Port map entries in a folder others may write lead nowhere.
    fs::remove_all(config);
    const fs::path ports = config / "Tarvel" / "QuillonRS485" / "ports";
    ASSERT_EQ(MakeUserFolder(ports), "");
    fs::create_symlink("/dev/null", ports / "COM250");
    EXPECT_EQ(ResolvePortPath(250), ports / "COM250");
    fs::permissions(ports, fs::perms(0777));
    EXPECT_NE(ResolvePortPath(250), ports / "COM250");
}
