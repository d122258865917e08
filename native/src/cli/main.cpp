// mavrix-cli: the headless front end over the same commands as the window.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/running/inflight_record.hpp"
#include "host/app_handle.hpp"
#include "convert/running/conversion_state.hpp"
#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "host/path_text.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"
#include "queue/queue_files.hpp"
#include "queue/queue_commands.hpp"
#include "queue/queue_runner.hpp"
#include "queue/queue_work.hpp"
#include "tools/process.hpp"

namespace {

using mavrix::Json;

const char* kUsage =
    "Uso: mavrix-cli COMANDO [ARGOMENTI-JSON]\n"
    "\n"
    "Comandi:\n"
    "  ffmpeg_info                                   versione, accelerazioni e encoder di ffmpeg\n"
    "  probe_media '{\"inputPath\":\"video.mp4\"}'       durata, dimensione, bitrate, tracce e capitoli\n"
    "  trim_snapshot '{\"inputPath\":\"video.mp4\",\"timestampSeconds\":12.3}'\n"
    "                                                un fotogramma JPEG, ne stampa il percorso\n"
    "  start_conversion '{\"request\":{...}}'          converte; stampa ogni evento come riga JSON\n"
    "                                                {\"event\":...,\"payload\":...,\"job_id\":N} fino alla\n"
    "                                                fine; il primo, conversion://started, dice l'id\n"
    "                                                del lavoro\n"
    "  cancel_conversion ['{\"job_id\":N}']            (per completezza: Ctrl-C annulla una conversione)\n"
    "  queue FILE                                    converte uno per uno gli elementi non ancora\n"
    "                                                convertiti di un file di coda (lo stesso formato di\n"
    "                                                queue.json); ogni evento porta \"item\", la posizione\n"
    "                                                dell'elemento; uscita 0 se tutti sono convertiti\n"
    "  queue FILE --jobs N, queue_start --jobs N     fino a N elementi (da 1 a 4) convertiti insieme\n"
    "  queue_start                                   converte la coda della finestra, come \"Avvia coda\"\n"
    "                                                (rifiutato se un altro processo la sta già convertendo)\n"
    "  queue_work DIR [--map DA=A]… [--write-root CARTELLA]… [--shard K/N|auto|auto/N]\n"
    "                                                converte gli elementi della coda nella cartella DIR\n"
    "                                                insieme ad altri worker (anche su altri computer)\n"
    "                                                finché non ne resta nessuno; uscita 1 se uno fallisce\n"
    "  queue_stop                                    chiede al processo che converte la coda di fermarsi\n"
    "                                                dopo l'elemento in corso (rifiutato se nessuno la converte)\n"
    "  queue_list, queue_add, queue_remove, queue_move, queue_retry, queue_remove_done,\n"
    "  settings_load, settings_save, preset_list, preset_save, preset_delete,\n"
    "  startup_save '{\"startup\":{\"mode\":\"initial|last|preset\",\"preset\":...}}'\n"
    "                                                la coda, i preset della finestra e come parte\n"
    "                                                il modulo (settings_load risponde \"startup\")\n"
    "  container_rules, hardware_methods, source_audio '{\"inputPath\":...}',\n"
    "  output_exists '{\"path\":...}'                 cosa offre la finestra: codec e audio per\n"
    "                                                contenitore, metodi hardware che funzionano qui,\n"
    "                                                l'audio del file, se l'output esiste già\n"
    "\n"
    "La risposta va su standard output (uscita 0), un errore su standard error (uscita 1);\n"
    "comando sconosciuto o JSON illeggibile: questo aiuto (uscita 2).\n"
    "Un file di output che esiste già viene sostituito senza domande (start_conversion, queue,\n"
    "queue_start): a differenza della finestra, mavrix-cli non chiede conferma.\n"
    "Ctrl-C o SIGTERM interrompono qualsiasi comando (uscita 130 o 143); una conversione\n"
    "termina comunque con il suo evento finale; una coda annulla l'elemento in corso e si ferma.\n"
    "Campi di request: input_path, output_path, container (mp4|mkv|mov|webm),\n"
    "hw (auto|none|nvenc|qsv|amf), vcodec (h264|hevc|vp9|av1), acodec (copy|aac|opus|mp3),\n"
    "facoltativi: video_bitrate_kbps, audio_bitrate_kbps, rate_control (vbr|cbr), pass_count (1|2),\n"
    "framerate, trim_start_seconds, trim_end_seconds,\n"
    "audio_tracks e subtitle_tracks (liste degli indici delle tracce da tenere, come \"index\" in\n"
    "probe_media; assenti: tutte), keep_chapters_metadata (false: senza capitoli e metadati),\n"
    "target_size_mb (dimensione massima in MB da 1.000.000 di byte: calcola il bitrate video, 2 pass\n"
    "dove l'encoder li fa; rifiutata con la dimensione minima raggiungibile se non basta),\n"
    "max_height (altezza in pixel, es. 720: la larghezza segue le proporzioni; mai ingrandito).\n"
    "Corretto senza chiedere, perché il file si apra ovunque: H.264 a 8 bit 4:2:0 (HEVC, VP9 e AV1\n"
    "a 8 o 10 bit 4:2:0), HDR convertito in SDR dove l'uscita non lo conserva, video interlacciato\n"
    "deinterlacciato, lati dispari resi pari, HEVC in MP4/MOV marcato hvc1, indice di MP4/MOV\n"
    "all'inizio del file, audio che ffmpeg da solo non scriverebbe (Opus e AAC oltre 8 canali:\n"
    "ridotti a 8; MP3 in MP4 sotto 16 kHz: ricampionato a 16 kHz). Il log dice ogni correzione.\n"
    "preset_list risponde anche \"destinations\", i preset predefiniti (non modificabili).\n"
    "Un percorso con byte che non sono UTF-8 si scrive così com'è, oppure con ogni byte come\n"
    "\\u0000 seguito da due cifre esadecimali (\"/v/a\\u0000ff.mp4\"): è la forma delle risposte.\n";

class CliApp final : public mavrix::AppHandle {
public:
    void emit(const std::string& event, const Json& payload, const mavrix::EventTags& tags = {}) override {
        std::lock_guard<std::mutex> lock(mutex_);
        print(event, payload, tags);
        // A conversion ends with its final event; a queue run (whose items' events carry the
        // item) with its summary.
        if (!tags.item_index && (event == mavrix::kEventDone || event == mavrix::kEventError))
            finish(event == mavrix::kEventDone);
        if (event == mavrix::kEventQueueFinished)
            finish(payload.value("failed", 1) == 0 && payload.value("cancelled", 1) == 0 && !payload.value("stopped", true));
    }
    void* find_service(const std::type_info& type) override {
        if (type == typeid(mavrix::ConversionState)) return &state_;
        if (type == typeid(mavrix::QueueService)) return queue();
        return nullptr;
    }

