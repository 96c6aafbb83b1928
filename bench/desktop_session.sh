# Sourced by the start-up benchmarks: a session of their own for the
# programs they start, ended by end_desktop_session (call it from the
# script's EXIT trap).
#
# A session bus, as a desktop session has one: without it the app's first
# look at the system's colour scheme autolaunches a bus on the X server,
# which outlives the run. start_private_display adds a private Xvfb server
# (the first free display from :140) and sets DISPLAY to it.

session_xpid=""
session_buspid=""

start_session_bus() {
    command -v dbus-daemon >/dev/null || return 0
    local bus
    bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
    session_buspid=$(sed -n 2p <<<"$bus")
    export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")"
}

start_private_display() {
    local n
    for n in $(seq 140 190); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        session_xpid=$!
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        export DISPLAY=":$n"
        return 0
    done
    echo "no free display from :140 to :190" >&2
    return 1
}

end_desktop_session() {
    [ -n "$session_xpid" ] && kill "$session_xpid" 2>/dev/null
    [ -n "$session_buspid" ] && kill "$session_buspid" 2>/dev/null
    return 0
}
