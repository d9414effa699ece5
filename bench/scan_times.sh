#!/usr/bin/env bash
# Times the scan against the simulated bridge answering at line speed: how long until a device
# is found at station 1, and at the station last used, on each of the nine line settings; at
# station 200 on the first and the last line settings; and a full scan of a silent port, alone
# and four ports at once.
# usage: bench/scan_times.sh [BUILD] [--quick]   (--quick: only the first table; the rest takes
# about 5 minutes)
set -euo pipefail
bin=${1:-build}/bin
quick=${2:-}
now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", e - s }'; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/simulated_bridges.sh"

# Seconds from the start of a scan to its first "found" line.
time_to_found() {
    local start line
    start=$(now)
    coproc CLI { exec "$bin/quillon-cli" scan "$@" 2>/dev/null; }
    local cli_pid=$CLI_PID
    read -r line <&"${CLI[0]}" || line=""
    local end
    end=$(now)
    kill "$cli_pid" 2>/dev/null || true
    wait "$cli_pid" 2>/dev/null || true
    if [[ $line == found* ]]; then elapsed "$start" "$end"; else echo "not found"; fi
}

echo "Device found (seconds from the start of the scan; station 17 is the station last used)"
printf '%-16s %12s %12s\n' "line settings" "station 1" "station 17"
for line in 0 1 2 3 4 5 6 7 8; do
    start_sim --line "$line" --station 1
    first=$(time_to_found "$SIM_PATH")
    stop_sim
    start_sim --line "$line" --station 17
    last=$(time_to_found "$SIM_PATH" --line 0 --station 17)
    stop_sim
    text=$("$bin/quillon-cli" --help | awk -v l="$line" '$0 ~ "^  " { for (i = 1; i <= NF; i += 2) if ($i == l) print $(i + 1) }' | head -1)
    printf '%-16s %12s %12s\n' "$line ($text)" "$first" "$last"
done

[ "$quick" = "--quick" ] && exit 0

echo
echo "Device at station 200, nothing preferred (every station of each line settings in turn)"
for line in 0 8; do
    start_sim --line "$line" --station 200
    printf 'line %d: %s s\n' "$line" "$(time_to_found "$SIM_PATH")"
    stop_sim
done

echo
echo "Full scan of silent ports (9 line settings x stations 1 to 247)"
for count in 1 4; do
    pids=()
    ins=()
    paths=()
    for ((i = 0; i < count; i++)); do
        start_sim --fault silent
        pids+=("$SIM_PID")
        ins+=("$SIM_IN")
        paths+=("$SIM_PATH")
    done
    start=$(now)
    "$bin/quillon-cli" scan "${paths[@]}" >/dev/null 2>&1 || true
    end=$(now)
    for ((i = 0; i < count; i++)); do
        SIM_IN=${ins[$i]} SIM_PID=${pids[$i]} stop_sim
    done
    printf '%d port(s) at once: %s s\n' "$count" "$(elapsed "$start" "$end")"
done
