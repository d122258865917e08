// The queue's operations on its list against the table of cases the page's copy of them
// (src/controller/pure/queue-ops.js) reads too: both sides change the list alike, and refuse alike.
#include <gtest/gtest.h>

#include "queue/queue_ops.hpp"
#include "support/fixtures.hpp"
#include "support/test_paths.hpp"

namespace mavrix {
namespace {

Json queue_ops_cases() {
    return Json::parse(test::read_file(std::filesystem::path(test::kTestDataDir) / "queue_ops_cases.json"));
}

// A case writes an item as [id, state]; the journal's form carries a whole request.
QueueItem case_item(const Json& pair) {
    QueueItem item;
    item.id = pair.at(0).get<std::string>();
    item.state = item_state_from_name(pair.at(1).get<std::string>()).value();
    item.request.input_path = "/media/" + item.id + ".mp4";
    item.request.output_path = "/out/" + item.id + ".mkv";
    item.request.container = "mkv";
    item.request.hw = "auto";
    item.request.vcodec = "h264";
    item.request.acodec = "copy";
    return item;
}

Json journal_op(Json op) {
    if (op.contains("item")) op["item"] = to_json(case_item(op["item"]));
    return op;
}

// The ops read as the journal holds them, then applied in order; the first one that does not
// read or does not fit refuses the case.
Result<std::vector<QueueItem>> run_case(const Json& c) {
    QueueState state;
    for (const auto& pair : c.at("items")) state.items.push_back(case_item(pair));
    for (const auto& written : c.at("ops")) {
        auto op = op_from_json(journal_op(written));
        if (!op) return fail(op.error());
        if (auto applied = apply(state, *op); !applied) return fail(applied.error());
    }
    return state.items;
}

TEST(QueueOps, ApplyAsTheSharedTableSays) {
    const Json cases = queue_ops_cases();
    ASSERT_GT(cases.at("cases").size(), 10u);
    for (const auto& c : cases.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        auto items = run_case(c);
        if (c.value("refused", false)) {
            EXPECT_FALSE(items.ok()) << name;
            continue;
        }
        ASSERT_TRUE(items.ok()) << name << ": " << items.error();
        std::vector<QueueItem> expected;
        for (const auto& pair : c.at("then")) expected.push_back(case_item(pair));
        EXPECT_EQ(*items, expected) << name;
    }
}

// A refused operation leaves the state as it was, so that a reader of the journal can go on.
TEST(QueueOps, ARefusedOperationChangesNothing) {
    QueueState state;
    for (const char* id : {"a", "b"}) state.items.push_back(case_item(Json::array({id, "waiting"})));
    const QueueState before = state;
    EXPECT_FALSE(apply(state, QueueOp::add(case_item(Json::array({"c", "waiting"})), 3)).ok());
    EXPECT_FALSE(apply(state, QueueOp::move("a", 2)).ok());
    EXPECT_FALSE(apply(state, QueueOp::remove("x")).ok());
    EXPECT_EQ(state, before);
}

}  // namespace
}  // namespace mavrix
