// A window that shows nothing: it records what the program asks of it, and
// while "running" it plays the page's calls through the message handler and
// waits for their replies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillmarticket/window/window.h"

namespace testing_support {

// What the fake saw; shared with the test, which outlives the window.
struct FakeWindowRecord {
  bool created = false;
  bool ran = false;  // the window was shown and run
  window::Settings settings;
  std::string init_script;
  std::string document;
  std::vector<std::string> page_calls;  // messages the page posts while running

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> evals;

  // Waits until n scripts were evaluated (at most 10 s); returns them.
  std::vector<std::string> WaitEvals(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return evals.size() >= n; });
    return evals;
  }
};

class FakeWindow : public window::WebWindow {
 public:
  explicit FakeWindow(std::shared_ptr<FakeWindowRecord> record) : record_(std::move(record)) {}

  std::string PostFunction() const override { return "function (text) { fakePost(text); }"; }
  void AddInitScript(std::string script) override { record_->init_script += script; }
  void SetMessageHandler(MessageHandler handler) override { handler_ = std::move(handler); }
  void Load(std::string html) override { record_->document = std::move(html); }
  void Eval(std::string script) override {
    std::lock_guard lock(record_->mu);
    record_->evals.push_back(std::move(script));
    record_->cv.notify_all();
  }
  void Run() override {
    record_->ran = true;
    for (const std::string& call : record_->page_calls) handler_(call);
    record_->WaitEvals(record_->page_calls.size());
  }
  void Terminate() override {}

 private:
  std::shared_ptr<FakeWindowRecord> record_;
  MessageHandler handler_;
};

}  // namespace testing_support
