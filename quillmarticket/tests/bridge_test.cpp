// The bridge without a real page: how calls are converted, answered,
// rejected and run side by side, and the document the window starts from.
#include "quillmarticket/window/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "quillmarticket/tests/fake_window.h"

namespace {

using testing_support::FakeWindow;
using testing_support::FakeWindowRecord;

// Members are built in declaration order: record_ exists before window_, which records every
// script it is asked to run into record_, and window_ before the bridge_ that answers through it.
class BridgeTest : public ::testing::Test {
 protected:
  // Sends one message, waits for every call to finish, and returns the single reply it caused;
  // anything other than exactly one new evaluated script reads as <no reply>.
  std::string Answer(const std::string& message) {
    const size_t before = record_->evals.size();
    bridge_.OnMessage(message);
    bridge_.Wait();
    if (record_->evals.size() != before + 1) return "<no reply>";
    return record_->evals.back();
  }

  std::shared_ptr<FakeWindowRecord> record_ = std::make_shared<FakeWindowRecord>();
  FakeWindow window_{record_};
  window::Bridge bridge_{window_};
};

TEST_F(BridgeTest, ArgumentsAreConvertedAndResultsOrErrorsTravelBack) {
  ASSERT_FALSE(bridge_.Bind("math.Scale", std::function<double(std::int64_t, double)>(
                                              [](std::int64_t n, double f) { return static_cast<double>(n) * f; })));
  ASSERT_FALSE(bridge_.Bind("Echo", std::function<std::string(std::string)>([](std::string s) { return "<" + s + ">"; })));
  ASSERT_FALSE(bridge_.Bind("Small", std::function<int(int)>([](int v) { return v; })));
  ASSERT_FALSE(bridge_.BindRaw("Fails", [](const nlohmann::json&) {
    return window::Bridge::Result{nullptr, base::Error::Wrap("could not do it: ", base::Error::New("disk full"))};
  }));
  ASSERT_FALSE(bridge_.Bind("Throws", std::function<void()>([] { throw std::runtime_error("boom"); })));

  struct Case {
    std::string message, reply;
  };
  // Case 2 shows 3.0 accepted for the int64 parameter and the product 6 printed as 6.0 because the
  // result is double. Case 3 keeps é as UTF-8 but escapes U+2028. Case 7 refuses 2.5 and case 8
  // refuses 4294967296, which is 2^32, for int. Case 12 passes args that is not an array and is
  // counted as zero arguments.
  const Case cases[] = {
      {R"({"id":1,"name":"math.Scale","args":[3,1.5]})", "window.__qmReply(1,true,4.5);"},
      {R"({"id":2,"name":"math.Scale","args":[3.0,2]})", "window.__qmReply(2,true,6.0);"},
      {R"({"id":3,"name":"Echo","args":["say \"hi\" caf\u00e9 \u2028"]})",
       "window.__qmReply(3,true,\"<say \\\"hi\\\" caf\xC3\xA9 \\u2028>\");"},
      {R"({"id":4,"name":"Echo","args":[]})",
       "window.__qmReply(4,false,\"wrong number of arguments: want 1, got 0\");"},
      {R"({"id":5,"name":"Echo","args":["a","b"]})",
       "window.__qmReply(5,false,\"wrong number of arguments: want 1, got 2\");"},
      {R"({"id":6,"name":"Echo","args":[7]})",
       "window.__qmReply(6,false,\"argument 1: type must be string, but is number\");"},
      {R"({"id":7,"name":"math.Scale","args":[2.5,1]})",
       "window.__qmReply(7,false,\"argument 1: 2.5 does not fit the parameter's integer type\");"},
      {R"({"id":8,"name":"Small","args":[4294967296]})",
       "window.__qmReply(8,false,\"argument 1: 4294967296 does not fit the parameter's integer type\");"},
      {R"({"id":9,"name":"Missing","args":[]})", "window.__qmReply(9,false,\"no such function: \\\"Missing\\\"\");"},
      {R"({"id":10,"name":"Fails","args":[]})", "window.__qmReply(10,false,\"could not do it: disk full\");"},
      {R"({"id":11,"name":"Throws","args":[]})", "window.__qmReply(11,false,\"boom\");"},
      {R"({"id":12,"name":"Echo","args":"x"})",
       "window.__qmReply(12,false,\"wrong number of arguments: want 1, got 0\");"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(c.message), c.reply) << c.message;
  // Messages that are not calls get no answer.
  for (const std::string junk : {"", "[]", R"({"name":"Echo"})", R"({"id":"1","name":"Echo"})", "{\"id\":5",
                                 "{\"id\":,", "not json"}) {
    // Messages without both a numeric id and a name, or that are not JSON at all, produce no
    // script, so the page gets no reply for them.
    EXPECT_EQ(Answer(junk), "<no reply>") << junk;
  }
}

