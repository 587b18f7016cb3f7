#!/usr/bin/env bash
# Starts, or stops, the Wine session that the cases of a Windows build run in.
#
# Usage: wine_session.sh start|stop SERVER... -- WINE...
#   SERVER...  the command for Wine's server, with Wine's variables
#   WINE...    the command the cases run the program under, the same way
#
# While any Windows program runs, Wine keeps a server and a few services of
# its own. A case under `strace -f` that started them would trace them too,
# and strace would wait for them to end. So they are started once, before
# the cases, with a server that stays until `stop`.
set -euo pipefail

action=${1-}
shift || true
server=()
while (($#)) && [[ $1 != -- ]]; do
    server+=("$1")
    shift
done
shift || true
wine=("$@")
if ((${#server[@]} == 0 || ${#wine[@]} == 0)); then
    echo "usage: wine_session.sh start|stop SERVER... -- WINE..." >&2
    exit 2
fi

# Ends the server and all that runs under it, also where none was running.
stop_server() {
    "${server[@]}" -k 2>/dev/null || true
    "${server[@]}" -w
}

case $action in
start)
    # The first start creates the prefix and reports that on standard error,
    # which is why it happens here and not in a case. With a 64-bit-only
    # Wine it may also fail over a 32-bit helper once the prefix is made.
    "${wine[@]}" wineboot --init >/dev/null 2>&1 || true
    # That start's server, or one left by a run that was interrupted, is
    # replaced by one that stays.
    stop_server
    # The server and the services outlive this script, so none of them may
    # hold its output open: CTest waits for that to close.
    "${server[@]}" -p </dev/null >/dev/null 2>&1
    # Starts the services under the staying server; this start must succeed.
    log=$(mktemp)
    status=0
    "${wine[@]}" wineboot --init </dev/null >/dev/null 2>"$log" || status=$?
    cat "$log" >&2
    rm -f "$log"
    exit "$status"
    ;;
stop)
    stop_server
    ;;
*)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac
