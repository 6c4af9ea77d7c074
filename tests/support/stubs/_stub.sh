#!/bin/sh
# Shared body of the stub system commands used by the clock-correction tests.
# Sourced by each stub with STUB_NAME and STUB_UPPER set; uses only shell
# built-ins, so the tests can make PATH hold nothing but the stubs. Appends one line to $STUB_LOG:
# the program name and its arguments, tab-separated. Then, per program
# (NAME in upper case): STUB_<NAME>_STDOUT / _STDERR are printed,
# STUB_<NAME>_SLEEP makes it hang (exec'd, so the pid recorded in
# $STUB_LOG.pid.<name> is the one that must be killed), STUB_<NAME>_EXIT is
# its exit code (default 0).
upper=$STUB_UPPER
if [ -n "$STUB_LOG" ]; then
  line=$STUB_NAME
  for a in "$@"; do line="$line	$a"; done
  printf '%s\n' "$line" >> "$STUB_LOG"
fi
eval "out=\${STUB_${upper}_STDOUT-}"
eval "err=\${STUB_${upper}_STDERR-}"
eval "hang=\${STUB_${upper}_SLEEP-}"
eval "code=\${STUB_${upper}_EXIT:-0}"
[ -n "$out" ] && printf '%s' "$out"
[ -n "$err" ] && printf '%s' "$err" >&2
if [ -n "$hang" ]; then
  [ -n "$STUB_LOG" ] && printf '%s\n' "$$" > "$STUB_LOG.pid.$STUB_NAME"
  exec /bin/sleep "$hang"
fi
exit "$code"
