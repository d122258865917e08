#pragma once
// The probe of a file (ffprobe's report, then the detector runs that complete its first video
// stream: interlacing, HDR side data), made once and kept while the file is unchanged: the
// window's probe, the queue's add and the conversion pre-flight all ask for the same facts.
#include <optional>
#include <string>

#include "host/result.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/media_streams.hpp"
#include "tools/capability_cache.hpp"  // file_identity: device, inode, size, modification time

namespace mavrix {

struct ProbedFile {
    FfprobeReport report;
    std::optional<MediaStreams> streams;  // the report's, completed by the detector runs
};

// ffprobe's report of the file and its completed streams; nothing when ffprobe gave no readable
// report (it failed, or its answer was not a report). Fails only when a tool did not answer in
// time. A file probed before by the same tools, with neither changed since (file_identity), is
// not probed again.
Result<std::optional<ProbedFile>> probe_file(const std::string& ffmpeg_path, const std::string& ffprobe_path,
                                             const std::string& input_path);

}  // namespace mavrix
