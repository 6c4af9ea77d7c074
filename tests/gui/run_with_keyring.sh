#!/bin/sh
# Runs a test program against a real Secret Service: a D-Bus session of its
# own with gnome-keyring's secrets component, whose login keyring is created
# and unlocked with a test password, all in a temporary home that is removed
# afterwards. Usage: run_with_keyring.sh <program> [args...]
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c '
  printf %s vantrel-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@" || status=$?
exit "$status"