TEST_F(BridgeTest, ACallWhoseMessageIsNotJsonIsRejected) {
  ASSERT_FALSE(bridge_.Bind("Echo", std::function<std::string(std::string)>([](std::string s) { return s; })));
  // What a page's JSON.stringify makes of a lone surrogate, which no strict
  // JSON reader accepts.
  EXPECT_EQ(Answer(R"({"id":21,"name":"Echo","args":["\ud800"]})"),
            "window.__qmReply(21,false,\"the call's message is not valid JSON\");");
  EXPECT_EQ(Answer(R"({"id":22,"name":"Echo","args":[)"),
            "window.__qmReply(22,false,\"the call's message is not valid JSON\");");
}

// Twenty calls of Slow block until open is set; the test expects all twenty to be answered, at
// most two threads to be started, and at most two calls running at once.
TEST(BridgePool, CallsShareAFewWorkersAndAllFinish) {
  auto record = std::make_shared<FakeWindowRecord>();
  FakeWindow window(record);
  std::atomic<int> threads_started{0};
  // The third argument builds each worker thread, which lets the test count how many the bridge
  // starts.
  window::Bridge bridge(window, 2, [&](std::function<void()> body) {
    ++threads_started;
    return std::thread(std::move(body));
  });
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0;
  bool open = false;
  ASSERT_FALSE(bridge.Bind("Slow", std::function<void()>([&] {
    std::unique_lock lock(mu);
    most = std::max(most, ++running);
    // Each call waits at most 5 seconds, so the test cannot hang if open were never seen.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    --running;
  })));
  for (int id = 1; id <= 20; ++id) bridge.OnMessage("{\"id\":" + std::to_string(id) + ",\"name\":\"Slow\",\"args\":[]}");
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  bridge.Wait();
  EXPECT_EQ(record->evals.size(), 20u);
  EXPECT_LE(threads_started.load(), 2);
  EXPECT_LE(most, 2);
}

TEST(BridgePool, ACallThatNoThreadCanServeIsRejected) {
  auto record = std::make_shared<FakeWindowRecord>();
  FakeWindow window(record);
  // The factory throws what std::thread throws when no thread can be created.
  window::Bridge bridge(window, 2, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_FALSE(bridge.Bind("Echo", std::function<void()>([] {})));
  bridge.OnMessage(R"({"id":3,"name":"Echo","args":[]})");
  bridge.Wait();
  ASSERT_EQ(record->evals.size(), 1u);
  // Only the fixed prefix is checked; the system error's own text follows it.
  EXPECT_TRUE(record->evals[0].starts_with("window.__qmReply(3,false,\"cannot start a thread for the call: "))
      << record->evals[0];
}

TEST_F(BridgeTest, CallsRunSideBySide) {
  // Each call waits until the other has started: served one after the other
  // they would both time out.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  // Returns true only if the other call started within 5 seconds, so both replies read true only
  // when the two calls overlapped.
  ASSERT_FALSE(bridge_.Bind("Meet", std::function<bool()>([&] {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; });
  })));
  bridge_.OnMessage(R"({"id":1,"name":"Meet","args":[]})");
  bridge_.OnMessage(R"({"id":2,"name":"Meet","args":[]})");
  bridge_.Wait();
  std::vector<std::string> evals = record_->evals;
  // Sorted because the two calls may finish in either order.
  std::sort(evals.begin(), evals.end());
  EXPECT_EQ(evals, (std::vector<std::string>{"window.__qmReply(1,true,true);", "window.__qmReply(2,true,true);"}));
}

// Bind returns an error for each name listed: then on its own or as a member, malformed paths, the
// empty name, a name already bound, the prefix startType of a bound name, and a path that extends
// a bound function.
TEST_F(BridgeTest, NamesThatWouldBreakThePageAreRefused) {
  auto f = std::function<void()>([] {});
  ASSERT_FALSE(bridge_.Bind("startType.GetLabel", f));
  for (const std::string name : {"then", "startType.then", "a..b", "", "1x", "a-b", "startType", "startType.GetLabel",
                                 "startType.GetLabel.x"}) {
    EXPECT_TRUE(bridge_.Bind(name, f)) << name;
  }
}

// The init script lists bound names in bind order and posts through fakePost, and the document
// rewrites every </, whatever its case, as <\/ in both the style and the script text, so neither
// element is closed early.
TEST_F(BridgeTest, ShowDefinesEveryNameBeforeThePageScript) {
  ASSERT_FALSE(bridge_.Bind("createTicket", std::function<void()>([] {})));
  ASSERT_FALSE(bridge_.Bind("startType.StartType", std::function<void()>([] {})));
  bridge_.Show("p{content:\"</STYLE>\"}", "var s = '</script><b>';");
  EXPECT_NE(record_->init_script.find(R"(["createTicket","startType.StartType"].forEach)"), std::string::npos);
  EXPECT_NE(record_->init_script.find("var post = function (text) { fakePost(text); };"), std::string::npos);
  EXPECT_EQ(record_->document,
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"X-UA-Compatible\" "
            "content=\"IE=edge\"><style>p{content:\"<\\/STYLE>\"}</style></head><body><script>var s = "
            "'<\\/script><b>';</script></body></html>");
}

}  // namespace
