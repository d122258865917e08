// Local files for the page: the addresses of the loopback server and the grants that decide
// which paths it serves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/local_files.hpp"
#include "support/fixtures.hpp"
#include "tools/private_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mavrix::shell;
using mavrix::test::TempDir;
using mavrix::test::write_file;

const std::string kToken(64, 'a');
const std::string kPrefix = "http://127.0.0.1:4321/" + kToken + "/";

// The request path the server sees for an address.
std::string request_path_of(const std::string& url) { return url.substr(std::string("http://127.0.0.1:4321").size()); }

TEST(LocalFileAddress, EveryPathSurvivesTheRoundTrip) {
    for (const char* path : {"/tmp/video.mp4", "/home/me/Video con spazi/film #1?.mkv", "/tmp/100%/a%2Fb.mov",
                             "/tmp/città/perché.webm", "/tmp/new\nline.mp4", "/tmp/../etc/hostname", "/"}) {
        std::string url = local_file_url(kPrefix, path);
        EXPECT_EQ(url.rfind(kPrefix, 0), 0u);
        EXPECT_EQ(url.find_first_of("?# \n", kPrefix.size()), std::string::npos) << url;
        auto back = path_from_request(request_path_of(url), kToken);
        ASSERT_TRUE(back) << url;
        EXPECT_EQ(*back, path);
    }
}

TEST(LocalFileAddress, RefusesAWrongTokenARelativePathAndBadEscapes) {
    std::string good = "/" + kToken + "/%2Ftmp%2Fa.mp4";
    ASSERT_TRUE(path_from_request(good, kToken));
    const std::string refused[] = {
        "/" + std::string(64, 'b') + "/%2Ftmp%2Fa.mp4",   // another token
        "/" + kToken.substr(1) + "/%2Ftmp%2Fa.mp4",       // a shorter one
        "/" + kToken + "x/%2Ftmp%2Fa.mp4",                // a longer one
        "/" + kToken + "%2Ftmp%2Fa.mp4",                  // no separator
        "/" + kToken + "/tmp%2Fa.mp4",                    // relative
        "/" + kToken + "/",                               // empty
        "/" + kToken + "/%2Ftmp%2Fa%00.mp4",              // NUL
        "/" + kToken + "/%2Ftmp%2F%zz",                   // bad escape
        "/%2Ftmp%2Fa.mp4",                                // no token at all
        "",
    };
    for (const auto& path : refused) EXPECT_FALSE(path_from_request(path, kToken)) << path;
    EXPECT_FALSE(path_from_request("//%2Ftmp", "")) << "an empty token opens nothing";
}

TEST(LocalFileAddress, TokensAreFreshHex) {
    std::string a = new_access_token(), b = new_access_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// The path a grant check lets through, or an empty path.
fs::path allowed_path(const LocalFileGrants& grants, const fs::path& path) {
    auto allowed = grants.allowed_file(path.string());
    return allowed ? allowed->path : fs::path();
}

TEST(LocalFileGrants, ServesChosenFilesAndTheSnapshotImagesOnly) {
    TempDir dir;
    write_file(dir / "chosen.mp4", "chosen");
    write_file(dir / "other.mp4", "other");
    fs::create_symlink(dir / "chosen.mp4", dir / "link-to-chosen.mp4");
    fs::create_symlink(dir / "other.mp4", dir / "link-to-other.mp4");
    fs::create_directories(dir / "folder");

    auto snapshots = mavrix::private_temp_dir();
    ASSERT_TRUE(snapshots.ok()) << snapshots.error();
    const std::string pid = std::to_string(::getpid());
    fs::path snapshot = *snapshots / ("vexo_trim_" + pid + "_500.jpg");
    write_file(snapshot, "jpeg");
    // Also private, never served: another file of the folder (two-pass statistics), and
    // a snapshot name that is a link to a file elsewhere.
    fs::path statistics = *snapshots / ("vexo_passlog_" + pid + "-0.log");
    write_file(statistics, "stats");
    fs::path escape = *snapshots / ("vexo_trim_" + pid + "_1000.jpg");
    fs::remove(escape);  // left by a killed process of the same id
    fs::create_symlink(dir / "other.mp4", escape);

    LocalFileGrants grants;
    EXPECT_TRUE(grants.grant((dir / "chosen.mp4").string()));
    EXPECT_FALSE(grants.grant((dir / "missing.mp4").string()));
    EXPECT_FALSE(grants.grant((dir / "folder").string()));

    auto canonical_chosen = fs::canonical(dir / "chosen.mp4");
    EXPECT_EQ(allowed_path(grants, dir / "chosen.mp4"), canonical_chosen);
    EXPECT_EQ(allowed_path(grants, dir / "link-to-chosen.mp4"), canonical_chosen);
    EXPECT_EQ(allowed_path(grants, dir / "." / "chosen.mp4"), canonical_chosen);
    EXPECT_EQ(allowed_path(grants, snapshot), fs::canonical(snapshot));

    for (const fs::path& refused : {dir / "other.mp4", dir / "link-to-other.mp4", dir / "missing.mp4", dir.path(),
                                    dir / "folder", fs::path("/etc/hostname"), escape, statistics, *snapshots}) {
        EXPECT_FALSE(grants.allowed_file(refused.string())) << refused;
    }
    fs::remove(snapshot);
    fs::remove(statistics);
    fs::remove(escape);
}

TEST(LocalFileGrants, RemembersWhichFileWasGranted) {
    TempDir dir;
    write_file(dir / "chosen.mp4", "chosen");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "chosen.mp4").c_str(), &st), 0);
    LocalFileGrants grants;
    ASSERT_TRUE(grants.grant((dir / "chosen.mp4").string()));
    auto allowed = grants.allowed_file((dir / "chosen.mp4").string());
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->identity, (FileIdentity{st.st_dev, st.st_ino}));

    // A snapshot image has no granted identity: it is made after the page asked for it.
    auto snapshots = mavrix::private_temp_dir();
    ASSERT_TRUE(snapshots.ok()) << snapshots.error();
    fs::path snapshot = *snapshots / ("vexo_trim_" + std::to_string(::getpid()) + "_0.jpg");
    write_file(snapshot, "jpeg");
    auto image = grants.allowed_file(snapshot.string());
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->identity);
    fs::remove(snapshot);
}

}  // namespace
