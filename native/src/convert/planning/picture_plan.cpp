#include "convert/planning/picture_plan.hpp"

#include <algorithm>
#include <array>

#include "convert/planning/encoders.hpp"

namespace mavrix {

namespace {

// The pixel formats an encoder family is given, at 8 and at 10 bit. Hardware encoders get the
// same picture converted in memory before the upload.
struct FamilyFormats {
    std::string_view family;
    std::string_view eight_bit;
    std::string_view ten_bit;
};
constexpr std::array<FamilyFormats, 4> kFamilyFormats{{
    {"software", "yuv420p", "yuv420p10le"},
    {"nvenc", "yuv420p", "p010le"},
    {"qsv", "nv12", "p010le"},
    {"amf", "nv12", "p010le"},
}};

// What each output codec carries: 10 bit (and so HDR) or only 8, and its name in the notes.
struct CodecFormats {
    std::string_view codec;
    bool ten_bit;
    std::string_view label;
};
constexpr std::array<CodecFormats, 4> kCodecFormats{{
    {"h264", false, "H.264"},
    {"hevc", true, "HEVC"},
    {"vp9", true, "VP9"},
    {"av1", true, "AV1"},
}};

// The colour names a filter or an argument may carry: only known values, since the probe's
// texts come from the file.
struct ColourName {
    std::string_view probed;
};
constexpr std::array<ColourName, 2> kTransfers{{{"arib-std-b67"}, {"smpte2084"}}};
constexpr std::array<ColourName, 2> kPrimaries{{{"bt2020"}, {"bt709"}}};
constexpr std::array<ColourName, 3> kMatrices{{{"bt2020nc"}, {"bt2020c"}, {"bt709"}}};

template <std::size_t N>
const ColourName* colour_row(const std::array<ColourName, N>& table, const std::optional<std::string>& probed) {
    if (!probed) return nullptr;
    auto it = std::find_if(table.begin(), table.end(), [&](const ColourName& r) { return r.probed == *probed; });
    return it == table.end() ? nullptr : &*it;
}

const CodecFormats* codec_formats(std::string_view encoder) {
    const EncoderRow* row = find_encoder(encoder);
    if (!row) return nullptr;
    auto it = std::find_if(kCodecFormats.begin(), kCodecFormats.end(),
                           [&](const CodecFormats& c) { return c.codec == row->codec; });
    return it == kCodecFormats.end() ? nullptr : &*it;
}

const FamilyFormats* family_formats(std::string_view encoder) {
    const EncoderRow* row = find_encoder(encoder);
    if (!row) return nullptr;
    auto it = std::find_if(kFamilyFormats.begin(), kFamilyFormats.end(),
                           [&](const FamilyFormats& f) { return f.family == row->family; });
    return it == kFamilyFormats.end() ? nullptr : &*it;
}

bool is_hdr(const MediaStream& video) {
    return video.dynamic_range && *video.dynamic_range != "sdr";
}

bool keeps_ten_bit(const MediaStream& video, const CodecFormats& codec) {
    return codec.ten_bit && video.bit_depth.value_or(8) > 8;
}

bool odd(const std::optional<std::uint32_t>& side) { return side && *side % 2 == 1; }

// The field order says interlaced: bwdif takes only the frames flagged so. Found by the
// detector instead: the frames carry no flag, so every frame goes through it.
std::string deinterlace_filter(const MediaStream& video) {
    const bool flagged = video.field_order && *video.field_order != "progressive";
    return std::string("bwdif=mode=send_frame:parity=auto:deint=") + (flagged ? "interlaced" : "all");
}

}  // namespace

bool needs_tone_map(const MediaStream* video, std::string_view encoder) {
    const CodecFormats* codec = codec_formats(encoder);
    return video && codec && is_hdr(*video) && !keeps_ten_bit(*video, *codec);
}

std::string tone_map_filter(const MediaStream& video, std::string_view pixel_format) {
    // The source's tags are set on the frames first (an untagged matrix or primaries leave
    // zscale without a path); a transfer that is neither HLG nor PQ is read as PQ.
    const ColourName* transfer = colour_row(kTransfers, video.color_transfer);
    const std::string_view trc = transfer ? transfer->probed : (video.dynamic_range == "hlg" ? "arib-std-b67" : "smpte2084");
    const ColourName* primaries = colour_row(kPrimaries, video.color_primaries);
    const ColourName* matrix = colour_row(kMatrices, video.color_space);
    return std::string("setparams=range=") + (video.color_range == "pc" ? "pc" : "tv") +
           ":color_primaries=" + std::string(primaries ? primaries->probed : "bt2020") + ":color_trc=" + std::string(trc) +
           ":colorspace=" + std::string(matrix ? matrix->probed : "bt2020nc") +
           ",zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=hable:desat=0,"
           "zscale=t=709:m=709:r=limited,format=" + std::string(pixel_format);
}

PicturePlan plan_picture(const PicturePlanInput& input) {
    PicturePlan plan;
    const CodecFormats* codec = codec_formats(input.encoder);
    const FamilyFormats* family = family_formats(input.encoder);
    if (!input.video || !codec || !family) return plan;
    const MediaStream& video = *input.video;

    if (video.interlaced == true) {
        plan.before_scale.push_back(deinterlace_filter(video));
        plan.notes.push_back("Video interlacciato: deinterlacciato (bwdif), l'uscita è progressiva");
    }
    if (!input.scaled && (odd(video.width) || odd(video.height))) {
        plan.after_scale.push_back("crop=trunc(iw/2)*2:trunc(ih/2)*2");
        plan.notes.push_back("Dimensioni dispari: il video perde una riga o una colonna di pixel per averle pari");
    }

    const bool ten = keeps_ten_bit(video, *codec);
    const std::string_view target = ten ? family->ten_bit : family->eight_bit;
    const bool hdr = is_hdr(video);
    const bool dolby = video.dynamic_range == "dolby_vision";
    if (dolby) plan.notes.push_back("Dolby Vision: lo strato Dolby Vision non viene conservato, si converte il video di base");

    if (hdr && !ten) {
        const std::string why = codec->ten_bit ? std::string("l'uscita a 8 bit non conserva l'HDR")
                                               : std::string(codec->label) + " non conserva l'HDR";
        if (input.tone_map_available) {
            plan.after_scale.push_back(tone_map_filter(video, target));
            plan.output_args = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                "-color_range", "tv"};
            plan.notice = "HDR convertito in SDR: " + why;
            plan.notes.push_back(*plan.notice);
            return plan;
        }
        plan.notes.push_back(kToneMapPaleText);
        plan.after_scale.push_back("format=" + std::string(target));
        return plan;
    }

