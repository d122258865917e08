#include <cstring>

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

LaunchOptions read_launch_options(int argc, char** argv) {
    LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            options.files.emplace_back(argv[i]);
    }
    return options;
}

}  // namespace mavrix::shell
