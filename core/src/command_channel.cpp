/*
 * Passes commands from the senders to the session thread through a queue. One mutex guards the
 * queue and both closing flags, and the _locked helpers expect it to be held. Sends append at the
 * back and receives take from the front, so commands keep their order. Waits use the condition
 * variable on the system clock only, since it cannot follow a clock that tests advance.
 */
#include "command_channel.h"

namespace kiravo {

bool CommandChannel::send(SessionCommand command) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    // Capture, Capture leaves one entry in the queue; Capture, SetProperty, Capture leaves three.
    if (std::holds_alternative<command::Capture>(command) && capture_waiting_locked()) return true;
    queue_.push_back(std::move(command));
    ready_.notify_one();
    return true;
}

void CommandChannel::release_sender() {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    ready_.notify_one();
}

void CommandChannel::release_receiver() {
    // Declared before the lock, so it is destroyed after the unlock and the dropped commands'
    // destructors run outside the mutex.
    std::deque<SessionCommand> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(queue_);
}

std::optional<SessionCommand> CommandChannel::try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
}

std::optional<SessionCommand> CommandChannel::try_receive_unless_capture() {
    std::lock_guard lock(mutex_);
    // A Capture at the front also holds back whatever is queued behind it, which keeps the order.
    if (!queue_.empty() && std::holds_alternative<command::Capture>(queue_.front())) return std::nullopt;
    return pop_locked();
}

CommandChannel::Wait CommandChannel::receive_until(Clock& clock, Clock::time_point deadline,
                                                   std::optional<SessionCommand>& out) {
    std::unique_lock lock(mutex_);
    if ((out = pop_locked())) return Wait::Command;
    if (senders_gone_) return Wait::Closed;
    if (&clock == &Clock::system()) {
        // The system clock is the steady clock, so its time points are the
        // condition variable's own.
        ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_gone_; });
    } else {
        // Unlocked during the sleep so that commands can be sent meanwhile, even from within
        // sleep_for itself.
        lock.unlock();
        if (auto rest = deadline - clock.now(); rest > Clock::duration::zero()) clock.sleep_for(rest);
        lock.lock();
    }
    // The queue is looked at before the flags, so a command that arrived right at the deadline
    // wins over TimedOut and Closed.
    if ((out = pop_locked())) return Wait::Command;
    return senders_gone_ ? Wait::Closed : Wait::TimedOut;
}

bool CommandChannel::wait_for_command(Clock& clock, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) return true;
    if (&clock == &Clock::system()) {
        ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
    } else {
        lock.unlock();
        if (auto rest = deadline - clock.now(); rest > Clock::duration::zero()) clock.sleep_for(rest);
        lock.lock();
    }
    return !queue_.empty();
}

bool CommandChannel::has_command() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

std::optional<SessionCommand> CommandChannel::pop_locked() {
    if (queue_.empty()) return std::nullopt;
    SessionCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

bool CommandChannel::capture_waiting_locked() const {
    // Searched from the newest command back, because only what was queued after the last Capture
    // decides.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (std::holds_alternative<command::Capture>(*it)) return true;
        // A picture asked for after a change of exposure or folder is another one.
        if (std::holds_alternative<command::SetProperty>(*it) || std::holds_alternative<command::UpdateOutput>(*it))
            return false;
    }
    return false;
}

}  // namespace kiravo
