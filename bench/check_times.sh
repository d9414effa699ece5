#!/usr/bin/env bash
# Times an audit against simulated bridges answering at line speed: one bridge, then four and
# ten at once on as many ports, each compared with a profile it differs from in one value, and
# then a site's provisioning report with ten bridges.
# usage: bench/check_times.sh [BUILD]
set -euo pipefail
bin=${1:-build}/bin
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/simulated_bridges.sh"

start_sim --mode master
"$bin/quillon-cli" export "$SIM_PATH" | sed 's/"gatewayId": 1/"gatewayId": 42/' >"$work/profile.json"

timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out.txt" 2>"$work/err.txt" || [ $? = 7 ]
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v n="$count" -v what="$what" \
        'BEGIN { printf "%-8s %-8d %12.2f %14.3f\n", what, n, e - s, (e - s) / n }'
}

printf '%-8s %-8s %12s %14s\n' against bridges seconds "per bridge"
ports=()
for count in 1 4 10; do
    while ((${#ports[@]} < count)); do
        start_sim --mode master --serial "B$sims"
        ports+=("$SIM_PATH")
    done
    what=profile
    timed "$bin/quillon-cli" check "$work/profile.json" "${ports[@]}" --stations 1
    differ=$(grep -c ': differs: lora.gatewayId profile 42, bridge 1$' "$work/out.txt" || true)
    [ "$differ" = "$count" ] || { echo "only $differ of $count compared" >&2; exit 1; }
done

args=()
for port in "${ports[@]}"; do args+=(--port "$port"); done
"$bin/quillon-cli" provision "$work/profile.json" "${args[@]}" --assign-stations 2-200 \
    --report "$work/site.jsonl" --once --yes -q >/dev/null
what=report
timed "$bin/quillon-cli" check --report "$work/site.jsonl"
same=$(grep -c ': same$' "$work/out.txt" || true)
[ "$same" = "$count" ] || { echo "only $same of $count the same" >&2; exit 1; }
