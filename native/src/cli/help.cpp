/*
 * Builds the command line's Italian help messages as strings and turns JSON parse errors into
 * Italian ones; nothing here prints. A constant table holds one row per command, and the lookup,
 * the one-command usage, the short usage and the full help read from it, so a new row reaches them
 * all. Commands outside the table have their text in a separate block, and the short usage adds
 * their names by hand. The JSON check stands apart from the table: it parses the text only to
 * learn whether and where that fails.
 */
#include "cli/help.hpp"

#include <algorithm>

#include "host/json.hpp"

namespace mavrix::cli {

namespace {

// The commands as the help lists them. Their arguments are one JSON object, quoted for the
// shell; queue, queue_work and the --jobs option are the CLI's own and come after the table.
const std::vector<CommandHelp> kCommands{
    {"ffmpeg_info", "", {}, "versione, accelerazioni e encoder di ffmpeg"},
    {"probe_media", R"('{"inputPath":"video.mp4"}')", {"inputPath"}, "durata, dimensione, bitrate, tracce e capitoli"},
    {"trim_snapshot", R"('{"inputPath":"video.mp4","timestampSeconds":12.3}')", {"inputPath", "timestampSeconds"},
     "un fotogramma JPEG all'istante dato; ne stampa il percorso"},
    {"detect_crop", R"('{"inputPath":"video.mp4"}')", {"inputPath"},
     "le bande nere (facoltativi trimStartSeconds, trimEndSeconds): {width,height,crop} con crop\n"
     "null o {x,y,width,height}, come le taglia crop \"auto\""},
    {"start_conversion",
     R"('{"request":{"input_path":"clip.mp4","output_path":"clip.mkv","container":"mkv","hw":"auto","vcodec":"h264","acodec":"aac"}}')",
     {"request"},
     "converte; stampa ogni evento come riga JSON {\"event\":...,\"payload\":...,\"job_id\":N} fino alla\n"
     "fine; il primo, conversion://started, dice l'id del lavoro (campi di request: sotto)"},
    {"cancel_conversion", R"(['{"job_id":1}'])", {}, "annulla una conversione (in un terminale basta Ctrl-C)"},
    {"estimate_time",
     R"('{"request":{"input_path":"clip.mp4","output_path":"","container":"mp4","hw":"auto","vcodec":"hevc","acodec":"copy"}}')",
     {"request"},
     "quanto durerebbe la conversione su questo computer: {\"seconds\":N,\"basis\":\"trial\",...} da una\n"
     "breve prova di codifica (al massimo 3 s, nessun file scritto); seconds null e basis \"slow\" se\n"
     "l'encoder è troppo lento per misurarlo; output_path può essere \"\""},
    {"container_rules", "", {}, "codec video e audio che ogni contenitore rifiuta, con il motivo"},
    {"hardware_methods", "", {}, "i metodi hardware che funzionano su questo computer"},
    {"source_audio", R"('{"inputPath":"video.mp4"}')", {"inputPath"}, "l'audio del file: presente, assente o ignoto"},
    {"output_exists", R"('{"path":"clip.mkv"}')", {"path"}, "se il file di output esiste già (true o false)"},
    {"open_output_folder", R"('{"path":"clip.mkv"}')", {"path"},
     "apre la cartella del file nel gestore di file (solo nella finestra)"},
    {"queue_list", "", {}, "gli elementi della coda della finestra e \"jobs\", le conversioni simultanee"},
    {"queue_add",
     R"('{"requests":[{"input_path":"a.mp4","output_path":"a.mkv","container":"mkv","hw":"auto","vcodec":"h264","acodec":"aac"}],"uniqueOutputs":true}')",
     {"requests"},
     "aggiunge alla coda una o più richieste (ognuna come request di start_conversion);\n"
     "uniqueOutputs (facoltativo): true aggiunge \" (2)\", \" (3)\"... al nome di un output che esiste\n"
     "già o che un altro elemento scrive; senza, un output già in coda è rifiutato"},
    {"queue_remove", R"('{"id":"ID"}')", {"id"}, "toglie un elemento dalla coda (l'id come in queue_list)"},
    {"queue_move", R"('{"id":"ID","offset":-1}')", {"id", "offset"}, "sposta un elemento di offset posti (negativo: in su)"},
    {"queue_retry", R"('{"id":"ID"}')", {"id"}, "rimette in attesa un elemento terminato (convertito, fallito o annullato)"},
    {"queue_remove_done", "", {}, "toglie dalla coda gli elementi convertiti"},
    {"queue_settings_save", R"('{"jobs":2}')", {"jobs"}, "le conversioni simultanee della coda (da 1 a 4)"},
    {"queue_start", R"(['{"jobs":2}'])", {},
     "converte la coda della finestra, come \"Avvia coda\" (rifiutato se un altro processo la sta\n"
     "già convertendo); anche queue_start --jobs N"},
    {"queue_stop", "", {},
     "chiede al processo che converte la coda di fermarsi dopo l'elemento in corso (rifiutato se\n"
     "nessuno la converte)"},
    {"settings_load", "", {}, "le impostazioni ricordate dalla finestra"},
    {"settings_save", R"('{"settings":{"container":"mp4","vcodec":"h264"}}')", {"settings"},
     "ricorda le impostazioni (i campi del modulo come testo; quelli assenti restano)"},
    {"startup_save", R"('{"startup":{"mode":"preset","preset":"Archivio"}}')", {"startup"},
     "come parte il modulo: \"initial\" (le scelte iniziali), \"last\" (quelle dell'ultimo Avvia) o\n"
     "\"preset\" con il nome del preset (settings_load risponde \"startup\")"},
    {"preset_list", "", {}, "i preset salvati e \"destinations\", i preset predefiniti (non modificabili)"},
    {"preset_save", R"('{"name":"Archivio","settings":{"container":"mkv","vcodec":"hevc"}}')", {"name", "settings"},
     "salva un preset con quel nome (uno con lo stesso nome viene sostituito)"},
    {"preset_delete", R"('{"name":"Archivio"}')", {"name"}, "elimina il preset con quel nome"},
};

// Opens both the short usage and the full help. It must end with its newline: short_usage takes
// whatever follows this text as the start of the current output line when it measures widths.
constexpr std::string_view kForm = "Uso: mavrix-cli COMANDO [ARGOMENTI-JSON]\n";

// These entries are laid out by hand to match what full_help generates: two spaces before the
// command, six before its description. They have no row in kCommands, so find_command_help answers
// null for them, and a new entry here does not reach short_usage by itself.
constexpr std::string_view kCliOwn =
    "  queue FILE [--jobs N]\n"
    "      converte gli elementi non ancora convertiti di un file di coda (lo stesso formato di\n"
    "      queue.json); ogni evento porta \"item\", la posizione dell'elemento; uscita 0 se tutti\n"
    "      sono convertiti; --jobs N: fino a N elementi (da 1 a 4) convertiti insieme\n"
    "  queue_work DIR [--map DA=A]... [--write-root CARTELLA]... [--shard K/N|auto|auto/N]\n"
    "      converte gli elementi della coda nella cartella DIR insieme ad altri worker (anche su\n"
    "      altri computer) finché non ne resta nessuno; uscita 1 se uno fallisce\n"
    "  help\n"
    "      questo aiuto\n";

constexpr std::string_view kRest =
    "\n"
    "La risposta va su standard output (uscita 0), un errore su standard error (uscita 1);\n"
    "comando sconosciuto, argomento che non è JSON o argomenti di troppo: cosa non va e l'uso\n"
    "in breve (uscita 2). Se manca un campo obbligatorio, l'errore è seguito dall'uso del comando.\n"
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
    "max_height (altezza in pixel, es. 720: la larghezza segue le proporzioni; mai ingrandito),\n"
    "speed (fastest|fast|standard|small; assente: standard; small è più lento, file più piccolo a pari\n"
    "qualità; l'AV1 a fastest e fast usa libsvtav1, se c'è e non servono 2 pass),\n"
    "loudness_lufs (volume uniforme, da -70 a -5, es. -14: ogni traccia audio misurata e portata a\n"
    "quel volume con un guadagno lineare, picco vero al massimo -1 dBTP; serve un codec audio),\n"
    "crop (none|auto; auto: taglia le bande nere trovate su 10 fotogrammi, prima della\n"
    "risoluzione; niente taglio se i fotogrammi non concordano; lati pari, mai dentro l'immagine),\n"
    "quality_target (SSIM da 0.80 a 0.999 che l'uscita deve raggiungere, es. 0.98: brevi codifiche di\n"
    "prova trovano il CRF/CQ/QP, poi una sola conversione; non con video_bitrate_kbps, pass_count 2\n"
    "o target_size_mb).\n"
    "Con target_size_mb l'audio è codificato per primo: il video usa ciò che resta.\n"
    "Corretto senza chiedere, perché il file si apra ovunque: H.264 a 8 bit 4:2:0 (HEVC, VP9 e AV1\n"
    "a 8 o 10 bit 4:2:0), HDR convertito in SDR dove l'uscita non lo conserva, video interlacciato\n"
    "deinterlacciato, lati dispari resi pari, HEVC in MP4/MOV marcato hvc1, indice di MP4/MOV\n"
    "all'inizio del file, audio ridotto a quanto il codec accetta (MP3: 2 canali, fino a 48 kHz;\n"
    "Opus: 48 kHz, fino a 8 canali; AAC: fino a 8 canali e 48 kHz). Il log dice ogni correzione.\n"
    "Un percorso con byte che non sono UTF-8 si scrive così com'è, oppure con ogni byte come\n"
    "\\u0000 seguito da due cifre esadecimali (\"/v/a\\u0000ff.mp4\"): è la forma delle risposte.\n";

// Each line of `text` indented under its command.
std::string indented(std::string_view text) {
    // Each output line gets six spaces and its own newline, even when the input does not end with
    // one: "a\nb" becomes two complete lines. Empty text gives an empty string, and a final
    // newline in the input adds no blank line.
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        // The last line usually has no newline, so the end of the text closes it.
        if (end == std::string_view::npos) end = text.size();
        out += "      ";
        out += text.substr(begin, end - begin);
        out += '\n';
        // Steps over the newline. After an unterminated last line this is one past the text's
        // size, which is why the loop tests with < and not with !=.
        begin = end + 1;
    }
    return out;
}

}  // namespace

