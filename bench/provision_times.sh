#!/usr/bin/env bash
# Times provisioning against simulated bridges answering at line speed: one bridge, then four
# and ten at once on as many ports, each given a station of its own.
# usage: bench/provision_times.sh [BUILD]
set -euo pipefail
bin=${1:-build}/bin
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/simulated_bridges.sh"

start_sim --mode master
"$bin/quillon-cli" export "$SIM_PATH" -o "$work/profile.json" >/dev/null

printf '%-8s %12s %14s\n' bridges seconds "per bridge"
for count in 1 4 10; do
    PORTS=()
    for ((i = 0; i < count; i++)); do
        start_sim --serial "B$sims"
        PORTS+=(--port "$SIM_PATH")
    done
    start=$(date +%s.%N)
    "$bin/quillon-cli" provision "$work/profile.json" "${PORTS[@]}" --assign-stations 2-200 \
        --once --yes >"$work/out.txt"
    end=$(date +%s.%N)
    done=$(grep -c ', done in ' "$work/out.txt" || true)
    [ "$done" = "$count" ] || { echo "only $done of $count provisioned" >&2; exit 1; }
    awk -v s="$start" -v e="$end" -v n="$count" \
        'BEGIN { printf "%-8d %12.2f %14.2f\n", n, e - s, (e - s) / n }'
done
