/*
 * Runs the helpers that find the user's folders and that read, replace and set aside files,
 * against the real environment and file system. The folder test overrides variables through
 * ScopedEnv, and the file tests each work in a TempDir of their own. A read answers on two levels,
 * whether it succeeded and whether there was a file at all, and the test that kills a writer
 * depends on both to tell a whole file from a lost one.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "host/user_files.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// Sets or clears environment variables for one test, restoring them afterwards.
class ScopedEnv {
public:
    void set(const char* name, std::optional<std::string> value) {
        // Only the first call for a name saves its value; a second would otherwise save the
        // override and restore that at the end.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An empty optional records that the variable was unset, which is not the same as set
            // to an empty text.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserFiles, FoldersFollowTheXdgVariablesThenTheHomeFolder) {
    struct Case {
        UserFolder which;
        const char* variable;
        std::optional<std::string> value;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // An unset, empty or relative XDG value falls back to the home folder: "relative/dir" with
    // home "/h" gives "/h/.config/...". With no home either, there is no folder to give.
    const Case cases[] = {
        {UserFolder::Cache, "XDG_CACHE_HOME", "/c", "/h", "/c/mavrix-video-converter"},
        {UserFolder::Data, "XDG_DATA_HOME", "/d", "/h", "/d/mavrix-video-converter"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "/k", "/h", "/k/mavrix-video-converter"},
        {UserFolder::Cache, "XDG_CACHE_HOME", std::nullopt, "/h", "/h/.cache/mavrix-video-converter"},
        {UserFolder::Data, "XDG_DATA_HOME", "", "/h", "/h/.local/share/mavrix-video-converter"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "relative/dir", "/h", "/h/.config/mavrix-video-converter"},
        {UserFolder::Config, "XDG_CONFIG_HOME", std::nullopt, std::nullopt, std::nullopt},
        {UserFolder::State, "XDG_STATE_HOME", "/s", "/h", "/s/mavrix-video-converter"},
        {UserFolder::State, "XDG_STATE_HOME", std::nullopt, "/h", "/h/.local/state/mavrix-video-converter"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case's variables are restored before the next case
        // sets its own.
        ScopedEnv env;
        env.set(c.variable, c.value);
        env.set("HOME", c.home);
        auto folder = user_folder(c.which);
        if (c.expected) {
            ASSERT_TRUE(folder) << c.variable;
            EXPECT_EQ(folder->string(), *c.expected) << c.variable;
        } else {
            EXPECT_FALSE(folder) << c.variable;
        }
    }
}

TEST(UserFiles, AtomicWriteCreatesFoldersReplacesContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "a" / "b" / "queue.json";
    ASSERT_TRUE(write_file_atomically(file, "first").ok());
    ASSERT_TRUE(write_file_atomically(file, "second").ok());
    EXPECT_EQ(test::read_file(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file is for its owner alone, and so is the folder made on the way to it, whose mode is
    // checked below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only queue.json may remain, so a temporary file left beside it by either write would make
    // the count 2.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(UserFiles, AtomicWriteFailsWithATextWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "sub" below it must fail.
    test::write_file(dir / "plain", "x");
    auto written = write_file_atomically(dir / "plain" / "sub" / "f.json", "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("Impossibile creare la cartella"), std::string::npos);
}

// A writer killed at any instant leaves the old or the new content, never a mix.
TEST(UserFiles, AWriterKilledAtAnyInstantLeavesOneWholeVersion) {
    TempDir dir;
    const fs::path file = dir / "state.json";
    // Both versions have the same length and share no letter, so a partial or mixed file equals
    // neither.
    const std::string a(200000, 'a');
    const std::string b(200000, 'b');
    ASSERT_TRUE(write_file_atomically(file, a).ok());
    // The wait before the kill grows from 2000 µs in round 0 to 30500 µs in round 19, so the
    // writer is stopped at different points of its work.
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so it cannot go on into the test's own code or
            // remove the folder it shares with the parent.
            for (int i = 0;; ++i) (void)write_file_atomically(file, i % 2 ? a : b);
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure it has ended, so nothing writes to the file while it is
        // read below.
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto content = read_whole_file(file);
        ASSERT_TRUE(content.ok()) << content.error();
        ASSERT_TRUE(content->has_value());
        EXPECT_TRUE(**content == a || **content == b) << "torn file in round " << round;
    }
}

TEST(UserFiles, ReadingTellsMissingFromUnreadable) {
    TempDir dir;
    auto missing = read_whole_file(dir / "none.json");
    ASSERT_TRUE(missing.ok()) << missing.error();
    // A missing file is a successful read without content, unlike the folder and the pipe below,
    // which are errors.
    EXPECT_FALSE(missing->has_value());

    fs::create_directory(dir / "folder");
    auto folder = read_whole_file(dir / "folder");
    EXPECT_FALSE(folder.ok());

    // A pipe with no writer must not block the reader.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto pipe = read_whole_file(dir / "pipe");
    EXPECT_FALSE(pipe.ok());

    test::write_file(dir / "f.json", "{\"a\":1}");
    auto present = read_whole_file(dir / "f.json");
    ASSERT_TRUE(present.ok()) << present.error();
    EXPECT_EQ(present->value(), "{\"a\":1}");
}

TEST(UserFiles, DamagedFilesAreMovedAsideUnderFreshNames) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    test::write_file(file, "not json 1");
    auto first = move_aside_damaged(file);
    ASSERT_TRUE(first.ok()) << first.error();
    // The same name is damaged a second time, so the second move must find a new name instead of
    // replacing the first copy.
    test::write_file(file, "not json 2");
    auto second = move_aside_damaged(file);
    ASSERT_TRUE(second.ok()) << second.error();

    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(*first, *second);
    for (const auto& moved : {*first, *second}) {
        EXPECT_EQ(moved.parent_path(), dir.path());
        // A find that may only start at position 0 is a prefix test; what follows the prefix is
        // left open.
        EXPECT_EQ(moved.filename().string().rfind("queue.json.damaged-", 0), 0u) << moved;
    }
    EXPECT_EQ(test::read_file(*first), "not json 1");
    EXPECT_EQ(test::read_file(*second), "not json 2");
}

}  // namespace
}  // namespace mavrix
