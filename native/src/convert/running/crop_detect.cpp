/*
 * Measures a video's black bars by reading a few raw luma frames out of one ffmpeg run.
 * detect_crop drives the steps: it takes the geometry from crop_source, has crop_sample_args build
 * the command, cuts the output into equal frames and passes their measurements to decide_crop. The
 * raw stream carries no headers, so width, height and sample size must match what the filters
 * write. Finished detections go into a process-wide cache whose lock is not held while ffmpeg
 * runs.
 */
#include "convert/running/crop_detect.hpp"

#include <deque>
#include <mutex>
#include <span>

#include "convert/snapshot/snapshot_naming.hpp"
#include "host/text.hpp"
#include "tools/capability_cache.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

bool starts_with(const std::optional<std::string>& text, std::string_view head) {
    return text && text->starts_with(head);
}

// Formats whose first plane is the luma as stored: extractplanes copies it unchanged.
bool planar_luma(const std::optional<std::string>& pix_fmt) {
    // Matched by prefix: yuv420p10le and yuvj420p both pass under "yuv", while the packed yuyv422
    // does not.
    for (std::string_view head : {"yuv", "nv", "p01", "p21", "p41", "gray"})
        if (starts_with(pix_fmt, head)) return true;
    return false;
}

// The identities stand beside the paths so that a file replaced under the same name misses the
// cache. An absent start and a start of 0.0 are different keys, though both sample the same range.
struct CropKey {
    std::string ffmpeg_path;
    std::string input_path;
    std::optional<FileIdentity> ffmpeg;
    std::optional<FileIdentity> input;
    std::uint64_t stream_index = 0;
    std::optional<double> start;
    std::optional<double> duration;
    bool operator==(const CropKey&) const = default;
};

// Entries stay in the order they were kept, and find returns a copy, so a later eviction cannot
// touch a caller's result.
class CropCache {
public:
    std::optional<CropDetection> find(const CropKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [k, v] : kept_)
            if (k == key) return v;
        return std::nullopt;
    }
    void keep(CropKey key, CropDetection detection) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Two threads may both miss and measure the same key; the later result replaces the
        // earlier one. Erasing first also means that a replacement in a full cache pushes out no
        // other entry.
        std::erase_if(kept_, [&](const auto& kept) { return kept.first == key; });
        if (kept_.size() >= 64) kept_.pop_front();
        kept_.emplace_back(std::move(key), std::move(detection));
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<CropKey, CropDetection>> kept_;
};

CropCache& crop_cache() {
    static CropCache cache;
    return cache;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "×" + std::to_string(h); }

}  // namespace

std::optional<CropSource> crop_source(const MediaStream& video) {
    if (!video.width || !video.height || *video.width == 0 || *video.height == 0) return std::nullopt;
    CropSource s;
    s.stream_index = video.index;
    const std::uint32_t turn = video.rotation.value_or(0) % 360;
    // 1920×1080 stored with a rotation of 90 reaches the filters as 1080×1920. Unswapped sides
    // would give the same byte count, so detect_crop's size check would pass while rows were read
    // at the wrong width.
    const bool quarter = turn == 90 || turn == 270;
    s.width = quarter ? *video.height : *video.width;
    s.height = quarter ? *video.width : *video.height;
    s.luma.sixteen_bit = video.bit_depth.value_or(8) > 8;
    s.plane_copy = planar_luma(video.pix_fmt);
    // Formats that are not YUV are turned to gray by ffmpeg's scaler: read as limited range,
    // the wider threshold, so that only clearly lit lines count as picture.
    s.luma.full_range = s.plane_copy && (video.color_range == "pc" || starts_with(video.pix_fmt, "yuvj"));
    return s;
}

