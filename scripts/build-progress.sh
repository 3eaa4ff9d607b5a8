#!/usr/bin/env bash
# Runs a build COMMAND with its output appended to LOG, and says every minute how far it is: Ninja's
# last "[step/total]" in the log.
#   scripts/build-progress.sh NAME LOG COMMAND ...
set -uo pipefail
name=$1 log=$2
shift 2

"$@" >>"$log" 2>&1 &
builder=$!
began=$(date +%s)
reported=$began
while kill -0 "$builder" 2>/dev/null; do
    sleep 5
    now=$(date +%s)
    [ $((now - reported)) -ge 60 ] || continue
    reported=$now
    progress=$(sed -n 's/^\[\([0-9]*\)\/\([0-9]*\)\].*/\1 \2/p' "$log" | tail -n 1)
    if [ -n "$progress" ]; then
        read -r step steps <<<"$progress"
        echo "$name: build step $step of $steps ($((step * 100 / steps)) %), $(((now - began) / 60)) min in" >&2
    fi
done
wait "$builder" || exit 1
echo "$name: built in $((($(date +%s) - began) / 60)) min" >&2
