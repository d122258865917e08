#pragma once
// The handle a conversion job runs with: every event it and its passes send carries the
// job's id beside the payload; everything else is the application's.
#include <cstdint>

#include "host/forwarding_app.hpp"

namespace mavrix {

class JobHandle final : public ForwardingApp {
public:
    JobHandle(AppPtr app, std::uint64_t job_id) : ForwardingApp(std::move(app)), job_id_(job_id) {}

    std::uint64_t job_id() const { return job_id_; }

    void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) override {
        EventTags tagged = tags;
        tagged.job_id = job_id_;
        ForwardingApp::emit(event, payload, tagged);
    }

private:
    std::uint64_t job_id_;
};

}  // namespace mavrix
