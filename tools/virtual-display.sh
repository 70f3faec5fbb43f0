#!/usr/bin/env bash
# Sourced by the test scripts: start_virtual_display [LOG] starts Xvfb on a free
# display, exports DISPLAY and stops the server when the shell exits. Returns
# non-zero, with a message on stderr, when no display could be had; callers
# stop there.
#
# Xvfb picks the display itself (-displayfd): a display can be taken where no
# file under /tmp shows it (an X server in a container that shares this
# network namespace holds only its abstract socket), and only the server can
# tell by trying to listen. It writes the number it got once it accepts
# clients.
#
# JUCE 7 needs the window manager's atoms to exist, and a bare Xvfb has no
# window manager to make them, so they are interned by hand; -noreset keeps them
# alive between clients.
start_virtual_display() {
    local log=${1:-/dev/null} number_file number="" _

    if ! command -v Xvfb > /dev/null; then
        echo "start_virtual_display: Xvfb is not installed (Debian package xvfb; tools/install-deps.sh installs it)" >&2
        return 1
    fi

    number_file=$(mktemp) || return 1
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3> "$number_file" > "$log" 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null' EXIT

    # A busy machine can take a while to start it; the limit only bounds a server that never comes.
    for _ in $(seq 300); do
        number=$(head -n 1 "$number_file" 2> /dev/null)
        [[ -n $number ]] && break
        kill -0 "$xvfb_pid" 2> /dev/null || break
        sleep 0.1
    done
    rm -f "$number_file"

    if [[ ! $number =~ ^[0-9]+$ ]]; then
        kill "$xvfb_pid" 2> /dev/null
        echo "start_virtual_display: no virtual X display: Xvfb found no free display or did not start within 30 s" >&2
        [[ $log != /dev/null ]] && sed 's/^/    Xvfb: /' "$log" >&2
        return 1
    fi

    # The number is ours only if our server answers on it.
    if ! kill -0 "$xvfb_pid" 2> /dev/null || ! DISPLAY=":$number" xdpyinfo > /dev/null 2>&1; then
        kill "$xvfb_pid" 2> /dev/null
        echo "start_virtual_display: no virtual X display: the Xvfb started on :$number does not answer (x11-utils installed?)" >&2
        return 1
    fi

    export DISPLAY=":$number"
    local atom
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
                _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE_NORMAL \
                _NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE \
                _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS _NET_WM_ICON; do
        if ! xprop -root -f "$atom" 32a -set "$atom" "$atom"; then
            echo "start_virtual_display: could not prepare the window manager's atoms on $DISPLAY" >&2
            return 1
        fi
    done
}
