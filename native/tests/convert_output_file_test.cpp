// The temporary file the last pass writes: its name beside the output, its exclusive
// creation, and the rename that makes it the output.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <set>

#include "convert/running/output_file.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// The name is a dot, the stem, ".mavrix-", the token and the extension. Only the last extension is
// split off, so "my film.final" stays whole. Keeping it at the end lets ffmpeg choose the
// container from the name.
TEST(OutputTempPath, HiddenBesideTheOutputWithItsExtension) {
    struct Case {
        fs::path final_path;
        fs::path temp;
    } cases[] = {
        {"/v/film.mp4", "/v/.film.mavrix-abc.mp4"},
        {"/v/my film.final.mkv", "/v/.my film.final.mavrix-abc.mkv"},
        {"film.webm", ".film.mavrix-abc.webm"},
        {"-film.mov", ".-film.mavrix-abc.mov"},  // never read as an option
        {"/v/no-extension", "/v/.no-extension.mavrix-abc"},
        {"/v/.hidden.mp4", "/v/..hidden.mavrix-abc.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(output_temp_path(c.final_path, "abc"), c.temp) << c.final_path;

    // A name near the limit is shortened in its stem; the extension stays.
    const std::string stem(NAME_MAX - 4, 'x');
    // The output name is exactly NAME_MAX long. The leading dot, ".mavrix-" and the
    // eight-character token add 17, so the stem must lose 17 characters for the name to fit again.
    const fs::path temp = output_temp_path("/v/" + stem + ".mp4", "12345678");
    EXPECT_EQ(temp.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_EQ(temp.extension(), ".mp4");
    EXPECT_EQ(temp.parent_path(), "/v");
}

TEST(CreateOutputTemp, NewEachTimeInTheOutputsFolderWithThePreviousFilesPermissions) {
    TempDir d;
    const fs::path out = d / "out.mp4";
    std::set<fs::path> made;
    // The files are not removed between rounds, so each call has to find a name that is still
    // free.
    for (int i = 0; i < 5; ++i) {
        auto temp = create_output_temp(out);
        ASSERT_TRUE(temp.ok()) << temp.error();
        EXPECT_EQ(temp->parent_path(), d.path());
        EXPECT_TRUE(temp->filename().string().starts_with(".out.mavrix-")) << *temp;
        EXPECT_EQ(temp->extension(), ".mp4");
        // symlink_status does not follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*temp)));
        EXPECT_EQ(fs::file_size(*temp), 0u);
        made.insert(*temp);
    }
    EXPECT_EQ(made.size(), 5u);
    // Creating the temporary file must not touch the output's own name.
    EXPECT_FALSE(fs::exists(out));

    // The file it will replace lends its permission bits.
    test::write_file(out, "previous");
    // An explicit mode, so that the check does not depend on the umask of whoever runs the test.
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    auto temp = create_output_temp(out);
    ASSERT_TRUE(temp.ok()) << temp.error();
    struct stat st {};
    ASSERT_EQ(::stat(temp->c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::read_file(out), "previous");
}

TEST(CreateOutputTemp, AFolderThatIsNotThereIsNamed) {
    TempDir d;
    auto missing = create_output_temp(d / "nowhere" / "out.mp4");
    ASSERT_FALSE(missing.ok());
    // The message names the folder and not the generated temporary name, which changes each time;
    // error 2 is ENOENT.
    EXPECT_EQ(missing.error(), "Impossibile creare il file temporaneo di output in " + (d / "nowhere").string() +
                                   ": No such file or directory (os error 2)");
    // A relative folder is reported as it was given, not made absolute.
    auto relative = create_output_temp("no-such-folder-here/out.mp4");
    ASSERT_FALSE(relative.ok());
    EXPECT_TRUE(relative.error().starts_with("Impossibile creare il file temporaneo di output in no-such-folder-here: "));
}

TEST(CommitOutputTemp, ReplacesInOneStepOrLeavesTheOutputAlone) {
    TempDir d;
    const fs::path out = d / "out.mkv";
    test::write_file(out, "previous");
    auto temp = create_output_temp(out);
    ASSERT_TRUE(temp.ok()) << temp.error();
    test::write_file(*temp, "new");
    // The rename replaces the previous file in one step, so a reader finds either the old content
    // or the new, never a half-written file.
    ASSERT_TRUE(commit_output_temp(*temp, out).ok());
    EXPECT_EQ(test::read_file(out), "new");
    EXPECT_FALSE(fs::exists(*temp));

    // A folder at the output's name cannot be replaced: the temporary file goes, the folder stays.
    fs::create_directory(d / "folder.mkv");
    test::write_file(d / "folder.mkv" / "inside", "kept");
    // This succeeds because the temporary file goes beside the folder, not into it; the obstacle
    // shows only at the commit.
    auto other = create_output_temp(d / "folder.mkv");
    ASSERT_TRUE(other.ok()) << other.error();
    auto failed = commit_output_temp(*other, d / "folder.mkv");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Impossibile salvare il file di output " + (d / "folder.mkv").string() + ": "))
        << failed.error();
    // A failed commit removes the temporary file itself, so the caller has nothing left to delete.
    EXPECT_FALSE(fs::exists(*other));
    EXPECT_EQ(test::read_file(d / "folder.mkv" / "inside"), "kept");
}

TEST(FinalOutputPath, ALinkToAFileIsFollowedAnythingElseIsTheName) {
    TempDir d;
    fs::create_directory(d / "archive");
    test::write_file(d / "archive" / "real.mp4", "x");
    fs::create_symlink(d / "archive" / "real.mp4", d / "latest.mp4");
    fs::create_symlink(d / "archive" / "gone.mp4", d / "dangling.mp4");
    // The expected path is canonical because the temporary folder may itself lie behind a link.
    const fs::path archive = fs::canonical(d / "archive");
    // Renaming onto a link would replace the link and leave the real file as it was, so the target
    // is resolved first.
    EXPECT_EQ(final_output_path((d / "latest.mp4").string()), archive / "real.mp4");
    // A link whose target is missing is not followed: the output takes the link's own name.
    EXPECT_EQ(final_output_path((d / "dangling.mp4").string()), d / "dangling.mp4");
    EXPECT_EQ(final_output_path((d / "plain.mp4").string()), d / "plain.mp4");
    EXPECT_EQ(final_output_path("relative.mp4"), "relative.mp4");
}

}  // namespace
}  // namespace mavrix