    const std::string_view plain = ten ? "yuv420p10le" : "yuv420p";
    const bool full_range = video.color_range == "pc";
    // An unknown format is left to ffmpeg; the plain one needs nothing (ffmpeg gives a hardware
    // encoder its own 8-bit layout), but 10 bit must reach one in its own layout.
    const bool hardware_ten = ten && family->family != "software";
    if (video.pix_fmt && (*video.pix_fmt != plain || full_range || hardware_ten)) {
        plan.after_scale.push_back((full_range ? "scale=out_range=tv,format=" : "format=") + std::string(target));
        if (full_range) plan.output_args.insert(plan.output_args.end(), {"-color_range", "tv"});
    }
    if (hdr) {
        // Kept: the tags travel with the picture, written explicitly for every encoder.
        if (auto* p = colour_row(kPrimaries, video.color_primaries))
            plan.output_args.insert(plan.output_args.end(), {"-color_primaries", std::string(p->probed)});
        if (auto* t = colour_row(kTransfers, video.color_transfer))
            plan.output_args.insert(plan.output_args.end(), {"-color_trc", std::string(t->probed)});
        if (auto* m = colour_row(kMatrices, video.color_space))
            plan.output_args.insert(plan.output_args.end(), {"-colorspace", std::string(m->probed)});
        plan.notes.push_back("HDR conservato (" + std::string(*video.dynamic_range == "hlg" ? "HLG" : "HDR10") + ")");
        // HDR10's static metadata: libx265 writes it in its own SEI from its own parameters.
        if (input.encoder == "libx265" && (video.mastering_display || video.content_light_level)) {
            plan.x265_params = {"hdr10=1", "repeat-headers=1"};
            if (video.mastering_display) plan.x265_params.push_back("master-display=" + *video.mastering_display);
            if (video.content_light_level) plan.x265_params.push_back("max-cll=" + *video.content_light_level);
        }
    }
    return plan;
}

std::optional<std::string> picture_filter(const PicturePlan& plan, const std::optional<std::string>& scale) {
    std::vector<std::string> parts = plan.before_scale;
    if (scale) parts.push_back(*scale);
    parts.insert(parts.end(), plan.after_scale.begin(), plan.after_scale.end());
    if (parts.empty()) return std::nullopt;
    std::string chain;
    for (const auto& p : parts) chain += (chain.empty() ? "" : ",") + p;
    return chain;
}

}  // namespace mavrix
