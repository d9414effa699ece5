#!/usr/bin/env bash
# Checks the Debian package as a user gets it: its layout, the extracted programs reading the
# simulated bridge, the extracted window keeping its files in the user's folder while its program
# folder stays untouched, and the desktop entry, AppStream data and manual pages.
# usage: tests/package/package_test.sh PACKAGE.deb BUILD_FOLDER
set -euo pipefail
deb=$(realpath "$1")
bin=$(realpath "$2")/bin
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"; kill $(jobs -p) 2>/dev/null || true' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

echo "layout"
listing=$(dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}')
for entry in \
    ./usr/lib/quillon-rs485/quillon-rs485 ./usr/lib/quillon-rs485/quillon-cli \
    ./usr/lib/quillon-rs485/quillon-sim ./usr/lib/quillon-rs485/quillon-stc \
    ./usr/lib/quillon-rs485/QuillonRS-485.es.stc ./usr/lib/quillon-rs485/QuillonRS-485.en.stc \
    ./usr/lib/quillon-rs485/Tarvel.ico ./usr/lib/quillon-rs485/installed \
    "./usr/bin/quillon-rs485 -> ../lib/quillon-rs485/quillon-rs485" \
    "./usr/bin/quillon-cli -> ../lib/quillon-rs485/quillon-cli" \
    "./usr/bin/quillon-sim -> ../lib/quillon-rs485/quillon-sim" \
    "./usr/bin/quillon-stc -> ../lib/quillon-rs485/quillon-stc" \
    ./usr/share/applications/quillon-rs485.desktop \
    ./usr/share/metainfo/com.tarvel.QuillonRS485.metainfo.xml \
    ./usr/share/doc/quillon-rs485/copyright \
    ./usr/share/icons/hicolor/16x16/apps/quillon-rs485.png \
    ./usr/share/icons/hicolor/256x256/apps/quillon-rs485.png \
    ./usr/share/man/man1/quillon-rs485.1.gz ./usr/share/man/man1/quillon-cli.1.gz \
    ./usr/share/man/man1/quillon-sim.1.gz ./usr/share/man/man1/quillon-stc.1.gz \
    ./usr/share/doc/quillon-rs485/changelog.gz ./usr/share/doc/quillon-rs485/NEWS.Debian.gz \
    ./usr/share/doc/quillon-rs485/README.md.gz ./usr/share/doc/quillon-rs485/json.md.gz \
    ./usr/share/doc/quillon-rs485/profile.md.gz \
    ./usr/share/doc/quillon-rs485/examples/technician_scripts.sh \
    ./etc/quillon-rs485/default.xcfg; do
    grep -qxF "$entry" <<<"$listing" || fail "the package lacks $entry"
done

echo "the site-wide default is a configuration file"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/quillon-rs485/default.xcfg ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"

dpkg -x "$deb" "$work/root"
program=$work/root/usr/lib/quillon-rs485

echo "the programs are built hardened"
for tool in quillon-rs485 quillon-cli quillon-sim quillon-stc; do
    dynamic=$(readelf -d "$program/$tool")
    grep -q 'BIND_NOW\|FLAGS_1.*NOW' <<<"$dynamic" || fail "$tool: not bound at start"
    grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$tool: not position-independent"
    readelf -lW "$program/$tool" | grep -q GNU_RELRO || fail "$tool: no read-only relocations"
    symbols=$(readelf --dyn-syms -W "$program/$tool")
    grep -q __stack_chk_fail <<<"$symbols" || fail "$tool: no stack protector"
    grep -q '__[a-z]*_chk' <<<"$symbols" || fail "$tool: no fortified functions"
done

echo "the extracted command-line tool reads the simulated bridge"
mkfifo "$work/sim-in"
"$bin/quillon-sim" --no-wire-timing --serial A123456 <"$work/sim-in" >"$work/sim-out" 2>/dev/null &
exec {sim_in}>"$work/sim-in"
for _ in $(seq 100); do grep -q '^ready ' "$work/sim-out" && break; sleep 0.05; done
port=$(sed -n 's/^ready //p' "$work/sim-out")
[ -n "$port" ] || fail "the simulated bridge did not start"
"$work/root/usr/bin/quillon-cli" read "$port" >"$work/read.txt" || fail "quillon-cli read failed"
grep -q "Serial number: *A123456" "$work/read.txt" || fail "quillon-cli read: $(cat "$work/read.txt")"
# One version, the package's, everywhere it is said.
version=$(dpkg-deb -f "$deb" Version)
for tool in quillon-rs485 quillon-cli quillon-sim quillon-stc; do
    [ "$("$work/root/usr/bin/$tool" --version)" = "$tool $version" ] ||
        fail "$tool --version: $("$work/root/usr/bin/$tool" --version), the package $version"
    zcat "$work/root/usr/share/man/man1/$tool.1.gz" | head -1 | grep -qF "\"$tool $version\"" ||
        fail "the manual page of $tool: $(zcat "$work/root/usr/share/man/man1/$tool.1.gz" | head -1)"
done
grep -qF "<release version=\"$version\"" \
    "$work/root/usr/share/metainfo/com.tarvel.QuillonRS485.metainfo.xml" ||
    fail "the AppStream data names another release than $version"
echo quit >&"$sim_in"

echo "the extracted window keeps its files in the user's folder"
chmod -R a-w "$program"
before=$(ls -la --time-style=full-iso "$program")
export XDG_CONFIG_HOME=$work/config
QT_QPA_PLATFORM=offscreen LANG=C LC_ALL= timeout 4 "$work/root/usr/bin/quillon-rs485" \
    >/dev/null 2>&1 || true
settings=$XDG_CONFIG_HOME/Tarvel/QuillonRS485/default.xcfg
expected='<?xml version="1.0" encoding="UTF-8" standalone="yes"?><config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono><stNum></stNum><portConfig>-1</portConfig><port>-1</port></config>'
[ -f "$settings" ] || fail "no default.xcfg in the user's folder"
[ "$(cat "$settings")" = "$expected" ] || fail "first-start default.xcfg: $(cat "$settings")"
[ "$(stat -c %a "$XDG_CONFIG_HOME/Tarvel/QuillonRS485")" = 700 ] || fail "user folder mode"
# The site-wide default the package ships starts a user as no default at all does.
[ "$(cat "$work/root/etc/quillon-rs485/default.xcfg")" = "$expected" ] ||
    fail "the site-wide default differs from a first start: $(cat "$work/root/etc/quillon-rs485/default.xcfg")"
[ "$(ls -la --time-style=full-iso "$program")" = "$before" ] || fail "the program folder changed"

echo "desktop entry, AppStream data, manual pages"
desktop-file-validate "$work/root/usr/share/applications/quillon-rs485.desktop"
appstreamcli validate --no-net \
    "$work/root/usr/share/metainfo/com.tarvel.QuillonRS485.metainfo.xml" >/dev/null
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    # mandoc sees what groff forgives (a stray control byte shows as garbage, not as a warning).
    lint=$(zcat "$page" | mandoc -T lint -W warning 2>&1) || fail "$(basename "$page"): $lint"
done
echo "package test passed"
