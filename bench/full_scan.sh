#!/usr/bin/env bash
# Times a full scan (nine line settings, stations 1 to 247) of a line where nothing answers: the
# worst case a technician meets. The goal is under 5 minutes; usage: bench/full_scan.sh [BUILD]
set -euo pipefail
bin=${1:-build}/bin
coproc SIM { exec "$bin/quillon-sim"; }
trap 'echo quit >&"${SIM[1]}" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
read -r ready <&"${SIM[0]}"
echo "fault silent" >&"${SIM[1]}"
read -r _ <&"${SIM[0]}"
start=$(date +%s.%N)
"$bin/quillon-cli" scan "${ready#ready }" 2>/dev/null || true
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "full scan of a silent line: %.1f s\n", e - s }'
