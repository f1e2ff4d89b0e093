// An output for tests: it opens or refuses as told, renders on a thread of
// its own every millisecond while open and active, records what it rendered
// and how it was told to sleep and wake, and can be
// made to hang in an open or a close for good, as a driver held up by a
// dying sound server does. As the test sets it, it may say that it cannot
// open now (MayOpen), and it may report its own loss (ReportsLoss), sending
// the notice when the test calls Fail.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_output.h"

namespace tavlinor::testing {

class FakeOutput final : public AudioOutput {
 public:
  enum class Hang { Never, FirstOpen, Reopen, Close };

  // What the output did, kept apart so that a test can read it after the
  // player has gone (and while the output, left behind, lives on).
  struct Log {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<std::uint64_t> renders{0};
    std::atomic<bool> failed{false};  // what Failed reports; the test sets it
    std::atomic<float> firstSample{-1.0f};  // of the first block after the latest open
    std::atomic<float> lastSample{0.0f};    // of the latest block
    std::atomic<bool> active{false};  // open and not asleep
    std::atomic<int> sleeps{0};       // SetActive(false) calls while open
    std::atomic<int> wakes{0};        // SetActive(true) calls while open
    std::atomic<int> tends{0};        // Tend calls: one per look of the monitor
    std::atomic<bool> mayOpen{true};  // what MayOpen reports; the test sets it
    std::atomic<int> mayOpenAsked{0};  // MayOpen calls
    std::atomic<bool> renderPaused{false};  // open and active, but not rendering (a sink that waits)
    // While set, an Open waits (as an open that waits out a server's
    // timeout does); the test sets and clears it.
    std::atomic<bool> holdOpen{false};
    // Called from inside SetActive(false), on the monitor's thread, when set
    // before the player starts.
    std::function<void()> onSleep;
  };

  FakeOutput(std::string name, bool opens, Hang hang, std::shared_ptr<Log> log, bool reportsLoss = false)
      : name_(std::move(name)), opens_(opens), hang_(hang), log_(std::move(log)), reportsLoss_(reportsLoss) {}
  ~FakeOutput() override { Close(); }

  bool Open(int periodFrames, RenderFunction render, void* context, std::string& why) override {
    const int opens = ++log_->opens;
    if (hang_ == Hang::FirstOpen || (hang_ == Hang::Reopen && opens > 1)) Forever();
    while (log_->holdOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!opens_) {
      why = "refused";
      return false;
    }
    log_->failed = false;
    running_ = true;
    log_->active = true;
    thread_ = std::thread([this, periodFrames, render, context] {
      std::vector<float> block(static_cast<std::size_t>(periodFrames));
      bool first = true;
      while (running_) {
        if (!log_->active || log_->renderPaused) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        render(context, block);
        if (std::exchange(first, false)) log_->firstSample = block.front();
        log_->lastSample = block.back();
        ++log_->renders;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return true;
  }
  void Close() override {
    if (!thread_.joinable()) return;
    ++log_->closes;
    if (hang_ == Hang::Close) Forever();  // and the render thread goes on
    running_ = false;
    thread_.join();
    log_->active = false;
  }
  bool Failed() const override { return log_->failed; }
  bool ReportsLoss() const override { return reportsLoss_; }
  bool MayOpen() const override {
    ++log_->mayOpenAsked;
    return log_->mayOpen;
  }
  void SetNotice(NoticeFunction notice, void* context) override {
    notice_ = notice;
    noticeContext_ = context;
  }
  // The test's thread: the output is gone; tells the monitor as an output
  // that reports its own loss does.
  void Fail() {
    log_->failed = true;
    if (reportsLoss_ && notice_ != nullptr) notice_(noticeContext_);
  }
  void SetActive(bool active) override {
    if (!thread_.joinable()) return;
    if (!active && log_->onSleep) log_->onSleep();
    ++(active ? log_->wakes : log_->sleeps);
    log_->active = active;
  }
  void Tend() override { ++log_->tends; }
  std::string Name() const override { return name_; }

 private:
  [[noreturn]] static void Forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  const std::string name_;
  const bool opens_;
  const Hang hang_;
  const std::shared_ptr<Log> log_;
  const bool reportsLoss_;
  NoticeFunction notice_ = nullptr;
  void* noticeContext_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace tavlinor::testing
