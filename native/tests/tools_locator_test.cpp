/*
 * Tests the search for ffmpeg and ffprobe on real files in temporary folders, from a single root
 * up to the start-up warm-up. The root tests fix which candidate wins, how deep the walks go and
 * how links are treated. The ensure tests run the same search over an app's resource and
 * executable folders, with a cache of found paths that belongs to the app state and carries over
 * from one call to the next. The warm-up tests use small scripts that log their arguments, so the
 * log shows which programs ran and in what order.
 */
#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/tool_locator.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::write_file;

// A tool file; content is irrelevant to the lookup.
void tool(const fs::path& p) { write_file(p, "tool"); }

// Only builds the path and creates nothing on disk: with base /r and 2 levels it gives /r/d1/d2.
std::string nested(const fs::path& base, int levels) {
    fs::path p = base;
    for (int i = 1; i <= levels; ++i) p /= "d" + std::to_string(i);
    return p.string();
}

// Each row puts several candidates side by side, so the expected path shows which one has priority
// and not merely that something was found.
TEST(FindToolInRoot, DirectCandidatesInOrder) {
    struct Case {
        std::vector<std::string> files;  // relative to the root
        std::string expected;            // relative path, or "" for none
    } cases[] = {
        {{"ffmpeg", "resources/ffmpeg/ffmpeg"}, "ffmpeg"},
        {{"ffmpeg/ffmpeg", "resources/ffmpeg/ffmpeg"}, "ffmpeg/ffmpeg"},
        {{"resources/ffmpeg/ffmpeg", "a/b/ffmpeg"}, "resources/ffmpeg/ffmpeg"},
        {{"ffmpeg.exe", "deep/er/ffmpeg"}, "ffmpeg.exe"},  // the second name's direct probes come before any walk
        {{"ffmpeg/ffmpeg.exe", "x/ffmpeg"}, "ffmpeg/ffmpeg.exe"},
        {{"resources/ffmpeg/ffmpeg.exe"}, "resources/ffmpeg/ffmpeg.exe"},
        {{"somewhere/else/ffmpeg"}, "somewhere/else/ffmpeg"},
        {{"unrelated"}, ""},
    };
    for (const auto& c : cases) {
        // A new root for each row keeps files of earlier rows from winning the lookup.
        TempDir root;
        for (const auto& f : c.files) tool(root / f);
        auto hit = find_tool_in_root(root.path(), kFfmpegNames);
        if (c.expected.empty()) {
            EXPECT_FALSE(hit) << c.files[0];
        } else {
            // The assertion leaves the test before an empty result could be dereferenced below.
            ASSERT_TRUE(hit) << c.files[0];
            EXPECT_EQ(*hit, root / c.expected);
        }
    }
}

// The folder sits exactly where the first direct candidate would be, so a check for mere existence
// would return it. It must be passed over without hiding the real file inside it.
TEST(FindToolInRoot, AFolderNamedLikeTheToolIsNotAMatch) {
    TempDir root;
    fs::create_directories(root / "ffmpeg" / "bin");
    EXPECT_FALSE(find_tool_in_root(root.path(), kFfmpegNames));
    tool(root / "ffmpeg" / "ffmpeg");
    EXPECT_EQ(find_tool_in_root(root.path(), kFfmpegNames), root / "ffmpeg" / "ffmpeg");
}

TEST(FindToolInRoot, DepthLimitsOfTheTwoWalks) {
    // Seven levels below root/ffmpeg: beyond the depth-6 walk, eight deep from the root.
    TempDir root;
    fs::path deep = nested(root / "ffmpeg", 7);
    tool(deep / "ffmpeg");
    // The file is in d7 under ffmpeg, so a walk limited to 6 misses it, while the lookup from the
    // root still has to reach it.
    EXPECT_FALSE(find_in_tree(root / "ffmpeg", kFfmpegNames, 6));
    EXPECT_EQ(find_tool_in_root(root.path(), kFfmpegNames), deep / "ffmpeg");

    // Eleven levels below the root: out of reach of both walks.
    TempDir far;
    tool(fs::path(nested(far.path(), 11)) / "ffmpeg");
    EXPECT_FALSE(find_tool_in_root(far.path(), kFfmpegNames));
    // Ten levels is the last depth that is found. The file left in d11 stays out of reach, so only
    // the new one can be the match.
    tool(fs::path(nested(far.path(), 10)) / "ffmpeg.exe");
    EXPECT_EQ(find_tool_in_root(far.path(), kFfmpegNames), fs::path(nested(far.path(), 10)) / "ffmpeg.exe");
}

