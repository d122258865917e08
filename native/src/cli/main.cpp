// mavrix-cli: the headless front end over the same commands as the window.
#include <signal.h>

#include <algorithm>
#include <chrono>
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
#include "tools/process.hpp"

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
    "Ctrl-C o SIGTERM interrompono qualsiasi comando (uscita 130 o 143); una conversione\n"
    "termina comunque con il suo evento finale.\n"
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

    // Waits for the job's final event, then ends the process: 0 after "done", 1 after
    // "error", 128 + the signal when one stopped the job (stop_signal() tells which). Log
    // readers may still be writing: the output lock is kept to the end and the process
    // leaves without running destructors under their feet.
    template <class StopSignal>
    [[noreturn]] void exit_after_end(StopSignal stop_signal) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
        std::cout.flush();
        const int sig = stop_signal();
        std::_Exit(sig ? 128 + sig : succeeded_ ? 0 : 1);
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

void cancel_job(const std::shared_ptr<CliApp>& app) {
    auto cancelled = mavrix::dispatch(app, "cancel_conversion", Json::object());
    if (cancelled.kind == mavrix::CommandOutcome::Kind::Failure) std::cerr << cancelled.failure << std::endl;
}

// How long a command whose tool was killed may take to notice before the process goes.
constexpr std::chrono::milliseconds kStopGrace{1500};

// Control-C (SIGINT) and termination requests (SIGTERM) end every command promptly, with
// exit status 128 + the signal: a running conversion is cancelled and still ends with its
// final event; any other command has its tool killed and reaped and prints nothing.
class Interruption {
public:
    enum class Phase { Command, Job, Answered };

    explicit Interruption(sigset_t watched) : watched_(watched) {}

    // A signal that came before the command began (it stays pending while blocked).
    int pending() const {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) != 0) return 0;
        for (int sig : {SIGINT, SIGTERM})
            if (sigismember(&watched_, sig) && sigismember(&pending, sig)) return sig;
        return 0;
    }

    void watch(std::shared_ptr<CliApp> app) {
        std::thread([this, app] {
            int sig = 0;
            while (sigwait(&watched_, &sig) == 0) on_signal(app, sig);
        }).detach();
    }

    // The command has answered: Job when a conversion was started and is followed from
    // now on, Answered otherwise. Returns the signal that came meanwhile, if any.
    int settle(Phase next) {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = next;
        settled_.notify_all();
        return signal_;
    }

    int signal() {
        std::lock_guard<std::mutex> lock(mutex_);
        return signal_;
    }

private:
    void on_signal(const std::shared_ptr<CliApp>& app, int sig) {
        Phase phase;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (phase_ == Phase::Answered) return;  // the process is ending with its answer
            if (!signal_) signal_ = sig;
            phase = phase_;
        }
        if (phase == Phase::Job) {
            cancel_job(app);  // its final event ends the process
            return;
        }
        // The command runs on the main thread: its tool is killed (and no other starts), so
        // it returns at once and main ends the process. Should it not, end it from here.
        mavrix::stop_all_children();
        std::unique_lock<std::mutex> lock(mutex_);
        if (settled_.wait_for(lock, kStopGrace, [&] { return phase_ != Phase::Command; })) return;
        std::fflush(nullptr);
        std::_Exit(128 + signal_);
    }

    const sigset_t watched_;
    std::mutex mutex_;
    std::condition_variable settled_;
    Phase phase_ = Phase::Command;
    int signal_ = 0;
};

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

    // Control-C and termination requests go to a watcher thread; every other thread, and so
    // every thread started later, keeps them blocked. The tools run in process groups of
    // their own and never see the terminal's signal: the watcher decides.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto& interruption = *new Interruption(watched);  // the watcher uses it until the process ends
    if (int sig = interruption.pending()) return 128 + sig;
    auto app = std::make_shared<CliApp>();
    interruption.watch(app);

    auto outcome = mavrix::dispatch(app, command, args);
    const bool job_started =
        command == "start_conversion" && outcome.kind == mavrix::CommandOutcome::Kind::Value;
    const int sig = interruption.settle(job_started ? Interruption::Phase::Job : Interruption::Phase::Answered);
    if (sig) {
        if (job_started) {
            cancel_job(app);
            app->exit_after_end([&] { return interruption.signal(); });
        }
        (void)mavrix::wait_children_reaped(kStopGrace);
        std::fflush(nullptr);
        std::_Exit(128 + sig);
    }

    switch (outcome.kind) {
        case mavrix::CommandOutcome::Kind::NotHandled:
            return usage();
        case mavrix::CommandOutcome::Kind::Failure:
            std::cerr << outcome.failure << std::endl;
            return 1;
        case mavrix::CommandOutcome::Kind::Value:
            break;
    }
    if (!job_started) {
        std::cout << outcome.value.dump() << std::endl;
        return 0;
    }
    app->exit_after_end([&] { return interruption.signal(); });
}
