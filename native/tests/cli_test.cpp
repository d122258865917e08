/*
 * Runs the built mavrix-cli as a child process and checks what a shell user would see: the exit
 * code and both output streams. Exit 0 comes with the answer on standard output, 1 with a
 * command's failure on standard error, and 2 with a call that could not be understood. The last
 * test runs a copy of the program away from its tools, to tell the bundled lookup from the ffmpeg
 * report.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// No deadline is named, so tool_deadline() bounds each run.
CapturedRun cli(const fs::path& binary, std::vector<std::string> args) {
    return test::ran(run_captured(ProcessCommand{binary.string(), std::move(args)}, true, true));
}


// The wait status keeps the exit code above its low byte: raw 512 gives 2.
int exit_code(const CapturedRun& r) { return r.status.raw >> 8; }

TEST(Cli, PrintsTheAnswerAndExitsZero) {
    auto r = cli(test::built_cli(), {"ffmpeg_info"});
    EXPECT_EQ(exit_code(r), 0) << test::run_report(r);
    auto info = Json::parse(r.out);
    EXPECT_TRUE(info["available"].get<bool>());
    EXPECT_FALSE(info["encoders"].empty());
}

TEST(Cli, UsageForUnknownCommandsAndUnreadableJson) {
    // No command at all, a name in the wrong case, broken JSON, and one argument too many; command
    // names are case-sensitive.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"Start_conversion"}, {"probe_media", "{not json"},
                                                            {"ffmpeg_info", "{}", "extra"}}) {
        auto r = cli(test::built_cli(), args);
        EXPECT_EQ(exit_code(r), 2) << test::run_report(r);
        EXPECT_NE(r.err.find("Uso: mavrix-cli"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
}

// Each mistake is named on the first line of standard error; the short usage follows it (the whole
// help only for "help"), and a member left out is followed by its command's own form.
TEST(Cli, SaysWhatWasWrong) {
    // Just the beginning of the usage, enough to tell whether it was printed.
    const std::string short_usage = "Uso: mavrix-cli COMANDO [ARGOMENTI-JSON]\nComandi: ffmpeg_info, probe_media";
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err_begins;  // "" : standard error stays empty
        bool short_usage;
    };
    // Exit 2 means the call itself was malformed; exit 1 means its JSON was readable but lacked a
    // required member. In "{not json" the error is at column 3: the n could still begin null, the
    // o after it cannot.
    const std::vector<Case> cases{
        {{}, 2, "manca il comando\n", true},
        {{"Start_conversion"}, 2, "comando sconosciuto: Start_conversion\n", true},
        {{"probe_media", "{not json"}, 2, "probe_media: l'argomento non è JSON (riga 1, colonna 3: syntax error", true},
        {{"queue_add", R"({"requests": [}")"}, 2, "queue_add: l'argomento non è JSON (riga 1, colonna ", true},
        {{"ffmpeg_info", "{}", "extra"}, 2, "ffmpeg_info: troppi argomenti", true},
        {{"probe_media"}, 1,
         "argomento \"inputPath\" non valido per il comando probe_media: chiave obbligatoria mancante\n"
         "Uso: mavrix-cli probe_media '{\"inputPath\":\"video.mp4\"}'\n",
         false},
        {{"queue_add", R"({"uniqueOutputs": true})"}, 1,
         "argomento \"requests\" non valido per il comando queue_add: chiave obbligatoria mancante\n"
         "Uso: mavrix-cli queue_add '{\"requests\":[{\"input_path\":\"a.mp4\"",
         false},
        {{"help"}, 0, "", false},
        {{"--help"}, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        auto r = cli(test::built_cli(), c.args);
        EXPECT_EQ(exit_code(r), c.exit);
        // substr stops at the end of a shorter text, so too little output fails the comparison
        // instead of throwing. An empty err_begins would match anything, hence the separate check
        // for silence below.
        EXPECT_EQ(r.err.substr(0, c.err_begins.size()), c.err_begins) << r.err;
        if (c.err_begins.empty()) {
            EXPECT_EQ(r.err, "");
        }
        // Compares two truth values, so usage printed where it does not belong fails as well as
        // usage that is missing.
        EXPECT_EQ(r.err.find(short_usage) != std::string::npos, c.short_usage) << r.err;
        // The whole help (the request's members) never comes after a mistake.
        EXPECT_EQ(r.err.find("Campi di request"), std::string::npos);
        if (c.exit == 0) {
            // Every command of the table, each with its argument where it takes one.
            for (const auto& name : command_names())
                EXPECT_NE(r.out.find("\n  " + name + (name == "queue_add" ? " '{\"requests\":[{" : "")), std::string::npos)
                    << name;
            EXPECT_NE(r.out.find("Campi di request"), std::string::npos);
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Cli, FailuresGoToStandardErrorWithExitOne) {
    // Readable JSON with a value of the wrong type is the command's failure, so it gives exit 1
    // and not the 2 of broken JSON.
    auto r = cli(test::built_cli(), {"probe_media", R"({"inputPath": 7})"});
    EXPECT_EQ(exit_code(r), 1) << test::run_report(r);
    // The whole text is compared: no usage line follows here, unlike for a missing member.
    EXPECT_EQ(r.err, "argomento \"inputPath\" non valido per il comando probe_media: atteso testo, ricevuto numero\n");
}

TEST(Cli, WithoutItsStagedToolsTheLookupFailsButTheReportUsesThePath) {
    TempDir dir;
    // Copied alone, without an ffmpeg folder beside it. ffmpeg_info still reports ffmpeg as
    // available, so the machine running this test needs one outside the copy's directory.
    fs::copy_file(test::built_cli(), dir / "mavrix-cli");
    fs::permissions(dir / "mavrix-cli", fs::perms::owner_all);
    auto info = cli(dir / "mavrix-cli", {"ffmpeg_info"});
    EXPECT_EQ(exit_code(info), 0) << test::run_report(info);
    EXPECT_TRUE(Json::parse(info.out)["available"].get<bool>());
    // The input need not exist: the tool lookup fails before the file matters.
    auto probe = cli(dir / "mavrix-cli", {"probe_media", R"({"inputPath": "/x.mp4"})"});
    EXPECT_EQ(exit_code(probe), 1) << test::run_report(probe);
    EXPECT_EQ(probe.err,
              "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg "
              "automaticamente.\n");
}

}  // namespace
}  // namespace mavrix
