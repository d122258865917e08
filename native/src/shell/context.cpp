/*
 * Assembles the program's built-in data into one Context, turns the command line into
 * LaunchOptions, and builds JSON payloads out of file paths. Reading the command line is split in
 * two: read_launch_options asks the system for the working directory and prints the rejected
 * arguments, while parse_launch_arguments works only from what it is given. The Context points at
 * constants with static storage, so its product and window pointers stay valid for the whole run.
 */
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "host/path_text.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"
#include "shell/shell.hpp"

namespace mavrix::shell {

// Filled by the build (asset_packer blob).
extern const unsigned char kWindowIconRgba[];
extern const std::size_t kWindowIconRgba_size;
extern const unsigned char kBridgeScript[];
extern const std::size_t kBridgeScript_size;

namespace {

constexpr ProductIdentity kProduct{
    .name = "MavrixVideoConverter",
    .title = "Mavrix Video Converter",
    .version = MAVRIX_VERSION,
    .identifier = "com.mavrix.VideoConverter",
};

constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "Mavrix Video Converter",
    .page = "/index.html",
    .width = 1100,
    .height = 850,
    .min_width = 400,
    .resizable = true,
    .centered = false,
    .focused = true,
    .visible = true,
    .decorations = true,
    .file_drop = true,
    .keyboard_zoom = false,
};

constexpr std::size_t kIconBytes = 32 * 32 * 4;

}  // namespace

Result<Context> build_context() {
    // Unpacks each embedded page once and drops the result, so a blob that cannot be decompressed
    // fails here with its own error rather than when the page is requested.
    for (const auto& file : page_files()) {
        auto bytes = decompress(file);
        if (!bytes) return fail(bytes.error());
    }
    if (!find_page_file(kMainWindow.page))
        return fail("the window's page " + std::string(kMainWindow.page) + " is not compiled in");
    if (kWindowIconRgba_size != kIconBytes)
        return fail("the default window icon has " + std::to_string(kWindowIconRgba_size) + " bytes, not " +
                    std::to_string(kIconBytes));
    return Context{
        .product = &kProduct,
        .window = &kMainWindow,
        .pages = page_files(),
        .default_icon_rgba = {kWindowIconRgba, kWindowIconRgba_size},
        .bridge_script = {reinterpret_cast<const char*>(kBridgeScript), kBridgeScript_size},
    };
}

LaunchOptions parse_launch_arguments(std::span<const std::string> args, const std::filesystem::path& cwd) {
    LaunchOptions options;
    options.arguments.assign(args.begin(), args.end());
    for (const auto& arg : args) {
        if (arg == "--automation") {
            options.automation = true;
            continue;
        }
        // Options are not paths (a file named "-x.mp4" is reachable as "./-x.mp4").
        std::filesystem::path path(arg);
        // An empty cwd means the directory is unknown: relative paths are then ignored, while
        // absolute ones still work. The empty() test must come before front(), which needs at
        // least one character.
        bool usable = !arg.empty() && arg.front() != '-' && (path.is_absolute() || !cwd.empty());
        if (!usable) {
            options.ignored.push_back(arg);
            continue;
        }
        // Normalising works on the text alone, so the file need not exist and links are not
        // followed. With cwd /home/u, "a.mp4" and "./b/../a.mp4" both become "/home/u/a.mp4" and
        // are listed once, at the first one's position.
        std::string file = (path.is_absolute() ? path : cwd / path).lexically_normal().string();
        if (std::find(options.files.begin(), options.files.end(), file) == options.files.end())
            options.files.push_back(std::move(file));
    }
    return options;
}

LaunchOptions read_launch_options(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ec;
    // The error_code overload reports a failed lookup through ec instead of throwing; clearing cwd
    // then makes parse_launch_arguments refuse relative paths.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    LaunchOptions options = parse_launch_arguments(args, cwd);
    for (const auto& arg : options.ignored)
        std::fprintf(stderr,
                     "mavrix-video-converter: argomento ignorato: \"%s\" (si accettano solo --automation e file "
                     "video)\n",
                     path_to_text(arg).c_str());
    return options;
}

Json drop_payload(std::span<const std::string> paths, int x, int y) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path_to_json_text(path));
    Json payload = Json::object();
    payload["paths"] = std::move(list);
    payload["position"] = Json{{"x", x}, {"y", y}};
    return payload;
}

Json hand_over_payload(std::span<const std::string> paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(path_to_json_text(path));
    return Json{{"paths", std::move(list)}};
}

// Compares the data folder found through the other process's environment with the one found
// through our own, so processes with different data folders count as separate instances.
bool same_instance(const std::function<const char*(const char*)>& their_environment) {
    return user_folder(UserFolder::Data, their_environment) == user_folder(UserFolder::Data);
}

}  // namespace mavrix::shell
