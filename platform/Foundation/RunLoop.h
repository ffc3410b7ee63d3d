#pragma once
// The main run loop: block timers, the main dispatch queue and delayed blocks.
// The main thread sleeps until the next deadline or posted block. Under the
// virtual clock, tests move time with advance() and timers fire in deadline
// order with the clock set to each deadline. On the desktop another event loop
// (GLib's) drives the same timers and posted blocks through a Driver.
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

template <class T>
class NeverDestroyed;

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;
  // Scheduled on the main run loop; the run loop holds the timer until it is
  // invalidated (a one-shot timer invalidates itself after firing).
  static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval, bool repeats, Block block);
  void invalidate();
  bool isValid() const { return valid_; }
  double timeInterval() const { return interval_; }

  Timer(double interval, bool repeats, Block block) : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

 private:
  friend class RunLoop;
  double interval_;
  bool repeats_;
  Block block_;
  bool valid_ = true;
  double fireAt_ = 0;
  std::uint64_t order_ = 0;
};

class DispatchQueue {
 public:
  static DispatchQueue& main();
  // Safe from any thread.
  void async(std::function<void()> block);
  void asyncAfter(double delaySeconds, std::function<void()> block);
};

class RunLoop {
 public:
  static RunLoop& main();
  // Runs until stop(); the calling thread becomes the main thread.
  void run();
  void stop();
  bool isMainThread() const;
  // Marks the calling thread as the main thread (done by the first user).
  void adoptCurrentThread();

  // Runs posted blocks (and timers already due) until none is left.
  void drain();
  // Virtual clock only: moves time forward, firing due timers in order and
  // draining posted blocks at each step.
  void advance(double seconds);
  // Processes posted blocks (waiting for other threads to post them) until the
  // predicate holds or the real-time limit passes; returns the predicate.
  bool runUntil(const std::function<bool()>& predicate, double realSecondsLimit);
  // Number of valid timers on the loop.
  std::size_t timerCount() const;

  // Another event loop that runs this one's work: run() and stop() go to it,
  // and it is woken (from any thread) whenever a block is posted or a timer is
  // scheduled, so it can look at secondsUntilDue() again.
  class Driver {
   public:
    virtual ~Driver() = default;
    virtual void run() = 0;
    virtual void stop() = 0;
    virtual void wake() = 0;
  };
  // Set once, on the main thread, before run(); blocks and timers already
  // there are the driver's first turn (other threads may be posting meanwhile).
  void setDriver(std::unique_ptr<Driver> driver);
  // For a driver: 0 when a posted block waits, the time to the earliest timer,
  // or nothing when neither exists.
  std::optional<double> secondsUntilDue() const;
  // For a driver: one turn of the loop, running posted blocks and due timers.
  void performDue();

  struct Impl;

 private:
  friend class Timer;
  friend class DispatchQueue;
  friend class NeverDestroyed<RunLoop>;
  RunLoop();
  Impl* impl_;
};

}  // namespace platform
