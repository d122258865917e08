// The local-file server's decisions without a socket or a clock: which connection is taken
// and whose place it takes, at given instants; and what a request head is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/file_server_admission.hpp"
#include "shell/file_server_answers.hpp"
#include "shell/local_files.hpp"
#include "support/fixtures.hpp"

namespace mavrix::shell {
namespace {

using namespace std::chrono_literals;
using Kind = Admission::Kind;
using test::TempDir;
using test::write_file;

// An instant of the tables: no clock is read.
const ServerClock::time_point kNow = ServerClock::time_point{} + 1h;
// Four places and a grace of 20 ms. The tables below are worked out for these numbers, so changing
// either one changes the expected results.
constexpr AdmissionLimits kLimits{4, 20ms};

// Accepted a full second ago, far past the grace, so when such a connection is kept it is because
// of its flags and not its age.
PlaceView busy() { return {.answering = true, .received = true, .accepted = kNow - 1s}; }
// No flag is set: only the age tells whether this one is still in its grace.
PlaceView silent_for(std::chrono::milliseconds age) { return {.accepted = kNow - age}; }
PlaceView over_limit() { return {.over_limit = true, .accepted = kNow - 1s}; }
// The same as busy() but for one flag, so that flag alone makes it the one to give way.
PlaceView lingering() { return {.answering = true, .received = true, .lingering = true, .accepted = kNow - 1s}; }
// Differs from silent_for() only in the unread flag, so a pair of rows with the same age shows
// what that flag changes.
PlaceView unread_for(std::chrono::milliseconds age) { return {.unread = true, .accepted = kNow - age}; }

TEST(FileServerAdmission, TakesDisplacesOrLeavesInTheBacklog) {
    struct Case {
        const char* what;
        std::vector<PlaceView> places;
        Kind kind;
        // An index into places, compared only in the rows that expect Displace.
        std::size_t displaced = 0;
    } cases[] = {
        {"no connection", {}, Kind::Take},
        {"room below the limit", {busy(), busy(), busy()}, Kind::Take},
        {"a 503 does not hold a place", {busy(), busy(), busy(), over_limit()}, Kind::Take},
        {"every place holds a request", {busy(), busy(), busy(), busy()}, Kind::OverLimit},
        {"and the room beyond is taken", {busy(), busy(), busy(), busy(), over_limit()}, Kind::Wait},
        {"a silent one in its grace frees soon", {busy(), busy(), busy(), silent_for(5ms)}, Kind::Wait},
        {"a silent one after its grace", {busy(), silent_for(30ms), busy(), busy()}, Kind::Displace, 1},
        {"its grace ends at the grace", {busy(), busy(), silent_for(20ms), busy()}, Kind::Displace, 2},
        // A flood displaces itself, not the connections open before it.
        {"the newest silent one", {silent_for(500ms), silent_for(30ms), silent_for(100ms), busy()}, Kind::Displace, 1},
        {"the first of equals", {busy(), silent_for(50ms), silent_for(50ms), busy()}, Kind::Displace, 1},
        // Bytes waiting unread are a request that has arrived: never taken for an idle connection.
        {"one with unread bytes stays", {busy(), busy(), busy(), unread_for(30ms)}, Kind::OverLimit},
        {"one that lingers goes first", {silent_for(30ms), busy(), lingering(), busy()}, Kind::Displace, 2},
        {"before the grace matters", {silent_for(5ms), lingering(), busy(), busy()}, Kind::Displace, 1},
    };
    // With a limit of 4, four busy places give OverLimit, and the room beyond is 4 / 4 = 1, so one
    // over_limit() view fills it and the next connection has to wait. Among silent ones aged 500,
    // 30 and 100 ms, the one of 30 ms goes: it is the newest past the grace.
    for (const auto& c : cases) {
        Admission a = admit(c.places, kLimits, kNow);
        EXPECT_EQ(a.kind, c.kind) << c.what;
        // For the other kinds no place gives way, so the index has no meaning and is not compared.
        if (c.kind == Kind::Displace) {
            EXPECT_EQ(a.displaced, c.displaced) << c.what;
        }
    }
}

TEST(FileServerAdmission, RoomReturnsWhenTheEarliestGraceEnds) {
    // No instant is named when nobody is in a grace period: busy, lingering and over-limit
    // connections do not free a place by growing older.
    EXPECT_EQ(room_returns_at({}, kLimits), std::nullopt);
    const std::vector<PlaceView> none_silent{busy(), over_limit(), lingering()};
    EXPECT_EQ(room_returns_at(none_silent, kLimits), std::nullopt);
    const std::vector<PlaceView> places{busy(), silent_for(5ms), silent_for(12ms), over_limit()};
    // The older of the two silent ones decides. At 12 ms it has 8 ms of its grace left, while the
    // one at 5 ms has 15, so the instant is 8 ms after kNow.
    EXPECT_EQ(room_returns_at(places, kLimits), kNow - 12ms + 20ms);
}

TEST(FileServerAdmission, TakesAQuarterOfTheLimitAtOnce) {
    // 32 / 4 = 8 for both functions. For limits of 3 and 1 the division gives 0, which is raised
    // to 1: with a batch of 0 no connection would ever be accepted.
    EXPECT_EQ(accept_batch({32, 20ms}), 8u);
    EXPECT_EQ(over_limit_room({32, 20ms}), 8u);
    EXPECT_EQ(accept_batch({3, 20ms}), 1u);
    EXPECT_EQ(over_limit_room({1, 20ms}), 1u);
}

class FileServerAnswers : public ::testing::Test {
protected:
    // The file is written before it is granted, because a grant stands for the file found at the
    // path and not for the name alone. Its ten bytes are what the range cases count on. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        write_file(dir / "clip.mp4", "0123456789");
        ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    }
    // Each line in extra must bring its own CRLF, as the last CRLF added here is the blank line
    // that ends the head. The target carries the token, so a request built this way can be refused
    // only for its method, path, version or extra fields.
    std::string request(const std::string& method, const std::string& path, const std::string& version = "HTTP/1.1",
                        const std::string& extra = "") const {
        return method + " " + local_file_url("/" + token + "/", path) + " " + version + "\r\nHost: " + host + "\r\n" +
               extra + "\r\n";
    }

