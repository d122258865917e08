// The compiled-in page set: every key decompresses to its source file's bytes, media types
// follow the extension, anything else is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "shell/page_assets.hpp"
#include "shell/shell.hpp"
#include "support/test_paths.hpp"

namespace {

using namespace mavrix::shell;

// A path that cannot be opened gives an empty string, not an error, so a caller that compares
// contents has to rule out an empty result first. Binary mode keeps line endings and image bytes
// as they are on disk.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// key -> source path, as the build packed them.
std::map<std::string, std::string> manifest() {
    std::map<std::string, std::string> entries;
    std::ifstream in(mavrix::test::kPageManifest);
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        // The split is at the first tab, so a path may itself hold tabs. A line without a tab is
        // skipped, and a key that appears twice keeps its last path. A manifest that cannot be
        // opened gives an empty map, which the size check in the first test catches.
        if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return entries;
}

// The keys page_files.txt lists: the first word of each line that is not a comment.
std::set<std::string> listed_keys() {
    std::set<std::string> keys;
    std::ifstream in(mavrix::test::kPageList);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        // The extraction fails on a blank line, so key[0] is read only when there is a word. It
        // also skips leading blanks, which makes an indented # line a comment too. Whatever
        // follows the first word is ignored.
        if (words >> key && key[0] != '#') keys.insert(key);
    }
    return keys;
}

// Keys every build holds; the page script's modules come on top of them.
const char* kBaseKeys[] = {
    "/index.html",
    "/main.js",
    "/styles.css",
    "/assets/img/MavrixConverter.png",
    "/vendor/bootstrap/bootstrap.min.css",
    "/vendor/bootstrap/bootstrap.bundle.min.js",
    "/vendor/bootstrap-icons/bootstrap-icons.css",
    "/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2",
    "/vendor/bootstrap-icons/fonts/bootstrap-icons.woff",
    "/vendor/bootstrap-icons/bootstrap-icons.min.css",
    "/vendor/bootstrap-icons/bootstrap-icons.scss",
    "/vendor/bootstrap-icons/bootstrap-icons.json",
};

TEST(PageSet, HoldsTheListedKeysEachDecompressingToItsSource) {
    auto sources = manifest();
    auto listed = listed_keys();
    std::set<std::string> packed;
    for (const auto& file : page_files()) packed.insert(std::string(file.key));
    // Compared as sets: a key missing on either side fails, while order and repeats do not count.
    // The check is fatal because everything below walks the listed keys and expects each to be
    // packed.
    ASSERT_EQ(packed, listed);
    // Equal counts here, plus the lookup of each listed key in the loop, show that the manifest
    // holds the same keys and no others.
    ASSERT_EQ(sources.size(), listed.size());
    for (const char* key : kBaseKeys) EXPECT_TRUE(listed.count(key)) << key;

    std::size_t stored = 0, served = 0;
    for (const auto& key : listed) {
        SCOPED_TRACE(key);
        const PageFile* file = find_page_file(key);
        ASSERT_NE(file, nullptr);
        stored += file->compressed_size;
        served += file->size;
        auto bytes = decompress(*file);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        ASSERT_TRUE(sources.count(key));
        std::string source = read_bytes(sources[key]);
        // Without this, a source that could not be read would look like an empty file and could
        // match an empty result.
        ASSERT_FALSE(source.empty());
        // The comparison is made inside EXPECT_TRUE so that a mismatch prints the path, not the
        // contents of both files.
        EXPECT_TRUE(*bytes == source) << "differs from " << sources[key];
    }
    // The ratio is asked of the whole set, not of each file, since formats that are already
    // compressed, such as woff2 and png, hardly shrink. With 400 bytes stored, more than 800 must
    // be served.
    EXPECT_LT(stored * 2, served) << "the set is stored compressed";
}

// A script module left out of the list would load in a browser but not in the window.
TEST(PageSet, ListsEveryScriptOfThePage) {
    auto listed = listed_keys();
    const std::filesystem::path root(mavrix::test::kPageDir);
    std::size_t scripts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
        ++scripts;
        // The key is the path below the root with a slash in front: root/vendor/a.js becomes
        // /vendor/a.js. generic_string keeps forward slashes on every platform.
        std::string key = "/" + entry.path().lexically_relative(root).generic_string();
        EXPECT_TRUE(listed.count(key)) << key << " is not in page_files.txt";
    }
    // Guards the loop above, which would pass without checking anything if it found no script.
    EXPECT_GT(scripts, 1u);
}

TEST(PageSet, VendorFilesComeFromTheExactNpmVersions) {
    auto sources = manifest();
    // A key missing from the manifest makes operator[] add an empty path. That reads as an empty
    // text, the banner is not found and the test fails.
    EXPECT_NE(read_bytes(sources["/vendor/bootstrap/bootstrap.min.css"]).find("Bootstrap  v5.3.8"), std::string::npos);
    EXPECT_NE(read_bytes(sources["/vendor/bootstrap-icons/bootstrap-icons.css"]).find("Bootstrap Icons v1.13.1"),
              std::string::npos);
}