std::vector<std::string> crop_sample_args(const std::string& input_path, const CropSource& source,
                                          const std::vector<double>& times) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-nostdin"};
    // These options apply only to the input that follows them, so they are repeated for each time.
    for (double t : times) args.insert(args.end(), {"-noaccurate_seek", "-ss", seconds_text(t), "-i", path_argument(input_path)});
    const std::string luma = source.luma.sixteen_bit ? "gray16le" : "gray";
    std::string graph, joined;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string label = "[s" + std::to_string(i) + "]";
        // For stream 0 and two times the graph starts "[0:0]trim=end_frame=1,setsar=1," and ends
        // "[s0][s1]concat=n=2:v=1:a=0[out]". setsar evens out the aspect ratios, since concat
        // refuses inputs that differ in them.
        graph += "[" + std::to_string(i) + ":" + std::to_string(source.stream_index) + "]trim=end_frame=1," +
                 (source.plane_copy ? "setsar=1,extractplanes=y,format=" : "setsar=1,format=") + luma + label + ";";
        joined += label;
    }
    graph += joined + "concat=n=" + std::to_string(times.size()) + ":v=1:a=0[out]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", luma, "-"});
    return args;
}

Result<CropDetection> detect_crop(const std::string& ffmpeg_path, const std::string& input_path,
                                  const MediaStream& video, std::optional<double> start,
                                  std::optional<double> duration) {
    CropDetection detection;
    const auto source = crop_source(video);
    if (!source) {
        detection.problem = "la dimensione del video non è nota";
        return detection;
    }
    detection.width = source->width;
    detection.height = source->height;
    // Written as a negation so that NaN is refused along with zero and negative durations.
    if (!duration || !(*duration > 0)) {
        detection.problem = "la durata non è nota";
        return detection;
    }

    CropKey key{ffmpeg_path, input_path, file_identity(ffmpeg_path), file_identity(input_path), source->stream_index,
                start, duration};
    // An input whose identity cannot be read is neither looked up nor kept, as a change to it
    // would go unnoticed.
    if (key.input)
        if (auto kept = crop_cache().find(key)) return *kept;

    const auto times = crop_sample_times(start.value_or(0.0), *duration, kCropSampleCount);
    ProcessCommand command{ffmpeg_path, crop_sample_args(input_path, *source, times)};
    auto run = run_captured(command, true, true);
    if (!run) return fail("Impossibile avviare ffmpeg: " + run.error());
    if (run->timed_out) return fail(timeout_text(command));

    // Widened before multiplying, so the product is not computed in 32 bits; crop_source has ruled
    // out zero sides, so the remainder below is defined. 1920×1080 at 16 bits gives 4,147,200
    // bytes.
    const std::size_t frame_bytes = std::size_t{source->width} * source->height * (source->luma.sixteen_bit ? 2 : 1);
    // A partial frame discards the whole run, but fewer whole frames than requested are accepted.
    if (!run->status.success() || run->out.empty() || run->out.size() % frame_bytes != 0) {
        // Not kept: a later question runs it again.
        const std::string said(trim(utf8_lossy(run->err)));
        detection.problem = said.empty() ? std::string("ffmpeg non ha letto i fotogrammi") : said;
        return detection;
    }
    std::vector<CropSample> samples;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(run->out.data()), run->out.size());
    for (std::size_t at = 0; at < bytes.size(); at += frame_bytes)
        samples.push_back(measure_bands(bytes.subspan(at, frame_bytes), source->width, source->height, source->luma));
    detection.frames = samples.size();
    detection.crop = decide_crop(source->width, source->height, samples);
    // A result without a crop is kept too, so a file without bars is not measured again.
    if (key.input) crop_cache().keep(std::move(key), detection);
    return detection;
}

Json to_json(const CropDetection& d) {
    Json j = Json::object();
    j["width"] = d.width;
    j["height"] = d.height;
    if (d.crop) {
        Json c = Json::object();
        c["x"] = d.crop->x;
        c["y"] = d.crop->y;
        c["width"] = d.crop->width;
        c["height"] = d.crop->height;
        j["crop"] = c;
    } else {
        // null stands both for no bars found and for a failed detection, as problem is not
        // written.
        j["crop"] = nullptr;
    }
    return j;
}

std::string crop_note(const CropDetection& d) {
    // Tested first because a failed detection has no crop either and would otherwise read as "none
    // found".
    if (d.problem) return "Bande nere: rilevamento non riuscito (" + *d.problem + "), il video resta intero";
    if (!d.crop) return "Bande nere: nessuna trovata, il video resta intero";
    return "Bande nere: ritagliate, restano " + size_text(d.crop->width, d.crop->height) + " utili su " +
           size_text(d.width, d.height);
}

}  // namespace mavrix
