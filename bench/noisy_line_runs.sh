#!/usr/bin/env bash
# Reads and writes a simulated bridge at line speed through each fault a real line has (random
# noise before and after answers, the previous answer sent again, another station's traffic, an
# adapter that hears its own requests), RUNS times each. Every run must succeed, and every write
# must be found on the bridge by an export of its own afterwards.
# usage: bench/noisy_line_runs.sh [BUILD] [RUNS]
set -euo pipefail
bin=${1:-build}/bin
runs=${2:-100}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/simulated_bridges.sh"
# The backups kept before each write stay in the scratch folder.
export XDG_STATE_HOME=$work/state

failed_total=0
printf '%-14s %-12s %6s %7s %9s\n' fault command runs failed seconds
for fault in noise-before noise-after noise replay other-station echo; do
    start_sim --fault "$fault" --noise-seed "$RANDOM"
    for command in read write-lora write-rs485; do
        failed=0
        start=$(date +%s.%N)
        for ((run = 1; run <= runs; run++)); do
            case $command in
                read)
                    if ! "$bin/quillon-cli" read "$SIM_PATH" -q >/dev/null 2>"$work/err"; then
                        echo "$fault $command run $run: $(tail -1 "$work/err")" >&2
                        failed=$((failed + 1))
                    fi
                    continue ;;
                write-lora)
                    args=(--gateway-id "$((1000 + run))")
                    expect="\"gatewayId\": $((1000 + run))," ;;
                write-rs485)
                    mode=$([ $((run % 2)) = 1 ] && echo master || echo slave)
                    args=(--mode "$mode")
                    expect="\"mode\": { \"code\": $((run % 2)), " ;;
            esac
            if ! "$bin/quillon-cli" "$command" "$SIM_PATH" "${args[@]}" --yes -q \
                >/dev/null 2>"$work/err"; then
                echo "$fault $command run $run: $(tail -1 "$work/err")" >&2
                failed=$((failed + 1))
                continue
            fi
            # Said done: the bridge must hold it.
            # (each value on one line, to be matched as a whole)
            if ! "$bin/quillon-cli" export "$SIM_PATH" 2>/dev/null | tr -s ' \n' ' ' |
                grep -qF "$expect"; then
                echo "$fault $command run $run: said done, but the bridge does not hold it" >&2
                failed=$((failed + 1))
            fi
        done
        end=$(date +%s.%N)
        failed_total=$((failed_total + failed))
        awk -v f="$fault" -v c="$command" -v n="$runs" -v x="$failed" -v s="$start" -v e="$end" \
            'BEGIN { printf "%-14s %-12s %6d %7d %9.2f\n", f, c, n, x, e - s }'
    done
    stop_sim
done
[ "$failed_total" = 0 ] || { echo "$failed_total runs failed" >&2; exit 1; }