    // The window's queue, in the user's data folder; or the items of a queue file.
    mavrix::QueueService* queue() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_) queue_ = std::make_unique<mavrix::QueueService>(mavrix::default_queue_file());
        return queue_.get();
    }
    void use_queue_items(std::vector<mavrix::QueueItem> items) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = std::make_unique<mavrix::QueueService>(std::nullopt);
        queue_->store.assign(std::move(items));
    }

    // Waits for the final event, then ends the process: 0 after success, 1 after a failure,
    // 128 + the signal when one stopped the work (stop_signal() tells which). Log readers may
    // still be writing: the output lock is kept to the end and the process leaves without
    // running destructors under their feet.
    template <class StopSignal>
    [[noreturn]] void exit_after_end(StopSignal stop_signal) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_; });
        std::cout.flush();
        const int sig = stop_signal();
        std::_Exit(sig ? 128 + sig : succeeded_ ? 0 : 1);
    }

private:
    void print(const std::string& event, const Json& payload, const mavrix::EventTags& tags) {
        Json line = Json::object();
        line["event"] = event;
        line["payload"] = payload;
        if (tags.item_index) line["item"] = *tags.item_index;
        if (tags.job_id) line["job_id"] = *tags.job_id;
        std::cout << line.dump() << std::endl;
    }
    void finish(bool success) {
        finished_ = true;
        succeeded_ = success;
        done_.notify_all();
    }

    mavrix::ConversionState state_;
    std::unique_ptr<mavrix::QueueService> queue_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool succeeded_ = false;
};

