#pragma once
// The native application handle: what the core needs from whoever hosts it (the
// desktop shell, mavrix-cli, or a test).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

// What an event is about besides its name and payload: the conversion job that sent it and
// the queue item that job converts. The payload's own shape never changes for them: the
// window hands them to the page beside the payload, mavrix-cli prints them beside it.
struct EventTags {
    std::optional<std::uint64_t> job_id;
    std::optional<std::size_t> item_index;  // the item's position in the list
    std::optional<std::string> item_id;     // the item's id in the queue
    // An error event that ends a cancelled job: readers need not know the failure's text.
    bool cancelled = false;

    static EventTags of_job(std::uint64_t id) {
        EventTags tags;
        tags.job_id = id;
        return tags;
    }
    static EventTags of_item(std::size_t index) {
        EventTags tags;
        tags.item_index = index;
        return tags;
    }
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Broadcast an event with what it is about (nothing by default). Callable from any thread;
    // failures are ignored. Every override keeps the same default.
    virtual void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) = 0;

    // The application's resource directory, when there is one.
    virtual std::optional<std::filesystem::path> resource_dir() const;

    // The folder of the running executable, when it can be determined.
    virtual std::optional<std::filesystem::path> executable_dir() const;

    // State the layers above keep per application (the conversion slot, the queue), found by its
    // type: nullptr when this application keeps none. The host never names those types; each
    // layer asks for its own through service<T>() (see conversion_state(), queue_service()).
    virtual void* find_service(const std::type_info& type);
    template <class T>
    T* service() {
        return static_cast<T*>(find_service(typeid(T)));
    }

    // Tells the user that a conversion or the whole queue has ended; the window shows a
    // desktop notification when it is not focused. By default nothing.
    virtual void notify(const std::string& title, const std::string& body);

    // The same about one queue item: with several converting side by side, each item's notice
    // stands on its own rather than replacing another's. By default the plain notify.
    virtual void notify_tagged(const std::string& title, const std::string& body, const EventTags& tags);

    // Shows a folder in the desktop's file manager (the output's folder after a conversion).
    // By default there is no desktop: the failure says so.
    virtual Result<void> open_folder(const std::filesystem::path& folder);
};

inline constexpr const char* kNoDesktopText = "Nessun desktop disponibile per aprire la cartella";

using AppPtr = std::shared_ptr<AppHandle>;

// The folder holding the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> running_executable_dir();

// The installed resource directory: <prefix>/lib/mavrix-video-converter beside the
// executable's bin/ folder, when that folder exists.
std::optional<std::filesystem::path> installed_resource_dir();

}  // namespace mavrix