// Hands out the table itself, not a copy, in the order the help lists it. The vector is filled
// during static initialization, so another file's static initializers must not rely on it.
const std::vector<CommandHelp>& command_help() { return kCommands; }

// Needs an exact, case-sensitive name. The pointer leads into the constant table, so it stays
// valid while the program runs and the caller must not free it. Null means there is no row, which
// is also the answer for "queue" and "queue_work".
const CommandHelp* find_command_help(std::string_view name) {
    auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandHelp& c) { return c.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

// A command without an argument gets no trailing space: ffmpeg_info gives "Uso: mavrix-cli
// ffmpeg_info" and a newline. The argument text already carries its shell quotes, so it is added
// as it stands.
std::string command_usage(const CommandHelp& command) {
    std::string line = "Uso: mavrix-cli " + std::string(command.name);
    if (!command.argument.empty()) line += " " + std::string(command.argument);
    return line + "\n";
}

// Fills lines greedily: a name goes on the current line if it fits and otherwise starts the next
// one. Names come from the table, so the list follows it without further edits.
std::string short_usage() {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands) names.push_back(command.name);
    // Added last, so "queue_work" is the name that gets the closing full stop. "help" is left to
    // the final sentence.
    names.insert(names.end(), {"queue", "queue_work"});
    // The names on lines of at most 96 characters.
    std::string text = std::string(kForm) + "Comandi:";
    // Width already used on the current line. The form's own line is subtracted, which leaves the
    // 8 characters of "Comandi:".
    std::size_t line = text.size() - kForm.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The comma or full stop belongs to the word, so the width test counts it too and
        // punctuation cannot spill past the limit.
        const std::string word = std::string(names[i]) + (i + 1 < names.size() ? "," : ".");
        // The extra 1 is the space before the word. The first name, "ffmpeg_info,", has 12
        // characters: 8 + 1 + 12 = 21, so it stays on the first line. Sizes are in bytes, which
        // equal columns only while command names are plain ASCII.
        if (line + 1 + word.size() > 96) {
            text += "\n ";
            // The new line already holds one space, and the append below adds another, so
            // continuation lines are indented by two.
            line = 1;
        }
        text += " " + word;
        line += 1 + word.size();
    }
    return text + "\n\"mavrix-cli help\" mostra l'aiuto completo, con l'argomento di ogni comando e un esempio.\n";
}

