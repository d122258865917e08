#pragma once
// The desktop shell as the rest of the program sees it: a builder that collects the
// registrations, a context built from the compiled-in configuration, and run(). The GTK
// backend (gtk/) implements run(); nothing outside this folder includes GTK or WebKit.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
#include "commands/dispatcher.hpp"
#include "host/result.hpp"
#include "shell/page_assets.hpp"

namespace mavrix::shell {

using CommandHandler = std::function<CommandOutcome(const AppPtr&, std::string_view command, const Json& args)>;
using StartupHook = std::function<void(AppHandle&)>;

// What run() registers before the shell starts.
struct Builder {
    std::shared_ptr<ConversionState> state;  // the one shared state
    std::shared_ptr<QueueService> queue;     // the conversion queue, kept across runs
    // The start-up warm-up: setup runs once the window has first been drawn, after_load once
    // the page has first loaded, both on a start-up thread of their own. Commands do not wait
    // for either.
    StartupHook setup;
    StartupHook after_load;
    bool file_dialogs = false;               // shell.dialog.open / save
    bool link_opener = false;                // outside links go to the system's handler
    CommandHandler commands;                 // replaces the shell's default (none)
};

struct ProductIdentity {
    std::string_view name;        // one word
    std::string_view title;       // window and page title
    std::string_view version;
    std::string_view identifier;  // reverse-domain
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page;  // key of the page the window opens
    int width;
    int height;
    int min_width;
    bool resizable;
    bool centered;
    bool focused;
    bool visible;
    bool decorations;
    bool file_drop;
    bool keyboard_zoom;
};

// The compiled-in configuration the shell receives.
struct Context {
    const ProductIdentity* product;
    const WindowConfig* window;
    std::span<const PageFile> pages;
    std::span<const unsigned char> default_icon_rgba;  // 32 x 32 RGBA
    std::string_view bridge_script;                    // injected before the page's scripts
};

// Checks the compiled-in configuration: every page file decompresses to its size, the
// window's page is among them, the icon has 32 x 32 RGBA pixels.
Result<Context> build_context();

// How the process was started: "--automation" and at most one video path ("Apri con…" from
// a file manager, the desktop entry's %f). That file reaches the page as if it had been
// dropped on the window.
struct LaunchOptions {
    bool automation = false;            // --automation: WebKitWebDriver may drive the window
    std::optional<std::string> file;    // absolute; "." and ".." resolved on the text alone
    std::vector<std::string> ignored;   // every other argument, as given
};

// Reads the arguments after the program name; a relative path is taken against cwd. With
// an empty cwd (it could not be determined) a relative path is ignored.
LaunchOptions parse_launch_arguments(std::span<const std::string> args, const std::filesystem::path& cwd);

// The same for main()'s arguments against the current folder; each ignored argument gets a
// short line on standard error.
LaunchOptions read_launch_options(int argc, char** argv);

// The payload of the drop event: { paths: [...], position: { x, y } }.
Json drop_payload(std::span<const std::string> paths, int x, int y);

// The page scheme: mavrix://app/<key>.
inline constexpr std::string_view kPageScheme = "mavrix";
inline constexpr std::string_view kPageOrigin = "mavrix://app";

// Shows the window and runs the event loop until the window closes. A failure text when
// the shell cannot start (no display).
Result<void> run(Builder builder, const Context& context, const LaunchOptions& options);

}  // namespace mavrix::shell
