// mavrix-cli: the headless front end over the same commands as the window.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
#include "commands/dispatcher.hpp"
#include "host/events.hpp"

namespace {

using mavrix::Json;

const char* kUsage =
    "Uso: mavrix-cli COMANDO [ARGOMENTI-JSON]\n"
    "\n"
    "Comandi:\n"
    "  ffmpeg_info                                   versione, accelerazioni e encoder di ffmpeg\n"
    "  probe_media '{\"inputPath\":\"video.mp4\"}'       durata, dimensione e bitrate\n"
    "  trim_snapshot '{\"inputPath\":\"video.mp4\",\"timestampSeconds\":12.3}'\n"
    "                                                un fotogramma JPEG, ne stampa il percorso\n"
    "  start_conversion '{\"request\":{...}}'          converte; stampa ogni evento come riga JSON\n"
    "                                                {\"event\":...,\"payload\":...} fino alla fine\n"
    "  cancel_conversion                             (per completezza: Ctrl-C annulla una conversione)\n"
    "\n"
    "La risposta va su standard output (uscita 0), un errore su standard error (uscita 1);\n"
    "comando sconosciuto o JSON illeggibile: questo aiuto (uscita 2).\n"
    "Campi di request: input_path, output_path, container (mp4|mkv|mov|webm),\n"
    "hw (auto|none|nvenc|qsv|amf), vcodec (h264|hevc|vp9|av1), acodec (copy|aac|opus|mp3),\n"
    "facoltativi: video_bitrate_kbps, audio_bitrate_kbps, rate_control (vbr|cbr), pass_count (1|2),\n"
    "framerate, trim_start_seconds, trim_end_seconds.\n";

class CliApp final : public mavrix::AppHandle {
public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        std::cout << line.dump() << std::endl;
        if (event == mavrix::kEventDone || event == mavrix::kEventError) {
            finished_ = true;
            succeeded_ = event == mavrix::kEventDone;
            done_.notify_all();
        }
    }
    mavrix::ConversionState& state() override { return state_; }

    // Waits for the job's final event, then ends the process with 0 after "done" and 1
    // after "error". Log readers may still be writing: the output lock is kept to the end
    // and the process leaves without running destructors under their feet.
    [[noreturn]] void exit_after_end() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
        std::cout.flush();
        std::_Exit(succeeded_ ? 0 : 1);
    }

private:
    mavrix::ConversionState state_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool succeeded_ = false;
};

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const auto& names = mavrix::command_names();
    if (std::find(names.begin(), names.end(), command) == names.end()) return usage();

    Json args = Json::object();
    if (argc == 3) {
        args = Json::parse(argv[2], nullptr, false);
        if (args.is_discarded()) return usage();
    }

    // Control-C and termination are handled by a watcher thread, which cancels a running
    // conversion; ffmpeg runs in its own process group and never sees the terminal's signal.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto app = std::make_shared<CliApp>();
    auto outcome = mavrix::dispatch(app, command, args);
    switch (outcome.kind) {
        case mavrix::CommandOutcome::Kind::NotHandled:
            return usage();
        case mavrix::CommandOutcome::Kind::Failure:
            std::cerr << outcome.failure << std::endl;
            return 1;
        case mavrix::CommandOutcome::Kind::Value:
            break;
    }
    if (command != "start_conversion") {
        std::cout << outcome.value.dump() << std::endl;
        return 0;
    }

    std::thread watcher([app, watched] {
        int sig = 0;
        while (sigwait(&watched, &sig) == 0) {
            auto cancelled = mavrix::dispatch(app, "cancel_conversion", Json::object());
            if (cancelled.kind == mavrix::CommandOutcome::Kind::Failure) std::cerr << cancelled.failure << std::endl;
        }
    });
    watcher.detach();
    app->exit_after_end();
}