    TempDir dir;
    LocalFileGrants grants;
    std::string token = new_access_token();
    // No socket is opened, so the port is arbitrary: the text only has to equal the Host field
    // that request() writes.
    std::string host = "127.0.0.1:4321";
};

// Which refusals keep the connection (a page asking for a file it may not have is no attack)
// and which close it, and what a HEAD or an HTTP/1.0 request changes.
TEST_F(FileServerAnswers, ClosesAfterAnAttackAndKeepsTheConnectionOtherwise) {
    FileAnswers answers(grants, token, host);
    const std::string clip = (dir / "clip.mp4").string();
    struct Case {
        const char* what;
        std::string head;
        unsigned status;
        bool close;
        bool head_only;
    } cases[] = {
        {"a granted file", request("GET", clip), 200, false, false},
        {"its head", request("HEAD", clip), 200, false, true},
        {"HTTP/1.0", request("GET", clip, "HTTP/1.0"), 200, true, false},
        {"Connection: close", request("GET", clip, "HTTP/1.1", "Connection: close\r\n"), 200, true, false},
        {"a range", request("GET", clip, "HTTP/1.1", "Range: bytes=2-4\r\n"), 206, false, false},
        {"a range past the end", request("GET", clip, "HTTP/1.1", "Range: bytes=50-\r\n"), 416, false, false},
        {"a path not granted", request("GET", (dir / "other.mp4").string()), 403, false, false},
        {"a refused head", request("HEAD", (dir / "other.mp4").string()), 403, false, true},
        {"a body", request("GET", clip, "HTTP/1.1", "Content-Length: 3\r\n"), 413, true, false},
        {"another Host", "GET / HTTP/1.1\r\nHost: localhost:4321\r\n\r\n", 421, true, false},
        {"a method", request("DELETE", clip), 405, true, false},
        {"not HTTP", "HELLO\r\n\r\n", 400, true, false},
        {"the preflight", request("OPTIONS", clip), 204, false, false},
    };
    // One FileAnswers takes all the rows, so an answer that closes must leave nothing behind for
    // the next. The row with another Host also has no token and still gets 421, not 403: the Host
    // is judged before the token.
    for (const auto& c : cases) {
        FileReply r = answers.answer(c.head);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.close, c.close) << c.what;
        EXPECT_EQ(r.head_only, c.head_only) << c.what;
    }

    // Both ends of a range are included: bytes 2-4 start at offset 2 and are 4 - 2 + 1 = 3 long,
    // out of the ten in the file.
    FileReply part = answers.answer(request("GET", clip, "HTTP/1.1", "Range: bytes=2-4\r\n"));
    EXPECT_TRUE(part.file.valid());
    EXPECT_EQ(part.offset, 2u);
    EXPECT_EQ(part.length, 3u);
    const std::string head = response_head(part, std::chrono::milliseconds(10999));
    EXPECT_NE(head.find("\r\nContent-Range: bytes 2-4/10\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 3\r\n"), std::string::npos) << head;
    // HTTP/1.1 keeps a connection open unless told otherwise, so the head names Connection only
    // when it closes.
    EXPECT_EQ(head.find("Connection:"), std::string::npos) << head;
    // Kept open: how long it may idle, rounded down, so a client never reuses it past that.
    EXPECT_NE(head.find("\r\nKeep-Alive: timeout=10\r\n"), std::string::npos) << head;
    // The blank line has to come last, since the body's bytes follow the head directly.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
    // Under a second left says 0: a client then opens a new connection for its next request.
    EXPECT_NE(response_head(part, std::chrono::milliseconds(900)).find("\r\nKeep-Alive: timeout=0\r\n"),
              std::string::npos);
    // Closing says so, and promises no idle time.
    const std::string closing = response_head(refusal(kMisdirected), std::chrono::seconds(10));
    EXPECT_NE(closing.find("\r\nConnection: close\r\n"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("Keep-Alive"), std::string::npos) << closing;

    // A 204 says nothing of a body.
    EXPECT_EQ(response_head(answers.answer(request("OPTIONS", clip)), std::chrono::seconds(10)).find("Content-Length"),
              std::string::npos);
}

TEST_F(FileServerAnswers, BeyondTheLimitAsksToComeBack) {
    const std::string clip = (dir / "clip.mp4").string();
    for (const char* method : {"GET", "HEAD"}) {
        // Called without a FileAnswers object, so grants, token and Host play no part. The head is
        // looked at only to tell whether a body may follow.
        FileReply r = FileAnswers::over_limit(request(method, clip));
        EXPECT_EQ(r.status, 503u);
        EXPECT_TRUE(r.close);
        EXPECT_EQ(r.head_only, std::string(method) == "HEAD");
        EXPECT_NE(response_head(r, std::chrono::seconds(10)).find("\r\nRetry-After: 1\r\n"), std::string::npos);
    }
    // A head that cannot be parsed gets 503 here as well, where answer() gives it 400.
    EXPECT_EQ(FileAnswers::over_limit("HELLO\r\n\r\n").status, 503u);
}

}  // namespace
}  // namespace mavrix::shell