// Reads a queue file for "queue FILE" (with its journal, when it is a window's live queue): the
// items not yet converted wait to run again; the converted ones stay as they are (they count as
// converted). The file is read, never written.
mavrix::Result<std::vector<mavrix::QueueItem>> read_queue_file(const std::string& path) {
    auto items = mavrix::peek_queue_file(path);
    if (!items) return mavrix::fail("File di coda illeggibile (" + mavrix::path_to_text(path) + "): " + items.error());
    if (!*items) return mavrix::fail("File di coda non trovato: " + mavrix::path_to_text(path));
    for (auto& item : **items)
        if (item.state != mavrix::ItemState::Done) {
            item.state = mavrix::ItemState::Waiting;
            item.error.reset();
            item.claim.reset();
        }
    return std::move(**items);
}

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

void cancel_job(const std::shared_ptr<CliApp>& app) {
    auto cancelled = mavrix::dispatch(app, "cancel_conversion", Json::object());
    if (cancelled.kind == mavrix::CommandOutcome::Kind::Failure) std::cerr << cancelled.failure << std::endl;
}

// A queue run stops after its running item, which is cancelled.
void stop_queue(const std::shared_ptr<CliApp>& app) {
    (void)mavrix::stop_queue_after_current(*app);
    cancel_job(app);
}

// How long a command whose tool was killed may take to notice before the process goes.
constexpr std::chrono::milliseconds kStopGrace{1500};

