#!/bin/sh
# CTest's emulator for the Windows test programs: runs one under wine (scripts/test-windows
# sets up wine's environment and keeps its wineserver running).
#
# Wine may start helper processes that outlive the program, and they would hold CTest's
# pipes open, so CTest would wait for ever: the program writes to files instead, passed on
# when it ends.
out=$(mktemp)
err=$(mktemp)
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
if [ "$status" -eq 53 ]; then
    echo "wine-emulator: exit code 53: a DLL the program needs is missing" >&2
fi
exit "$status"
