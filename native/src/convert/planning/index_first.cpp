#include "convert/planning/index_first.hpp"

namespace mavrix {

bool wants_index_first(std::string_view container) { return container == "mp4" || container == "mov"; }

// The data tracks are left to the muxer: those of MP4 and MOV (chapter text, timecode) are
// written again from the chapters and the tags, and a copy of them is refused.
ProcessCommand index_first_command(const std::string& ffmpeg_path, const std::string& finished,
                                   const std::string& target, bool hvc1_tag) {
    ProcessCommand cmd{ffmpeg_path,
                       {"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-i", path_argument(finished), "-map", "0",
                        "-dn", "-c", "copy", "-movflags", "+faststart"}};
    if (hvc1_tag) cmd.args.insert(cmd.args.end(), {"-tag:v", "hvc1"});
    cmd.args.push_back(path_argument(target));
    return cmd;
}

}  // namespace mavrix
