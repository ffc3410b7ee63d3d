/*
 * Keeps one loop of posted blocks and timers, fed from other threads as well as its own.
 * DispatchQueue and Timer add work under the Impl mutex, then wake the sleeping loop or the
 * driver. The running side, whether run(), performDue(), drain() or advance(), takes work out
 * under the mutex but calls it with the mutex released, so callbacks may post or schedule more.
 * With a driver set, run() and stop() go straight to it, so it must be in place before run().
 */
#include "Foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/MainThread.h"
#include "Foundation/NeverDestroyed.h"

namespace platform {

struct RunLoop::Impl {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> posted;
  std::vector<std::shared_ptr<Timer>> timers;
  std::uint64_t nextOrder = 0;
  bool stopping = false;
  // Read from any thread by the main-thread checks.
  std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
  std::unique_ptr<RunLoop::Driver> ownedDriver;
  std::atomic<RunLoop::Driver*> driver{nullptr};

  // Called after the mutex is released, since a driver may answer by asking secondsUntilDue(),
  // which takes the same mutex.
  void wakeDriver() {
    if (auto* d = driver.load()) d->wake();
  }

  void add(const std::shared_ptr<Timer>& timer, double fireAt) {
    {
      std::lock_guard lock(mutex);
      timer->fireAt_ = fireAt;
      // Breaks ties between equal deadlines in the order of scheduling, and its change also tells
      // a sleeping run() that a timer was added.
      timer->order_ = nextOrder++;
      timers.push_back(timer);
      wake.notify_all();
    }
    wakeDriver();
  }

  // Takes the whole queue at once and runs it unlocked; blocks posted by the batch wait for the
  // next call. Returns whether anything ran, which lets callers loop until the queue is empty.
  bool runPosted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(posted);
    }
    for (auto& block : batch) block();
    return !batch.empty();
  }

  // The earliest valid timer due at or before `limit`, removing dead ones.
  std::shared_ptr<Timer> earliestDue(double limit) {
    std::lock_guard lock(mutex);
    // Invalidated and spent timers leave the list only here, so other readers of the list must
    // check valid_.
    std::erase_if(timers, [](const auto& t) { return !t->valid_; });
    std::shared_ptr<Timer> best;
    for (const auto& t : timers) {
      if (t->fireAt_ > limit) continue;
      if (!best || t->fireAt_ < best->fireAt_ || (t->fireAt_ == best->fireAt_ && t->order_ < best->order_)) best = t;
    }
    return best;
  }

  std::optional<double> nextDeadline() {
    std::lock_guard lock(mutex);
    std::optional<double> next;
    for (const auto& t : timers)
      if (t->valid_ && (!next || t->fireAt_ < *next)) next = t->fireAt_;
    return next;
  }

  // Reschedules a repeating timer before its block runs, so the block can still invalidate it.
  // Deadlines stay on the original grid: one scheduled for 10 with interval 1 that runs at 13.5 is
  // next due at 14. The interval check in the loop keeps a zero interval from spinning there.
  void fire(const std::shared_ptr<Timer>& timer) {
    double scheduled = timer->fireAt_;
    if (timer->repeats_) {
      std::lock_guard lock(mutex);
      double next = scheduled + timer->interval_;
      double now = Clock::monotonicNow();
      // A late repeating timer skips the firings it missed, as the platform's does.
      while (next <= now && timer->interval_ > 0) next += timer->interval_;
      timer->fireAt_ = next;
      timer->order_ = nextOrder++;
    }
    if (!timer->repeats_) timer->valid_ = false;
    // The same block object runs at every firing, so state it captured carries
    // over; `timer` keeps it alive even if the block invalidates the timer.
    timer->block_(*timer);
  }

  // The time is read once, so a timer rescheduled past it waits for a later turn. Blocks posted by
  // a timer run before the next timer fires.
  void fireDue() {
    double now = Clock::monotonicNow();
    while (auto timer = earliestDue(now)) {
      fire(timer);
      runPosted();
    }
  }
};

RunLoop::RunLoop() : impl_(new Impl) {}

RunLoop& RunLoop::main() {
  static NeverDestroyed<RunLoop> loop;
  return loop.get();
}

bool RunLoop::isMainThread() const { return std::this_thread::get_id() == impl_->mainThread; }
void RunLoop::adoptCurrentThread() { impl_->mainThread = std::this_thread::get_id(); }

bool isMainThread() { return RunLoop::main().isMainThread(); }

void mainThreadViolation(const char* function) {
  std::fprintf(stderr, "%s was called off the main thread\n", function);
  std::abort();
}