TEST(FindInTree, FollowsSymbolicLinksToFilesAndFolders) {
    TempDir root, elsewhere;
    tool(elsewhere / "real" / "ffprobe");
    fs::create_directory_symlink(elsewhere / "real", root / "linked");
    // The expected path goes through the link: the result is the place where the tool was found,
    // not the resolved target.
    EXPECT_EQ(find_in_tree(root.path(), kFfprobeNames, 3), root / "linked" / "ffprobe");

    TempDir flat;
    fs::create_symlink(elsewhere / "real" / "ffprobe", flat / "ffprobe");
    EXPECT_EQ(find_tool_in_root(flat.path(), kFfprobeNames), flat / "ffprobe");
    fs::create_symlink(flat / "missing-target", flat / "ffmpeg");  // a dangling link is no match
    EXPECT_FALSE(find_tool_in_root(flat.path(), kFfmpegNames));
}

TEST(FindInTree, CyclesAreBoundedByDepth) {
    TempDir root;
    fs::create_directories(root / "a");
    fs::create_directory_symlink(root.path(), root / "a" / "loop");
    // Each trip through a/loop comes back to the root and uses up two levels, so a limit of 10
    // ends the walk after about five trips. Without the limit, following links would not end here.
    EXPECT_FALSE(find_in_tree(root.path(), kFfmpegNames, 10));
}

class EnsureTools : public ::testing::Test {
protected:
    // Declared before app because members are initialised in order and app is built from these two
    // paths.
    TempDir res, exe;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(res.path(), exe.path());
    Result<ToolPaths> lookup() { return ensure_ffmpeg_tools(*app, app->state().tool_paths); }
};

// Both folders hold a complete pair, so a result with either path from the executable folder would
// show that the order of the roots was not kept.
TEST_F(EnsureTools, TheResourceFolderComesFirstAndTheExecutableFolderIsNotExamined) {
    tool(res / "ffmpeg" / "ffmpeg");
    tool(res / "ffmpeg" / "ffprobe");
    tool(exe / "ffmpeg");
    tool(exe / "ffprobe");
    auto tools = lookup();
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ(tools->ffmpeg, (res / "ffmpeg" / "ffmpeg").string());
    EXPECT_EQ(tools->ffprobe, (res / "ffmpeg" / "ffprobe").string());
}

// A result without ffprobe still counts as success, but it must not settle the matter: the second
// call has to search again and reach the other root.
TEST_F(EnsureTools, FfprobeIsLookedForOnlyInTheRootThatGaveFfmpegThenSearchedAgainLater) {
    tool(res / "ffmpeg" / "ffmpeg");
    tool(exe / "ffprobe");
    auto first = lookup();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->ffmpeg, (res / "ffmpeg" / "ffmpeg").string());
    EXPECT_FALSE(first->ffprobe);

    auto second = lookup();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->ffprobe, (exe / "ffprobe").string());
    // The cache must now hold the completed pair, equal to what the caller received.
    EXPECT_EQ(*app->state().tool_paths.lock(), std::optional<ToolPaths>(*second));
}

// Once both paths are known they are returned without a look at the disk, so deleting the files
// changes nothing for this app state.
TEST_F(EnsureTools, CachedPathsAreKeptAfterTheFilesAreDeleted) {
    tool(exe / "ffmpeg" / "ffmpeg");
    tool(exe / "ffmpeg" / "ffprobe");
    auto first = lookup();
    ASSERT_TRUE(first.ok()) << first.error();
    fs::remove_all(exe / "ffmpeg");
    auto again = lookup();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
}

