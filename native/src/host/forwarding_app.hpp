#pragma once
// A handle that wraps the application: everything goes on to the application unless the
// wrapper overrides it, so a method added to AppHandle is never silently left out.
#include <utility>

#include "host/app_handle.hpp"

namespace mavrix {

class ForwardingApp : public AppHandle {
public:
    explicit ForwardingApp(AppPtr app) : app_(std::move(app)) {}

    void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) override {
        app_->emit(event, payload, tags);
    }
    std::optional<std::filesystem::path> resource_dir() const override { return app_->resource_dir(); }
    std::optional<std::filesystem::path> executable_dir() const override { return app_->executable_dir(); }
    void* find_service(const std::type_info& type) override { return app_->find_service(type); }
    void notify(const std::string& title, const std::string& body) override { app_->notify(title, body); }
    void notify_tagged(const std::string& title, const std::string& body, const EventTags& tags) override {
        app_->notify_tagged(title, body, tags);
    }
    Result<void> open_folder(const std::filesystem::path& folder) override { return app_->open_folder(folder); }

protected:
    AppHandle& app() const { return *app_; }

private:
    AppPtr app_;
};

}  // namespace mavrix