void RunLoop::run() {
  adoptCurrentThread();
  if (auto* d = impl_->driver.load()) {
    d->run();
    return;
  }
  for (;;) {
    impl_->runPosted();
    impl_->fireDue();
    // The lock is held from these checks into the wait, which releases it atomically, so a post, a
    // new timer or a stop in between cannot be missed.
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping) {
      // Cleared so that a later run() does not return at once.
      impl_->stopping = false;
      return;
    }
    if (!impl_->posted.empty()) continue;
    std::optional<double> next;
    for (const auto& t : impl_->timers)
      if (t->valid_ && (!next || t->fireAt_ < *next)) next = t->fireAt_;
    // Sleep until the next deadline, a posted block, a newly added timer or stop.
    auto order = impl_->nextOrder;
    auto woken = [&] { return impl_->stopping || !impl_->posted.empty() || impl_->nextOrder != order; };
    if (!next) {
      impl_->wake.wait(lock, woken);
    } else if (double wait = *next - Clock::monotonicNow(); wait > 0) {
      impl_->wake.wait_for(lock, std::chrono::duration<double>(wait), woken);
    }
  }
}

void RunLoop::stop() {
  if (auto* d = impl_->driver.load()) {
    d->stop();
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->stopping = true;
  impl_->wake.notify_all();
}

void RunLoop::setDriver(std::unique_ptr<Driver> driver) {
  // Other threads read this raw pointer without the mutex; ownership stays in ownedDriver.
  impl_->driver.store(driver.get());
  impl_->ownedDriver = std::move(driver);
}

std::optional<double> RunLoop::secondsUntilDue() const {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->posted.empty()) return 0.0;
  }
  auto next = impl_->nextDeadline();
  if (!next) return std::nullopt;
  return std::max(0.0, *next - Clock::monotonicNow());
}

void RunLoop::performDue() {
  TAVRO_ASSERT_MAIN_THREAD();
  impl_->runPosted();
  impl_->fireDue();
}

void RunLoop::drain() {
  TAVRO_ASSERT_MAIN_THREAD();
  // Timers go first, then posted blocks; a pass that finds no posted block ends the loop.
  do {
    impl_->fireDue();
  } while (impl_->runPosted());
}

// Steps the clock from deadline to deadline instead of jumping. From 0, advance(5) with a
// repeating 2-second timer fires it at 2 and 4, leaves it due at 6, and ends with the clock at 5.
void RunLoop::advance(double seconds) {
  TAVRO_ASSERT_MAIN_THREAD();
  double target = Clock::monotonicNow() + seconds;
  drain();
  while (auto timer = impl_->earliestDue(target)) {
    if (timer->fireAt_ > Clock::monotonicNow()) Clock::setVirtualMonotonic(timer->fireAt_);
    impl_->fire(timer);
    while (impl_->runPosted()) {
    }
  }
  // The larger value keeps the clock from going back if a block has already moved it beyond the
  // target.
  Clock::setVirtualMonotonic(std::max(target, Clock::monotonicNow()));
  drain();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double realSecondsLimit) {
  TAVRO_ASSERT_MAIN_THREAD();
  // The limit uses the steady clock, so virtual time does not affect it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSecondsLimit);
  for (;;) {
    drain();
    if (predicate()) return true;
    std::unique_lock lock(impl_->mutex);
    if (!impl_->wake.wait_until(lock, deadline, [&] { return !impl_->posted.empty(); })) {
      lock.unlock();
      drain();
      return predicate();
    }
  }
}

std::size_t RunLoop::timerCount() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->timers.begin(), impl_->timers.end(), [](const auto& t) { return t->valid_; }));
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval, bool repeats, Block block) {
  TAVRO_ASSERT_MAIN_THREAD();
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
  RunLoop::main().impl_->add(timer, Clock::monotonicNow() + interval);
  return timer;
}

void Timer::invalidate() {
  TAVRO_ASSERT_MAIN_THREAD();
  // Only marks the timer; the loop drops it at its next search for due timers.
  valid_ = false;
}

DispatchQueue& DispatchQueue::main() {
  static NeverDestroyed<DispatchQueue> queue;
  return queue.get();
}

void DispatchQueue::async(std::function<void()> block) {
  auto* impl = RunLoop::main().impl_;
  {
    std::lock_guard lock(impl->mutex);
    impl->posted.push_back(std::move(block));
    impl->wake.notify_all();
  }
  impl->wakeDriver();
}

// From any thread: the timer is handed to the loop under its lock and never
// touched here again.
void DispatchQueue::asyncAfter(double delaySeconds, std::function<void()> block) {
  // Wrapped as a one-shot timer, so delayed blocks share the timers' deadline order.
  auto timer = std::make_shared<Timer>(delaySeconds, false, [block = std::move(block)](Timer&) { block(); });
  RunLoop::main().impl_->add(timer, Clock::monotonicNow() + delaySeconds);
}

}  // namespace platform
