#pragma once
// Requests and jobs as the tests build them: one plain form each, with what a test changes
// written over it, instead of the whole request spelled out in every file.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "commands/dispatcher.hpp"
#include "convert/planning/conversion_job.hpp"
#include "convert/planning/convert_request.hpp"
#include "host/json.hpp"

namespace mavrix::test {

using RequestChanges = std::initializer_list<std::pair<const char*, Json>>;

// A conversion request in its object form: H.264 into MP4 on the processor, the audio copied,
// from /v/in.mp4 to /v/out.mp4; each change replaces (or adds) one member.
Json request_json(RequestChanges changes = {});

// The same between two paths of the test's.
Json request_json(const std::filesystem::path& input, const std::filesystem::path& output, RequestChanges changes = {});

// request_json decoded.
ConvertRequest sample_request(RequestChanges changes = {});

// A libx264 job from "IN" to "OUT" with the audio copied, the methods of "auto" on offer: what a
// pass's command line is built from before a test changes it.
ConversionJob sample_job();

// A command's outcome of the kind expected; otherwise the failure's text or the value it
// answered instead. ASSERT_TRUE(expect_outcome(started)) stops a test at a refused start.
::testing::AssertionResult expect_outcome(const CommandOutcome& outcome,
                                          CommandOutcome::Kind kind = CommandOutcome::Kind::Value);

}  // namespace mavrix::test