TEST(PageSet, OtherPathsHaveNoFile) {
    // Keys match byte for byte: letter case, a query, a doubled slash, dot segments or a trailing
    // newline each make a different path, and nothing is normalised before the lookup.
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.html?x=1", "/index.htm",
                             "/vendor/bootstrap/", "/vendor/bootstrap-icons/fonts/", "//index.html",
                             "/assets/img/../../index.html", "/main.js\n"}) {
        EXPECT_EQ(find_page_file(path), nullptr) << "\"" << path << "\"";
    }
}

TEST(PageSet, CorruptDataFailsToDecompress) {
    const PageFile* real = find_page_file("/styles.css");
    ASSERT_NE(real, nullptr);
    // A copy, because the packed bytes are const. It has to outlive the PageFile below, which only
    // points into it.
    std::string damaged(reinterpret_cast<const char*>(real->data), real->compressed_size);
    // Brotli has no checksum: a byte changed among the literals may still decode, so the
    // damage goes to the stream's header, which every decoder reads.
    damaged[0] ^= 0x5a;
    PageFile broken{real->key, reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), real->size};
    auto bytes = decompress(broken);
    EXPECT_FALSE(bytes.ok());

    // Half of the stream with the full size still declared: the input runs out before the stream
    // ends.
    PageFile truncated{real->key, real->data, real->compressed_size / 2, real->size};
    EXPECT_FALSE(decompress(truncated).ok());

    // Here the stream itself is intact and only the declared size is one too large, so decoding
    // without error is not enough: the length produced must also equal the size.
    PageFile wrong_size{real->key, real->data, real->compressed_size, real->size + 1};
    EXPECT_FALSE(decompress(wrong_size).ok());
}

TEST(PageSet, MediaTypeFollowsTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/main.js", "text/javascript"},
        {"/styles.css", "text/css"},
        {"/assets/img/MavrixConverter.png", "image/png"},
        {"/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2", "font/woff2"},
        {"/vendor/bootstrap-icons/fonts/bootstrap-icons.woff", "font/woff"},
        {"/vendor/bootstrap-icons/bootstrap-icons.json", "application/json"},
        {"/vendor/bootstrap-icons/bootstrap-icons.scss", "text/x-scss"},
        {"/X.PNG", "image/png"},
        {"/noextension", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    // Only the last extension counts, in any letter case: /X.PNG is a png, while /archive.tar.gz
    // is judged by .gz, which has no type of its own and falls back to application/octet-stream.
    for (const auto& c : cases) EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
}

TEST(Context, BuildsFromTheCompiledInConfiguration) {
    auto context = build_context();
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->window->label, "main");
    EXPECT_EQ(context->window->title, "Mavrix Video Converter");
    EXPECT_EQ(context->window->page, "/index.html");
    EXPECT_EQ(context->window->width, 1100);
    EXPECT_EQ(context->window->height, 850);
    EXPECT_EQ(context->window->min_width, 400);
    EXPECT_FALSE(context->window->centered);
    EXPECT_FALSE(context->window->keyboard_zoom);
    EXPECT_EQ(context->product->name, "MavrixVideoConverter");
    EXPECT_EQ(context->product->version, "0.1.0");
    EXPECT_EQ(context->default_icon_rgba.size(), 32u * 32u * 4u);
    // The icon is not blank: some pixels are opaque, the corners are transparent.
    EXPECT_EQ(context->default_icon_rgba[3], 0);
    // Four bytes a pixel, alpha last, rows of 32 pixels: row 16, column 16 is at 2048 + 64 + 3 =
    // 2115. Index 3 above is the alpha of the top left pixel.
    EXPECT_EQ(context->default_icon_rgba[16 * 32 * 4 + 16 * 4 + 3], 255);
    EXPECT_NE(context->bridge_script.find("window.shell"), std::string_view::npos);
    // The slot must still be unfilled here: bridge_source replaces it with the file server's
    // prefix, which holds a port known only at run time.
    EXPECT_NE(context->bridge_script.find("@FILE_URL_PREFIX@"), std::string_view::npos);
}

TEST(LaunchOptions, AutomationOnlyWhenAsked) {
    char app[] = "mavrix-video-converter", automation[] = "--automation", file[] = "/tmp/video.mp4";
    // Laid out like a real argv: a null pointer ends the array and is not part of the count.
    char* plain[] = {app, nullptr};
    EXPECT_FALSE(read_launch_options(1, plain).automation);
    char* driven[] = {app, automation, file, nullptr};
    auto options = read_launch_options(3, driven);
    EXPECT_TRUE(options.automation);
    // Neither the program's name nor the switch may end up among the files.
    EXPECT_EQ(options.files, std::vector<std::string>{"/tmp/video.mp4"});
}

}  // namespace
