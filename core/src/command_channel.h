// The capture session's command channel: unbounded, any number of senders
// (the session handle, from any thread), one receiver (the session thread).
#pragma once

#include "clock.h"
#include "session.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kiravo {

class CommandChannel {
public:
    enum class Wait { Command, TimedOut, Closed };

    // Queues one command; false once the receiver is gone. Never waits.
    // A Capture sent while another Capture still waits in the queue, with
    // no SetProperty or UpdateOutput queued after it, is that same picture
    // and is not queued again (still true): a held shutter key repeats
    // faster than a camera takes pictures, and the repeats must not pile up
    // into seconds of shooting after the key is let go.
    bool send(SessionCommand command);
    // The last sender is gone: the receiver learns it once the queue is empty.
    void release_sender();
    // Session thread: from here on sends fail and queued commands are dropped.
    void release_receiver();

    std::optional<SessionCommand> try_receive();
    // The next command unless it is a Capture, which then stays queued.
    std::optional<SessionCommand> try_receive_unless_capture();
    // Waits until `deadline` for a command. Queued commands are delivered
    // before the channel reports that the sending end is gone. On a clock
    // other than the system's (a test clock), looks, sleeps the clock for the
    // rest of the wait and looks again.
    Wait receive_until(Clock& clock, Clock::time_point deadline, std::optional<SessionCommand>& out);
    // Waits until `deadline` or until a command is queued (not taking it);
    // true when one is. A closed sending end does not end the wait: no
    // command can come then, and the loop learns of it at its next receive.
    bool wait_for_command(Clock& clock, Clock::time_point deadline);
    bool has_command();

private:
    std::optional<SessionCommand> pop_locked();
    bool capture_waiting_locked() const;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SessionCommand> queue_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace kiravo
