#include "lib.hpp"

#include <cstdio>
#include <memory>

#include "commands/dispatcher.hpp"
#include "convert/running/cancel_conversion.hpp"
#include "convert/hardware/hardware_methods.hpp"
#include "convert/running/inflight_record.hpp"
#include "queue/queue_runner.hpp"
#include "shell/shell.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

namespace {

constexpr int kContextFailureStatus = 101;
constexpr int kShellFailureStatus = 1;

}  // namespace

int run(int argc, char** argv) {
    // 1-2: the builder and the one shared state, both members empty.
    shell::Builder builder;
    auto state = std::make_shared<ConversionState>();
    builder.state = state;
    // The queue comes back from the user's data folder; the page asks for it at start-up.
    builder.queue_file = default_queue_file();
    builder.queue = std::make_shared<QueueService>(builder.queue_file);
    auto queue = builder.queue;

    // 3: the start-up warm-up: remove what a killed conversion of an earlier run left behind,
    // resolve the tools and fill the capability cache while the page loads, then run ffprobe
    // once. Its failures are silent; the page learns about the tools through ffmpeg_info.
    // The hardware methods' one-frame tests follow, so the page's question about them (made
    // once it has drawn) finds their answers cached.
    builder.setup = [](AppHandle& app) {
        (void)remove_abandoned_in_flight();
        warm_up_capabilities(app, conversion_state(app).tool_paths);
        (void)hardware_methods(app, conversion_state(app));
    };
    builder.after_load = [](AppHandle& app) { warm_up_ffprobe(app, conversion_state(app).tool_paths); };

    // 4: the file dialogs, then the link opener.
    builder.file_dialogs = true;
    builder.link_opener = true;

    // 5: the command dispatcher.
    builder.commands = [](const AppPtr& app, std::string_view command, const Json& args) {
        return dispatch(app, command, args);
    };

    // 6: the compiled-in configuration.
    auto context = shell::build_context();
    if (!context) {
        std::fprintf(stderr, "mavrix-video-converter: the compiled-in context failed during its creation: %s\n",
                     context.error().c_str());
        return kContextFailureStatus;
    }

    // 7-8: run the window until it closes.
    auto ran = shell::run(std::move(builder), *context, shell::read_launch_options(argc, argv));
    if (!ran) {
        std::fprintf(stderr, "mavrix-video-converter: errore durante l'esecuzione dell'applicazione: %s\n",
                     ran.error().c_str());
        return kShellFailureStatus;
    }

    // The shell has stopped every tool child on its way out (a command may still be running
    // on its thread, which is why main() leaves without static destructors). What is left is
    // the half-written temporary file of a running conversion: removed, so the chosen output
    // stays as it was. The slot's lock is free at once, as no tool can run any more.
    if (auto stopped = stop_conversion_at_quit(*state); !stopped)
        std::fprintf(stderr, "mavrix-video-converter: %s\n", stopped.error().c_str());
    // The same for the items a queue run converts beside it.
    for (const auto& lane : queue->lane_states())
        if (auto stopped = stop_conversion_at_quit(*lane); !stopped)
            std::fprintf(stderr, "mavrix-video-converter: %s\n", stopped.error().c_str());
    return 0;
}

}  // namespace mavrix
