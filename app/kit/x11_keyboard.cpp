#include "kit/x11_keyboard.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace x11 {

#if QT_CONFIG(xcb)

namespace {

using namespace std::chrono_literals;

// Longest wait for the X server's time; the UI thread waits for it.
constexpr auto kTimeWait = 40ms;
// Windows walked up from the one with the keyboard, at most.
constexpr int kMaxDepth = 16;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Qt's own connection; none when the application does not run on xcb.
xcb_connection_t* qtConnection() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
    auto reply = owned(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The atoms asked for here, each interned once: an atom lasts as long as the
// X server, and every intern is a round trip the UI thread waits for.
struct Atoms {
    xcb_atom_t protocols, takeFocus, wmState, activeWindow;
};

const Atoms& atoms(xcb_connection_t* c) {
    static const Atoms known{internAtom(c, "WM_PROTOCOLS"), internAtom(c, "WM_TAKE_FOCUS"),
                             internAtom(c, "WM_STATE"), internAtom(c, "_NET_ACTIVE_WINDOW")};
    return known;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// `w` and its ancestors below the root, nearest first; the root last.
std::vector<xcb_window_t> lineage(xcb_connection_t* c, xcb_window_t w, xcb_window_t* root) {
    std::vector<xcb_window_t> line;
    for (int depth = 0; w != XCB_WINDOW_NONE && depth < kMaxDepth; ++depth) {
        auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!tree) break;
        if (w == tree->root) {
            *root = w;
            break;
        }
        line.push_back(w);
        *root = tree->root;
        w = tree->parent;
    }
    return line;
}

// The window with the keyboard; XCB_WINDOW_NONE for none and PointerRoot.
xcb_window_t focused(xcb_connection_t* c) {
    auto reply = owned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply && reply->focus != XCB_INPUT_FOCUS_POINTER_ROOT ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
}

// A connection of this process's own, for the X server's time: a property
// changed on a window of it comes back as an event with the time, which
// Qt's connection would hand to Qt's event reader instead. Made at the first
// need and kept.
class TimeSource {
public:
    static TimeSource& instance() {
        static TimeSource source;
        return source;
    }

    // XCB_CURRENT_TIME when it cannot be had within kTimeWait.
    xcb_timestamp_t now() {
        if (!c_) return XCB_CURRENT_TIME;
        static constexpr char kByte = 0;
        // An answer that came after an earlier call gave up holds an older
        // time: dropped, so that the one read below is this call's.
        while (xcb_generic_event_t* late = xcb_poll_for_event(c_)) std::free(late);
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, &kByte);
        xcb_flush(c_);
        const auto deadline = std::chrono::steady_clock::now() + kTimeWait;
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const auto kept = owned(event);
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                    return reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || xcb_connection_has_error(c_)) return XCB_CURRENT_TIME;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

private:
    TimeSource() {
        const QByteArray display = qgetenv("DISPLAY");
        c_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(c_)) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Never mapped: input only, 1×1, off the root.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    ~TimeSource() {
        if (c_) xcb_disconnect(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace

void offerKeyboard(QWidget* window, bool offer) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return;
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t protocols = atoms(c).protocols;
    const xcb_atom_t takeFocus = atoms(c).takeFocus;
    auto reply = owned(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!reply || reply->format != 32) return;
    const auto* begin = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    std::vector<xcb_atom_t> atoms(begin, begin + xcb_get_property_value_length(reply.get()) / 4);
    const bool offered = std::find(atoms.begin(), atoms.end(), takeFocus) != atoms.end();
    if (offered == offer) return;
    if (offer)
        atoms.push_back(takeFocus);
    else
        atoms.erase(std::remove(atoms.begin(), atoms.end(), takeFocus), atoms.end());
    // Checked, so that an error (the window gone) comes back here and not
    // to Qt's event reader.
    free(xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32,
                                                          std::uint32_t(atoms.size()), atoms.data())));
}

bool hasKeyboard(const QWidget* window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window || !window->internalWinId()) return !c;
    xcb_window_t root = XCB_WINDOW_NONE;
    const std::vector<xcb_window_t> line = lineage(c, focused(c), &root);
    return std::find(line.begin(), line.end(), xcb_window_t(window->internalWinId())) != line.end();
}

bool keyboardUnclaimed() {
    xcb_connection_t* c = qtConnection();
    if (!c) return false;
    // WM_STATE is the window manager's mark on the windows it manages: a
    // client's window, or a window inside it, has the keyboard when one in
    // the line has it.
    const xcb_atom_t state = atoms(c).wmState;
    xcb_window_t root = XCB_WINDOW_NONE;
    const std::vector<xcb_window_t> line = lineage(c, focused(c), &root);
    return std::none_of(line.begin(), line.end(), [&](xcb_window_t w) { return hasProperty(c, w, state); });
}

void askForKeyboard(const QWidget* window) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window || !window->internalWinId()) return;
    const auto w = xcb_window_t(window->internalWinId());
    auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return;
    const xcb_window_t root = tree->root;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atoms(c).activeWindow;
    message.data.data32[0] = 1;  // from an application
    message.data.data32[1] = TimeSource::instance().now();
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

#else

void offerKeyboard(QWidget*, bool) {}
bool hasKeyboard(const QWidget*) { return true; }
bool keyboardUnclaimed() { return false; }
void askForKeyboard(const QWidget*) {}

#endif

}  // namespace x11
