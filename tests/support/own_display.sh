#!/bin/bash
# Runs a command on a virtual X server of its own (1280x800, 24 bits) and
# stops the server after it. Window tests that look at the screen run side by
# side: on one shared server their windows would cover each other.
#
# Usage: own_display.sh COMMAND [ARGUMENT...]; exits with the command's status.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/vt-display.XXXXXX") || exit 1
mkfifo "$dir/number"
# The server picks a free display and writes its number once it accepts
# connections; reading the pipe waits for exactly that.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/number" 2>"$dir/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap 'stop; exit 143' TERM INT HUP
read -r number <"$dir/number"
if [ -z "${number:-}" ]; then
  echo "own_display.sh: the X server did not start:" >&2
  cat "$dir/log" >&2
  stop
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
stop
exit "$status"
