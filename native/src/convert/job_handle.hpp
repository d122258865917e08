#pragma once
// The handle a conversion job runs with: every event it and its passes send carries the
// job's id beside the payload; everything else is the application's.
#include <cstdint>

#include "host/app_handle.hpp"

namespace mavrix {

class JobHandle final : public AppHandle {
public:
    JobHandle(AppPtr app, std::uint64_t job_id) : app_(std::move(app)), job_id_(job_id) {}

    std::uint64_t job_id() const { return job_id_; }

    void emit(const std::string& event, const Json& payload) override { emit_tagged(event, payload, {}); }
    void emit_tagged(const std::string& event, const Json& payload, const EventTags& tags) override {
        EventTags tagged = tags;
        tagged.job_id = job_id_;
        app_->emit_tagged(event, payload, tagged);
    }
    std::optional<std::filesystem::path> resource_dir() const override { return app_->resource_dir(); }
    std::optional<std::filesystem::path> executable_dir() const override { return app_->executable_dir(); }
    ConversionState& state() override { return app_->state(); }
    QueueService* queue() override { return app_->queue(); }
    void notify(const std::string& title, const std::string& body) override { app_->notify(title, body); }
    Result<void> open_folder(const std::filesystem::path& folder) override { return app_->open_folder(folder); }

private:
    AppPtr app_;
    std::uint64_t job_id_;
};

}  // namespace mavrix
