#!/usr/bin/env bash
# The scripts technicians write around quillon-cli, run as they write them, with jq and no string
# surgery: a loop over the ports, a look at a provisioning report, an audit that applies the profile
# only where a bridge differs, and giving every bridge of a report back what it held before
# provisioning.
# usage: tests/tools/technician_scripts.sh BIN_FOLDER
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state PATH=$bin:$PATH
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
fail() { echo "technician scripts: $*" >&2; exit 1; }
cd "$work"

# Two bridges, COM241 and COM242, each with a serial number of its own.
for com in 241 242; do
    quillon-sim --com "$com" --no-wire-timing --no-commands >"sim-$com.out" 2>/dev/null &
done
for com in 241 242; do
    for _ in $(seq 100); do grep -q '^ready ' "sim-$com.out" && break; sleep 0.05; done
done

echo "a loop over every port with a device"
# A port of the machine with nothing on it is read too: its JSON says why, with its exit code.
quillon-cli ports --json | jq -r '.ports[] | select(.present) | .name' |
    while read -r port; do
        { quillon-cli read "$port" --json || true; } |
            jq -r '"\(.port) \(.device.serialNumber) \(.result)"'
    done >readings.txt
grep -q '^COM241 (.*) A100241 0$' readings.txt || fail "readings: $(cat readings.txt)"
grep -q '^COM242 (.*) A100242 0$' readings.txt || fail "readings: $(cat readings.txt)"

echo "a provisioning report, looked at with jq"
quillon-cli export COM241 | jq '.lora.gatewayId = 77' >site.json
quillon-cli provision site.json --port COM241 --port COM242 --assign-stations 20-30 \
    --report report.jsonl --once --yes >provision.txt
jq -r 'select(.outcome == "done") | "\(.serialNumber) \(.settingsAfter.gatewayId)"' report.jsonl |
    sort >done.txt
[ "$(cat done.txt)" = "$(printf 'A100241 77\nA100242 77')" ] || fail "done: $(cat done.txt)"
stations=$(jq -r 'select(.outcome == "done") | .settingsAfter.station' report.jsonl | sort | xargs)
[ "$stations" = "20 21" ] || fail "stations: $stations"
versioned=$(jq -s 'map(select(.format == "quillon-rs485-report" and .version == 2)) | length' \
    report.jsonl)
[ "$versioned" = 4 ] || fail "report: $(cat report.jsonl)"

echo "a site audited from its provisioning report"
quillon-cli check --report report.jsonl >report-audit.txt || fail "$(cat report-audit.txt)"
[ "$(grep -c ': same$' report-audit.txt)" = 2 ] || fail "report audit: $(cat report-audit.txt)"

echo "every bridge of the report given back what it held before"
jq -r 'select(.outcome == "done") | [.port, .serialNumber, .time, .settingsAfter.station] | @tsv' \
    report.jsonl |
    while IFS=$'\t' read -r port serial time station; do
        quillon-cli restore "$port" --serial "$serial" --at "$time" --station "$station" --yes -q
    done
for com in 241 242; do
    quillon-cli read "COM$com" --json |
        jq -e '.result == 0 and .settings.station == 1 and .settings.gatewayId == 1' >/dev/null ||
        fail "COM$com after the restore: $(quillon-cli read "COM$com" 2>&1)"
done
echo "an audit, then apply only where it differs"
quillon-cli apply COM241 site.json --yes -q
{ quillon-cli check site.json COM241 COM242 --stations 1 --json || true; } |
    jq -r 'select(.verdict == "differs") | [.port, .station] | @tsv' |
    while IFS=$'\t' read -r port station; do
        quillon-cli apply "$port" site.json --station "$station" --yes -q
        echo "$port" >>applied.txt
    done
[ "$(wc -l <applied.txt)" = 1 ] && grep -q '^COM242 ' applied.txt || fail "applied: $(cat applied.txt)"
quillon-cli check site.json COM241 COM242 --stations 1 >audit.txt || fail "audit: $(cat audit.txt)"
echo "technician scripts passed"
