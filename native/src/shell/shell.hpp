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
#include "convert/running/conversion_state.hpp"
#include "commands/dispatcher.hpp"
#include "host/result.hpp"
#include "queue/queue_runner.hpp"
#include "shell/page_assets.hpp"

namespace mavrix::shell {

using CommandHandler = std::function<CommandOutcome(const AppPtr&, std::string_view command, const Json& args)>;
using StartupHook = std::function<void(AppHandle&)>;

// What run() registers before the shell starts.
struct Builder {
    std::shared_ptr<ConversionState> state;  // the one shared state
    std::shared_ptr<QueueService> queue;     // the conversion queue, kept across runs
    std::optional<std::filesystem::path> queue_file;  // its file, watched for other processes' changes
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

// How the process was started: "--automation" and video paths ("Apri con…" from a file
// manager, the desktop entry's %F, a drop on the launcher). The files reach the page as if they
// had been dropped on the window; a second launch hands them to the window already open.
struct LaunchOptions {
    bool automation = false;              // --automation: WebKitWebDriver may drive the window
    std::vector<std::string> files;       // absolute; "." and ".." resolved on the text alone; bytes
    std::vector<std::string> ignored;     // every other argument, as given
    std::vector<std::string> arguments;   // all of them, as given (handed over to a running window)
};

// Reads the arguments after the program name; a relative path is taken against cwd. With
// an empty cwd (it could not be determined) a relative path is ignored. A path named twice
// counts once.
LaunchOptions parse_launch_arguments(std::span<const std::string> args, const std::filesystem::path& cwd);

// The same for main()'s arguments against the current folder; each ignored argument gets a
// short line on standard error.
LaunchOptions read_launch_options(int argc, char** argv);

// The payload of the drop event: { paths: [...], position: { x, y } }.
Json drop_payload(std::span<const std::string> paths, int x, int y);

// The page scheme: mavrix://app/<key>.
inline constexpr std::string_view kPageScheme = "mavrix";
inline constexpr std::string_view kPageOrigin = "mavrix://app";

// The payload of a hand-over from a second launch: { paths: [...] }.
Json hand_over_payload(std::span<const std::string> paths);

// What a second launch learns from the window it found: its files were taken, or that window
// keeps another queue (another data folder) and this launch must open a window of its own.
inline constexpr int kHandedOverStatus = 0;
inline constexpr int kOtherInstanceStatus = 3;

// Whether a launch whose environment gives these XDG variables belongs to this instance: the
// same data folder, so the same queue.
bool same_instance(const std::function<const char*(const char*)>& their_environment);

// Shows the window and runs the event loop until the window closes; or, when a window of this
// user session is open already, hands it the files and ends. A failure text when the shell
// cannot start (no display).
Result<void> run(Builder builder, const Context& context, const LaunchOptions& options);

}  // namespace mavrix::shell
