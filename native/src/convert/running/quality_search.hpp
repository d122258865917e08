#pragma once
// The quality target's search, on the job's thread before its pass: the samples of the
// (trimmed) input are cut once, with the job's own picture chain and frame rate, into a lossless
// reference; each step encodes that reference with the job's own command at one quality value
// and measures the luma SSIM of the result against it. The value found is kept per input (its
// identity), target, encoder and command, for the rest of the process.
#include <optional>
#include <string>

#include "convert/planning/conversion_job.hpp"
#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix {

// The two commands of one step (sample paths are the caller's), for the key and the tests.
ProcessCommand sample_reference_command(const ConversionJob& job, const std::string& reference);
ProcessCommand sample_encode_command(const ConversionJob& job, int quality_value, const std::string& reference,
                                     const std::string& encoded);
ProcessCommand sample_measure_command(const ConversionJob& job, const std::string& encoded, const std::string& reference);

// Runs the search (or finds it kept) for a job with a quality target, telling each step and the
// value found in the log. sample_base names the files it writes (base + ".ref.mkv", ...), which
// the caller removes. Fails with the text to show (a cancel with kCancelledText).
Result<int> find_quality_value(const ConversionJob& job, const std::string& sample_base);

// Forgets every kept value (tests).
void forget_quality_values();

}  // namespace mavrix
