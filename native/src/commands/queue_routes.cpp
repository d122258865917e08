/*
 * Builds the table of queue commands, which decode their arguments and pass them to the queue's
 * store or to the functions that start and stop a run. Handlers that work on the store are wrapped
 * by with_queue, which fails before their body runs if the app has no queue. The commands that
 * start, stop or save the number of jobs do without that wrapper. A run is given start_queued as
 * its way to start a conversion.
 */
#include <cmath>

#include "commands/routes.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/running/start_conversion.hpp"
#include "host/command_args.hpp"
#include "queue/added_durations.hpp"
#include "queue/queue_commands.hpp"
#include "queue/queue_jobs_setting.hpp"

namespace mavrix {

namespace {

// The queue's own conversions pass the check that refuses a second one during a run.
Result<void> start_queued(const AppPtr& app, const ConvertRequest& request) {
    // The value of a successful start is dropped, because the function handed to start_queue_run
    // reports only success or an error.
    auto started = start_conversion(app, request, true);
    if (!started) return fail(started.error());
    return {};
}

// Commands that need the queue answer its absence as their failure.
Handler with_queue(std::function<CommandOutcome(const AppPtr&, QueueService&, const Json&)> body) {
    // The queue is looked up on each call and not when the table is built, since the table is
    // built once and without an app. The body gets a reference and needs no null check of its own.
    return [body = std::move(body)](const AppPtr& app, const Json& args) {
        QueueService* queue = queue_service(*app);
        if (!queue) return CommandOutcome::failed(kNoQueueText);
        return body(app, *queue, args);
    };
}

// Decodes "requests": a list of conversion requests, each with the rules of start_conversion.
Result<std::vector<ConvertRequest>> arg_requests(const Json& args, const char* command) {
    auto raw = arg_value(args, command, "requests");
    if (!raw) return fail(raw.error());
    if (!(*raw)->is_array()) return fail(argument_failure_text(command, "requests", wrong_type_problem("array", **raw)));
    std::vector<ConvertRequest> requests;
    // The first bad element refuses the whole list, so queue_add never adds part of it. Positions
    // in the message count from one: a fault at i = 0 is reported as "elemento 1". An empty array
    // passes and gives an empty list.
    for (std::size_t i = 0; i < (*raw)->size(); ++i) {
        auto request = decode_convert_request((**raw)[i]);
        if (!request)
            return fail(argument_failure_text(command, "requests",
                                              "elemento " + std::to_string(i + 1) + ": " + request.error()));
        // Refused in the words a start would use: a queued item would only fail later.
        if (auto fields = check_request_fields(*request); !fields) return fail(fields.error());
        requests.push_back(std::move(request).value());
    }
    return requests;
}

Result<int> arg_offset(const Json& args, const char* command) {
    auto offset = arg_number(args, command, "offset");
    if (!offset) return fail(offset.error());
    // Negative offsets are allowed. The bound keeps the cast to int in range, and infinity fails
    // it; NaN fails the first test because it differs from itself. -1 and 1000000 pass, 1.5 and
    // 1000001 are refused.
    if (std::trunc(*offset) != *offset || std::fabs(*offset) > 1e6)
        return fail(argument_failure_text(command, "offset", "atteso un numero intero"));
    return static_cast<int>(*offset);
}

// Commands that change one item by its id.
Handler item_change(const char* command, Result<void> (QueueStore::*change)(const std::string&)) {
    // Captures the command name as a bare pointer, so callers must pass text that outlives the
    // table, such as a string literal. The change is a pointer to a QueueStore member, called on
    // the store of the queue found for that call.
    return with_queue([command, change](const AppPtr&, QueueService& queue, const Json& args) {
        auto id = arg_text(args, command, "id");
        if (!id) return CommandOutcome::failed(id.error());
        return from_void((queue.store.*change)(*id));
    });
}

// "jobs" of queue_start: absent means one at a time.
Result<unsigned> arg_jobs(const Json& args, const char* command) {
    // The saved number that queue_list reports is not looked up here: a caller that wants it must
    // send it as "jobs".
    if (!args.is_object() || !args.contains("jobs")) return kMinQueueJobs;
    return read_queue_jobs(args["jobs"], command);
}

}  // namespace

Routes queue_routes() {
    return {
        {"queue_list", with_queue([](const AppPtr&, QueueService& queue, const Json&) {
             Json answer = queue_answer(queue);
             // Adds the saved number of jobs to the queue's own answer, so one call gives the page
             // both.
             answer["jobs"] = load_queue_jobs();
             return CommandOutcome::answer(answer);
         })},
        {"queue_settings_save", [](const AppPtr&, const Json& args) {
             // Here "jobs" is required, while queue_start may omit it. Both read it with
             // read_queue_jobs, so the same values are accepted.
             auto jobs = arg_value(args, "queue_settings_save", "jobs");
             if (!jobs) return CommandOutcome::failed(jobs.error());
             auto count = read_queue_jobs(**jobs, "queue_settings_save");
             if (!count) return CommandOutcome::failed(count.error());
             return from_void(save_queue_jobs(*count));
         }},
        {"queue_add", with_queue([](const AppPtr& app, QueueService& queue, const Json& args) {
             auto requests = arg_requests(args, "queue_add");
             if (!requests) return CommandOutcome::failed(requests.error());
             bool unique = false;
             // A missing flag means false, but any value that is not a boolean, null included,
             // fails the command before anything is probed or added.
             if (auto flag = args.find("uniqueOutputs"); flag != args.end()) {
                 if (!flag->is_boolean())
                     return CommandOutcome::failed(argument_failure_text(
                         "queue_add", "uniqueOutputs", wrong_type_problem("booleano", *flag)));
                 unique = flag->get<bool>();
             }
             // Probed before the change, which holds the queue's lock.
             auto durations = probe_added_durations(*app, *requests);
             // The requests are moved away here, so probing them has to come first for this reason
             // too.
             auto added = queue.store.add(std::move(requests).value(), unique, durations);
             if (!added) return CommandOutcome::failed(added.error());
             Json list = Json::array();
             // The answer lists the items that add returned, not the whole queue.
             for (const auto& item : *added) list.push_back(to_json(item));
             return CommandOutcome::answer(list);
         })},
        {"queue_remove", item_change("queue_remove", &QueueStore::remove)},
        {"queue_retry", item_change("queue_retry", &QueueStore::retry)},
        {"queue_move", with_queue([](const AppPtr&, QueueService& queue, const Json& args) {
             auto id = arg_text(args, "queue_move", "id");
             if (!id) return CommandOutcome::failed(id.error());
             auto offset = arg_offset(args, "queue_move");
             if (!offset) return CommandOutcome::failed(offset.error());
             return from_void(queue.store.move(*id, *offset));
         })},
        {"queue_remove_done", with_queue([](const AppPtr&, QueueService& queue, const Json&) {
             return from_void(queue.store.remove_done());
         })},
        {"queue_start", [](const AppPtr& app, const Json& args) {
             // Decoded before the run is asked for, so a bad number starts nothing.
             auto jobs = arg_jobs(args, "queue_start");
             if (!jobs) return CommandOutcome::failed(jobs.error());
             return from_void(start_queue_run(app, start_queued, *jobs));
         }},
        {"queue_stop", [](const AppPtr& app, const Json&) { return from_void(stop_queue_after_current(*app)); }},
    };
}

}  // namespace mavrix