// Control-C (SIGINT) and termination requests (SIGTERM) end every command promptly, with
// exit status 128 + the signal: a running conversion is cancelled and still ends with its
// final event; any other command has its tool killed and reaped and prints nothing.
class Interruption {
public:
    enum class Phase { Command, Job, Queue, Work, Answered };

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
    // now on, Queue for a queue run, Answered otherwise. Returns the signal that came meanwhile, if any.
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
        if (phase == Phase::Queue) {
            stop_queue(app);  // the run's summary ends the process
            return;
        }
        if (phase == Phase::Work) {
            mavrix::stop_queue_work();  // the worker releases its item and ends
            cancel_job(app);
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

// "--jobs N" of queue and queue_start, taken out of the arguments: N, 0 when absent, -1 when
// it is not a count from 1 to 4.
int take_jobs(std::vector<char*>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (std::string_view(args[i]) != "--jobs") continue;
        if (i + 1 >= args.size()) return -1;
        const std::string text = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        const int count = text.size() == 1 ? text[0] - '0' : -1;
        return count >= static_cast<int>(mavrix::kMinQueueJobs) && count <= static_cast<int>(mavrix::kMaxQueueJobs)
                   ? count
                   : -1;
    }
    return 0;
}

// "queue_work DIR [--map FROM=TO]… [--write-root DIR]… [--shard K/N|auto|auto/N]".
mavrix::Result<mavrix::WorkOptions> work_options(int argc, char** argv) {
    if (argc < 3) return mavrix::fail("queue_work: manca la cartella della coda");
    mavrix::WorkOptions options;
    options.folder = argv[2];
    for (int i = 3; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return mavrix::fail(std::string(flag) + ": manca il valore");
        const std::string value = argv[i + 1];
        if (flag == "--map") {
            auto map = mavrix::parse_map(value);
            if (!map) return mavrix::fail(map.error());
            options.maps.push_back(*map);
        } else if (flag == "--write-root") {
            options.write_roots.emplace_back(value);
        } else if (flag == "--shard") {
            auto shard = mavrix::parse_shard(value, [](const char* name) -> const char* { return std::getenv(name); });
            if (!shard) return mavrix::fail(shard.error());
            options.shard = *shard;
        } else {
            return mavrix::fail("queue_work: opzione sconosciuta " + std::string(flag));
        }
    }
    return options;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
    std::vector<char*> argv_list(raw_argv, raw_argv + raw_argc);
    const bool takes_jobs = raw_argc >= 2 && (std::string_view(raw_argv[1]) == "queue" ||
                                              std::string_view(raw_argv[1]) == "queue_start");
    const int jobs = takes_jobs ? take_jobs(argv_list) : 0;
    if (jobs < 0) {
        std::cerr << mavrix::kQueueJobsRangeText << std::endl;
        return 2;
    }
    const int argc = static_cast<int>(argv_list.size());
    char** argv = argv_list.data();
    const bool work = argc >= 2 && std::string_view(argv[1]) == "queue_work";
    if (!work && (argc < 2 || argc > 3)) return usage();
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // "queue FILE" runs a queue file: the window's queue run, on the file's items.
    const bool queue_file = command == "queue";
    if (queue_file && argc != 3) return usage();
    const auto& names = mavrix::command_names();
    if (!queue_file && !work && std::find(names.begin(), names.end(), command) == names.end()) return usage();

    Json args = Json::object();
    if (argc == 3 && !queue_file && !work) {
        // A path typed with bytes that are not UTF-8 keeps them (host/path_text.hpp).
        args = Json::parse(mavrix::escape_invalid_utf8_in_json(argv[2]), nullptr, false);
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
    // What a killed conversion of an earlier run left behind goes first.
    (void)mavrix::remove_abandoned_in_flight();
    auto app = std::make_shared<CliApp>();
    if (work) {
        auto options = work_options(argc, argv);
        if (!options) {
            std::cerr << options.error() << std::endl;
            return 2;
        }
        interruption.watch(app);
        interruption.settle(Interruption::Phase::Work);
        const int status = mavrix::run_queue_work(app, *options);
        std::fflush(nullptr);
        const int sig = interruption.signal();
        std::_Exit(sig ? 128 + sig : status);
    }
    if (queue_file) {
        auto items = read_queue_file(argv[2]);
        if (!items) {
            std::cerr << items.error() << std::endl;
            return 1;
        }
        app->use_queue_items(std::move(items).value());
        // Nothing left to convert: every item already is.
        if (!app->queue()->store.first_waiting()) {
            std::cout << Json{{"event", mavrix::kEventQueueFinished},
                              {"payload", mavrix::to_json(mavrix::QueueRunSummary{})}}.dump()
                      << std::endl;
            return 0;
        }
        command = "queue_start";
    }
    if (jobs > 0 && args.is_object()) args["jobs"] = jobs;
    interruption.watch(app);

    auto outcome = mavrix::dispatch(app, command, args);
    const bool answered = outcome.kind == mavrix::CommandOutcome::Kind::Value;
    const bool job_started = command == "start_conversion" && answered;
    const bool queue_started = command == "queue_start" && answered;
    const int sig = interruption.settle(job_started     ? Interruption::Phase::Job
                                        : queue_started ? Interruption::Phase::Queue
                                                        : Interruption::Phase::Answered);
    if (sig) {
        if (job_started || queue_started) {
            if (job_started) cancel_job(app);
            else stop_queue(app);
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
    if (!job_started && !queue_started) {
        std::cout << outcome.value.dump() << std::endl;
        return 0;
    }
    app->exit_after_end([&] { return interruption.signal(); });
}
