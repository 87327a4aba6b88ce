// The two timer callbacks of the emulation loop, called from a thread of
// their own at their configured periods, for a headless machine (Allegro's
// timer service needs a display). Like Allegro's, it makes up late ticks at once.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "machine/zezi_timing.h"

class timer_thread {
public:
    timer_thread()
        : thread_([this] {
              using clock_type = std::chrono::steady_clock;
              const auto period = std::chrono::nanoseconds(timer_period_x.load());
              const auto recalibration = std::chrono::seconds(2);
              auto next_tick = clock_type::now() + period;
              auto next_recalibration = clock_type::now() + recalibration;
              while (!stop_.load(std::memory_order_relaxed)) {
                  std::this_thread::sleep_until(next_tick < next_recalibration ? next_tick : next_recalibration);
                  const auto now = clock_type::now();
                  for (; next_tick <= now; next_tick += period) speed_throttle();
                  if (next_recalibration <= now) {
                      overlook_timer();
                      next_recalibration += recalibration;
                  }
              }
          }) {}
    timer_thread(const timer_thread &) = delete;
    timer_thread &operator=(const timer_thread &) = delete;
    ~timer_thread() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
