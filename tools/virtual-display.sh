#!/usr/bin/env bash
# Sourced by the test scripts: start_virtual_display [LOG] starts Xvfb on a free
# display number, exports DISPLAY and stops the server when the shell exits.
#
# JUCE 7 needs the window manager's atoms to exist, and a bare Xvfb has no
# window manager to make them, so they are interned by hand; -noreset keeps them
# alive between clients.
start_virtual_display() {
    local n=99
    while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp > "${1:-/dev/null}" 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null' EXIT
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
                _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE_NORMAL \
                _NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE \
                _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _NET_WORKAREA _MOTIF_WM_HINTS _NET_WM_ICON; do
        xprop -root -f "$atom" 32a -set "$atom" "$atom"
    done
}
