// The shell's decisions that need no window: where a navigation goes, how dialog options
// are read, and the order of the serial command thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/dialog_request.hpp"
#include "shell/navigation.hpp"
#include "shell/serial_worker.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace mavrix::shell;
using mavrix::Json;

// Decides where navigations go, turns the page's dialog options into a checked request, and runs
// tasks on a background thread. Navigation and dialog cases are plain calls with values in and
// out, driven mostly by tables. The SerialWorker tests use promises to hold a task at a known
// point, so that the effect of posting, abandoning or shutting down can be seen while that task is
// still running.
TEST(Navigation, StaysOnThePageAndSendsClickedOutsideLinksToTheSystem) {
    using V = NavigationVerdict;
    struct Case {
        // After the address, the flags read as new window, user click and modifier key: a
        // target="_blank" click is true, true, false and a Control-click is false, true, true.
        // Going outside takes a click plus one of the other two, and a scheme that is accepted
        // there.
        NavigationRequest request;
        V verdict;
    } cases[] = {
        {{"mavrix://app/index.html", false, false, false}, V::Allow},
        {{"mavrix://app/index.html#x", false, true, false}, V::Allow},
        {{"mavrix://app/index.html", true, true, false}, V::Refuse},  // one window only
        {{"mavrix://other/index.html", false, false, false}, V::Refuse},
        {{"https://mavrix.example/", true, true, false}, V::OpenOutside},  // target="_blank"
        {{"HTTPS://mavrix.example/", true, true, false}, V::OpenOutside},
        {{"http://example.com/", false, true, true}, V::OpenOutside},  // Control- or Shift-click
        {{"mailto:info@example.com", true, true, false}, V::OpenOutside},
        {{"tel:+390000000", false, true, true}, V::OpenOutside},
        {{"https://example.com/", false, true, false}, V::Refuse},   // a plain click would leave the page
        {{"https://example.com/", true, false, false}, V::Refuse},   // window.open from a script
        {{"https://example.com/", false, false, false}, V::Refuse},  // location.href = ...
        {{"file:///etc/passwd", true, true, true}, V::Refuse},
        {{"javascript:alert(1)", true, true, true}, V::Refuse},
        {{"ftp://example.com/", true, true, false}, V::Refuse},
        {{"about:blank", false, false, false}, V::Refuse},
        {{"", false, false, false}, V::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.request, true), c.verdict) << c.request.uri;
    EXPECT_EQ(judge_navigation({"https://mavrix.example/", true, true, false}, false), V::Refuse)
        << "without the link opener nothing goes outside";
}

TEST(DialogRequest, ReadsTheOptionsThePageSends) {
    auto open = read_dialog_request(DialogRequest::Mode::Open, Json::parse(R"({
        "title": "Seleziona un video", "multiple": true, "directory": false,
        "filters": [{"name": "Video", "extensions": ["mp4", "MKV", ".mov"]}, {"name": "Tutti", "extensions": ["*"]}]
    })"));
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(open->title, "Seleziona un video");
    EXPECT_TRUE(open->multiple);
    ASSERT_EQ(open->filters.size(), 2u);
    EXPECT_EQ(open->filters[0].name, "Video");
    // Each letter becomes a pair of both cases, digits stay as they are and a leading dot is
    // dropped, so "MKV" gives "*.[mM][kK][vV]" and ".mov" gives the same form as "mov" would.
    EXPECT_EQ(open->filters[0].patterns, (std::vector<std::string>{"*.[mM][pP]4", "*.[mM][kK][vV]", "*.[mM][oO][vV]"}));
    EXPECT_EQ(open->filters[1].patterns, std::vector<std::string>{"*"});

    // A string for "multiple" is an error in Open mode, but Save does not read that member, so the
    // request succeeds and the flag stays false.
    auto save = read_dialog_request(DialogRequest::Mode::Save,
                                    Json::parse(R"({"title": "Salva output", "defaultPath": "/tmp/a_MavrixConverted.mp4",
                                                    "multiple": "ignored for save"})"));
    ASSERT_TRUE(save.ok()) << save.error();
    EXPECT_EQ(save->default_path, "/tmp/a_MavrixConverted.mp4");
    EXPECT_FALSE(save->multiple);

    // No options, an empty object and members set to null all count as absent and give the
    // defaults, not a type error.
    for (const Json& empty : {Json(), Json::object(), Json::parse(R"({"title": null, "filters": null})")}) {
        auto defaults = read_dialog_request(DialogRequest::Mode::Open, empty);
        ASSERT_TRUE(defaults.ok()) << defaults.error();
        EXPECT_EQ(defaults->title, "");
        EXPECT_FALSE(defaults->multiple);
        EXPECT_TRUE(defaults->filters.empty());
        EXPECT_FALSE(defaults->default_path);
    }
}