// Joins the form, the table's rows, the hand-written commands and the general notes, in that
// order. The notes must come last, since they explain fields and options that the entries above
// mention.
std::string full_help() {
    std::string text = std::string(kForm) + "\nComandi (l'argomento è un oggetto JSON, tra apici per la shell):\n";
    for (const auto& command : kCommands) {
        text += "  " + std::string(command.name);
        if (!command.argument.empty()) text += " " + std::string(command.argument);
        // The newline ends the command's own line. indented() ends each line it writes, so the
        // next command starts at the left margin without a separator here.
        text += "\n" + indented(command.what);
    }
    text += kCliOwn;
    text += kRest;
    return text;
}

// No value means the text parsed; a value of any kind, even an empty string, means it did not.
// Callers must therefore test for presence and not for emptiness. The parsed document is thrown
// away.
std::optional<std::string> json_problem(std::string_view text) {
    try {
        const Json parsed = Json::parse(text);
        // A parse failure normally arrives as an exception and is handled below. A discarded
        // result carries no message, so it is reported as a problem with empty text.
        return parsed.is_discarded() ? std::optional<std::string>("") : std::nullopt;
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error …":
        // the position in Italian, the parser's own words after it.
        const std::string what = error.what();
        const auto line = what.find("line ");
        const auto column = what.find(", column ");
        // The search starts at the column marker, so the colon found is the one that closes the
        // position, and the lengths computed below cannot go negative. Later colons stay in the
        // parser's own words.
        const auto words = what.find(": ", column == std::string::npos ? 0 : column);
        // If one of the three markers is absent, the position cannot be cut out of the message.
        // The exception's byte count is used instead, followed by the whole message unchanged.
        if (line == std::string::npos || column == std::string::npos || words == std::string::npos)
            return "carattere " + std::to_string(error.byte) + ": " + what;
        return "riga " + what.substr(line + 5, column - line - 5) + ", colonna " +
               what.substr(column + 9, words - column - 9) + ": " + what.substr(words + 2);
    }
}

}  // namespace mavrix::cli
