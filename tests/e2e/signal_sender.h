#pragma once

// Signals for a shell the test started, sent through a pidfd: once the shell has been waited for,
// its pid may be handed to a process of another test at any moment (pid numbers wrap quickly on a
// busy machine), and a kill(2) by number would then interrupt that process instead.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

class SignalSender {
  public:
    // For the child `pid` of this process, before it is waited for.
    explicit SignalSender(int pid) : pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~SignalSender() {
        stop();
        if (pidfd_ >= 0) close(pidfd_);
    }
    SignalSender(const SignalSender &) = delete;
    SignalSender &operator=(const SignalSender &) = delete;

    bool valid() const { return pidfd_ >= 0; }

    // Sends `sig` now; false once the process has ended (or was never there).
    bool send(int sig) const {
        return pidfd_ >= 0 && syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
    }

    // From another thread, once `ready()` holds: one of `signals` (drawn at random), then a pause
    // of 0 to `max_pause_us` microseconds, until stop() or the end of the process.
    void flood(std::vector<int> signals, int max_pause_us, std::function<bool()> ready) {
        thread_ = std::thread(
            [this, signals = std::move(signals), max_pause_us, ready = std::move(ready)] {
                while (!stopped_.load() && !ready())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::mt19937 random(12345);
                std::uniform_int_distribution<int> pause_us(0, max_pause_us);
                std::uniform_int_distribution<size_t> which(0, signals.size() - 1);
                while (!stopped_.load()) {
                    if (!send(signals[which(random)])) break;
                    sent_.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
                }
            });
    }

    // Ends the flood; the signals sent so far.
    size_t stop() {
        stopped_ = true;
        if (thread_.joinable()) thread_.join();
        return sent_.load();
    }

  private:
    int pidfd_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<size_t> sent_{0};
};

}  // namespace e2e
