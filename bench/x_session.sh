# Sourced by the start-up measurements: a session bus of their own and,
# unless DISPLAY is set and KIRAVO_STARTUP_USE_DISPLAY=1, a private Xvfb
# server. bench_session_start exports DBUS_SESSION_BUS_ADDRESS and DISPLAY;
# bench_session_stop ends what it started.
#
# A session bus of its own, as a desktop session has one: without it the
# app's first look at the system's colour scheme autolaunches a bus on the X
# server, which outlives the run.
bench_xpid=""
bench_buspid=""
bench_session_start() {
    if command -v dbus-daemon >/dev/null; then
        local bus
        bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
        bench_buspid=$(sed -n 2p <<<"$bus")
        export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")"
    fi
    if [ "${KIRAVO_STARTUP_USE_DISPLAY:-0}" != 1 ]; then
        local n
        for n in $(seq 140 190); do
            [ -e "/tmp/.X$n-lock" ] && continue
            Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
            bench_xpid=$!
            for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
            export DISPLAY=":$n"
            break
        done
    fi
}
bench_session_stop() {
    [ -n "$bench_xpid" ] && kill "$bench_xpid" 2>/dev/null
    [ -n "$bench_buspid" ] && kill "$bench_buspid" 2>/dev/null
    return 0
}