TEST_F(EnsureTools, NoToolsAnywhereGivesTheErrorAndEveryCallSearchesAgain) {
    auto missing = lookup();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg "
              "automaticamente.");
    // A failed search leaves the cache empty, which lets the next call find a tool that has
    // appeared since.
    EXPECT_FALSE(*app->state().tool_paths.lock());
    tool(exe / "resources" / "ffmpeg" / "ffmpeg");
    auto found = lookup();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->ffmpeg, (exe / "resources" / "ffmpeg" / "ffmpeg").string());
}

// A root given as nullopt is skipped. With none left the lookup fails, and with only the
// executable folder it succeeds, even though ffprobe is absent.
TEST_F(EnsureTools, MissingRootsAreLeftOut) {
    auto no_roots = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    EXPECT_FALSE(ensure_ffmpeg_tools(*no_roots, no_roots->state().tool_paths).ok());
    tool(exe / "ffmpeg");
    auto exe_only = std::make_shared<FakeApp>(std::nullopt, exe.path());
    EXPECT_TRUE(ensure_ffmpeg_tools(*exe_only, exe_only->state().tool_paths).ok());
}

TEST_F(EnsureTools, ADamagedCacheIsReadAsEmptyAndNotWritten) {
    tool(res / "ffmpeg" / "ffmpeg");
    try {
        // The exception leaves the block while the guard is held. Unwinding releases the lock, so
        // later calls can take it, but marks the value as damaged.
        auto guard = app->state().tool_paths.lock();
        *guard = ToolPaths{"/stale/ffmpeg", "/stale/ffprobe"};
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(app->state().tool_paths.is_damaged());
    auto tools = lookup();
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ(tools->ffmpeg, (res / "ffmpeg" / "ffmpeg").string());
    // The stale value is still there: the lookup returned the path it found on disk and did not
    // overwrite the cache.
    EXPECT_EQ(app->state().tool_paths.lock()->value().ffmpeg, "/stale/ffmpeg");
}

}  // namespace
}  // namespace mavrix

namespace mavrix {
namespace {

TEST(WarmUp, FillsTheCachesAndRunsFfprobeOnceWithVersion) {
    test::TempDir res;
    fs::path log = res / "runs.log";
    test::write_script(res / "ffmpeg" / "ffmpeg", "echo \"ffmpeg $*\" >> '" + log.string() + "'; echo v1");
    // The exit code 1 is deliberate: a failing ffprobe must neither disturb the warm-up nor keep
    // its path out of the cache.
    test::write_script(res / "ffmpeg" / "ffprobe", "echo \"ffprobe $*\" >> '" + log.string() + "'; exit 1");
    auto app = std::make_shared<test::FakeApp>(res.path(), std::nullopt);
    warm_up_tools(*app, app->state().tool_paths);
    // ffmpeg's capabilities (the version first, then the methods and the encoders at the same
    // time) go to the capability cache; ffprobe runs with -version.
    std::string first = test::read_file(log);
    // Two orders are accepted because the hwaccels and encoders queries run at the same time and
    // either may log first. The version line must come before both and ffprobe last.
    EXPECT_TRUE(first == "ffmpeg -version\nffmpeg -hide_banner -hwaccels\nffmpeg -hide_banner -encoders\nffprobe -version\n" ||
                first == "ffmpeg -version\nffmpeg -hide_banner -encoders\nffmpeg -hide_banner -hwaccels\nffprobe -version\n")
        << first;
    // The next start-up finds them there.
    auto next = std::make_shared<test::FakeApp>(res.path(), std::nullopt);
    warm_up_tools(*next, next->state().tool_paths);
    // The second app has a state of its own but the same resource folder. Only the ffprobe line is
    // added, so ffmpeg was not asked again.
    EXPECT_EQ(test::read_file(log), first + "ffprobe -version\n");
    auto cached = *app->state().tool_paths.lock();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->ffprobe, (res / "ffmpeg" / "ffprobe").string());
}

// Without any root the warm-up has to return normally and leave the cache empty.
TEST(WarmUp, IsSilentWithoutTools) {
    auto app = std::make_shared<test::FakeApp>(std::nullopt, std::nullopt);
    warm_up_tools(*app, app->state().tool_paths);
    EXPECT_FALSE(*app->state().tool_paths.lock());
}

}  // namespace
}  // namespace mavrix
