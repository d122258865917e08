// A failed conversion's reason: the last line of ffmpeg's log that says something.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "convert/running/failure_reason.hpp"

namespace mavrix {
namespace {

// The log is judged from its end, because ffmpeg closes with lines that give no cause. In the
// second case the empty line, "Conversion failed!", the size summary and the "frame=" line are
// passed over before the error above them is taken.
TEST(FailureReason, TheLastMeaningfulLineOfTheLog) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // Empty when no line says anything, including an empty log; item_failure_text then has
        // only the exit status to show.
        std::optional<std::string> reason;
    };
    // Only a mark with an address, as in "[mov,mp4,m4a @ 0x5581]", is cut off. "[in]" has none, so
    // it belongs to the message and stays.
    const Case cases[] = {
        {"a damaged input", {"Pass 1/1", "/v/rotto.mp4: Invalid data found when processing input"},
         "/v/rotto.mp4: Invalid data found when processing input"},
        {"the closing formula and the statistics are passed over",
         {"Input #0, lavfi, from 'x':", "  Duration: N/A, start: 0.000000, bitrate: N/A",
          "  Stream #0:0: Video: rawvideo", "Stream mapping:", "Press [q] to stop, [?] for help",
          "[libx264 @ 0x55d0c0a1b2c0] broken ffmpeg default settings detected\r",
          "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0",
          "frame=    0 fps=0.0 q=0.0 Lsize=       0kB", "video:0kB audio:0kB", "Conversion failed!", ""},
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0"},
        {"ffmpeg's context mark goes", {"[mov,mp4,m4a @ 0x5581] moov atom not found"}, "moov atom not found"},
        {"a bracket that is no context stays", {"[in] fine"}, "[in] fine"},
        {"nothing said", {"Pass 2/2", "  Metadata:", "Exiting normally, received signal 15.", ""}, std::nullopt},
        {"no log", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(last_meaningful_line(c.lines), c.reason) << c.name;
    // The reason comes first and the exit status follows in parentheses.
    EXPECT_EQ(item_failure_text(std::string("moov atom not found"), "ffmpeg terminato con codice: exit status: 1"),
              "moov atom not found (ffmpeg terminato con codice: exit status: 1)");
    // Without a reason the status stands alone, with no empty parentheses.
    EXPECT_EQ(item_failure_text(std::nullopt, "ffmpeg terminato con codice: exit status: 1"),
              "ffmpeg terminato con codice: exit status: 1");
    // A pass's failure already names its reason: a queue item's row does not say it twice.
    EXPECT_EQ(item_failure_text(std::string("moov atom not found"),
                                "moov atom not found (ffmpeg terminato con codice: exit status: 1)"),
              "moov atom not found (ffmpeg terminato con codice: exit status: 1)");
}

}  // namespace
}  // namespace mavrix