TEST(DialogRequest, NamesAMemberOfTheWrongType) {
    struct Case {
        const char* options;
        // The name the error must quote. A trailing "[]" means an element has the wrong type, not
        // the list itself: {} for filters reports "filters", while [5] reports "filters[]".
        const char* member;
    } cases[] = {
        {R"("title")", "options"},
        {R"({"title": 5})", "title"},
        {R"({"multiple": "yes"})", "multiple"},
        {R"({"defaultPath": ["a"]})", "defaultPath"},
        {R"({"filters": {}})", "filters"},
        {R"({"filters": [5]})", "filters[]"},
        {R"({"filters": [{"name": "V", "extensions": "mp4"}]})", "extensions"},
        {R"({"filters": [{"name": "V", "extensions": [4]}]})", "extensions[]"},
    };
    for (const auto& c : cases) {
        auto r = read_dialog_request(DialogRequest::Mode::Open, Json::parse(c.options));
        ASSERT_FALSE(r.ok()) << c.options;
        // The quotes are part of the search, so an error about "extensions[]" does not pass for
        // one about "extensions".
        EXPECT_NE(r.error().find(std::string("\"") + c.member + "\""), std::string::npos) << r.error();
    }
}

TEST(DialogRequest, ExtensionGlobsIgnoreLetterCase) {
    EXPECT_EQ(extension_glob("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(extension_glob(".WebM"), "*.[wW][eE][bB][mM]");
    EXPECT_EQ(extension_glob("*"), "*");
    EXPECT_EQ(extension_glob(""), "*");
    // Only a star on its own is a wildcard; inside an extension it is bracketed and matches a
    // literal star.
    EXPECT_EQ(extension_glob("a*b"), "*.[aA][*][bB]");
}

TEST(SerialWorker, RunsTasksOneAtATimeInPostOrderOffTheCaller) {
    SerialWorker worker;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> on_caller{false};
    std::promise<void> done;
    constexpr int kTasks = 50;
    for (int i = 0; i < kTasks; ++i) {
        worker.post([&, i] {
            // fetch_add returns the count from before, so anything but 0 means another task is
            // still between this line and the fetch_sub.
            if (running.fetch_add(1) != 0) overlapped = true;
            if (std::this_thread::get_id() == caller) on_caller = true;
            // Tasks 0, 10, 20, 30 and 40 linger, which would give a second thread time to overlap
            // or overtake them.
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            if (i == kTasks - 1) done.set_value();
        });
    }
    // The limit turns a lost task into a failure instead of a test that hangs.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, expected);
}

// Closing the window never waits for a running command: abandon returns while the task
// still runs, drops the queued ones, and the worker can go away meanwhile.
TEST(SerialWorker, AbandonReturnsAtOnceAndDropsTheRest) {
    // The state is held by shared pointers that the tasks copy, because the running task outlives
    // the worker and must own what it touches.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto later_ran = std::make_shared<std::atomic<int>>(0);
    {
        // The inner block destroys the worker while its first task is still blocked. A destructor
        // that waited for the task would hang here, since the release comes only after the block.
        SerialWorker worker;
        worker.post([=] {
            started->set_value();
            released.wait();
            *finished = true;
        });
        for (int i = 0; i < 5; ++i) worker.post([=] { ++*later_ran; });
        // Abandoning before the first task has started could drop it with the others, and finished
        // would never become true.
        started->get_future().wait();
        worker.abandon();
        // The task cannot pass its wait before the release below, so reaching this line shows that
        // abandon did not wait for it.
        EXPECT_FALSE(*finished);
        worker.post([=] { ++*later_ran; });  // ignored after abandon
    }
    release->set_value();
    // With the worker gone there is nothing to join, so the test has to wait for the flag itself.
    EXPECT_TRUE(mavrix::test::eventually([&] { return finished->load(); }));
    EXPECT_EQ(*later_ran, 0);
}

TEST(SerialWorker, ShutdownFinishesTheRunningTaskAndDropsTheRest) {
    SerialWorker worker;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first_finished{false};
    std::atomic<int> later_ran{0};
    // Capturing by reference is enough here, unlike in the abandon test, because shutdown returns
    // only after the running task has ended.
    worker.post([&] {
        started.set_value();
        released.wait();
        first_finished = true;
    });
    for (int i = 0; i < 5; ++i) worker.post([&] { ++later_ran; });
    started.get_future().wait();

    // shutdown blocks this thread until the first task ends, so another thread has to release it.
    // The delay lets shutdown begin while that task is still held; released too early, the queued
    // tasks could run before shutdown drops them.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    worker.shutdown();
    releaser.join();
    EXPECT_TRUE(first_finished);
    EXPECT_EQ(later_ran, 0);
    worker.post([&] { ++later_ran; });  // ignored after shutdown
    worker.shutdown();                  // twice is harmless
    EXPECT_EQ(later_ran, 0);
}

}  // namespace
