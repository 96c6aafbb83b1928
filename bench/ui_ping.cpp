// How long a running program's UI thread goes without coming back to its
// event loop, seen from outside: the window protocol's ping (a client
// message the toolkit answers on its UI thread, as it does for a window
// manager asking whether the program hangs) is sent to the program's
// window again and again, one at a time, a couple of milliseconds apart,
// and each answer's wait is timed. The longest wait is the longest block of
// the UI thread after the window showed, less at most one interval.
//
// Usage: ui_ping PID SECONDS
// Waits (up to 60 s) for a shown window of process PID on $DISPLAY, pings it
// for SECONDS and prints:
//   longest-ping <ms> at <ms after the window showed>
//   pings <answered>
//   over-16ms <ms>@<ms> ...
// Exit code 1 when no window showed or the pings went unanswered at the end.
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 64), nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A shown window of `pid` that answers pings, searched from `under` down
// (a window manager puts each window into a frame of its own).
std::optional<xcb_window_t> findWindow(xcb_connection_t* c, xcb_window_t under, uint32_t pid, xcb_atom_t pidAtom,
                                       xcb_atom_t protocols, xcb_atom_t ping) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, under), nullptr), &std::free);
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t w = children[i];
        const std::vector<uint32_t> owner = cardinals(c, w, pidAtom, XCB_ATOM_CARDINAL);
        if (!owner.empty() && owner[0] == pid && viewable(c, w)) {
            for (uint32_t p : cardinals(c, w, protocols, XCB_ATOM_ATOM))
                if (p == ping) return w;
        }
        if (auto below = findWindow(c, w, pid, pidAtom, protocols, ping)) return below;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: ui_ping PID SECONDS\n", stderr);
        return 2;
    }
    const uint32_t pid = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fputs("ui_ping: no display\n", stderr);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    // The answer goes to the root window, to whoever listens there for the
    // structure of the root (some versions of the toolkit) or of its
    // children (others).
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::optional<xcb_window_t> window;
    const Clock::time_point looking = Clock::now();
    while (!(window = findWindow(c, root, pid, pidAtom, protocols, ping))) {
        if (msBetween(looking, Clock::now()) > 60000) {
            std::fprintf(stderr, "ui_ping: no window of process %u showed\n", pid);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    const Clock::time_point shown = Clock::now();
    const auto end = shown + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto interval = std::chrono::milliseconds(2);
    double longest = 0, longestAt = 0;
    int answered = 0;
    bool waiting = false;
    std::string over;
    for (uint32_t serial = 1; Clock::now() < end; ++serial) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = *window;
        event.type = protocols;
        event.data.data32[0] = ping;
        event.data.data32[1] = serial;
        event.data.data32[2] = *window;
        const Clock::time_point sent = Clock::now();
        xcb_send_event(c, 0, *window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        waiting = true;
        while (waiting) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    if (answer->data.data32[0] == ping && answer->data.data32[1] == serial) waiting = false;
                }
                std::free(e);
            }
            if (!waiting) break;
            if (xcb_connection_has_error(c)) {
                std::fputs("ui_ping: the display went\n", stderr);
                return 1;
            }
            // The program may block past the end: its wait counts all the same.
            if (msBetween(sent, Clock::now()) > 60000) break;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        const Clock::time_point back = Clock::now();
        const double ms = msBetween(sent, back);
        if (waiting) break;
        ++answered;
        if (ms > longest) {
            longest = ms;
            longestAt = msBetween(shown, sent);
        }
        if (ms > 16) over += " " + std::to_string(int(ms + 0.5)) + "@" + std::to_string(int(msBetween(shown, sent)));
        std::this_thread::sleep_until(sent + interval);
    }
    std::printf("longest-ping %.1f at %.0f\n", longest, longestAt);
    std::printf("pings %d\n", answered);
    std::printf("over-16ms%s\n", over.c_str());
    xcb_disconnect(c);
    return waiting ? 1 : 0;
}
