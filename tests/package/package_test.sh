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
    ./usr/share/doc/quillon-rs485/profile.md.gz ./usr/share/doc/quillon-rs485/security.md.gz \
    ./usr/share/doc/quillon-rs485/examples/technician_scripts.sh \
    ./usr/share/doc/quillon-rs485/examples/ser2net.yaml \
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
settings=$XDG_CONFIG_HOME/Tarvel/QuillonRS485/default.xcfg
QT_QPA_PLATFORM=offscreen LANG=C LC_ALL= "$work/root/usr/bin/quillon-rs485" >/dev/null 2>&1 &
window=$!
# The window writes the user's settings as it starts; it is closed once they are there.
for _ in $(seq 400); do [ -s "$settings" ] && break; sleep 0.05; done
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
expected='<?xml version="1.0" encoding="UTF-8" standalone="yes"?><config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono><stNum></stNum><portConfig>-1</portConfig><port>-1</port></config>'
[ -f "$settings" ] || fail "no default.xcfg in the user's folder"
[ "$(cat "$settings")" = "$expected" ] || fail "first-start default.xcfg: $(cat "$settings")"
[ "$(stat -c %a "$XDG_CONFIG_HOME/Tarvel/QuillonRS485")" = 700 ] || fail "user folder mode"
# The site-wide default the package ships, laid out one element a line for an administrator,
# holds the values of a first start without one.
site=$work/root/etc/quillon-rs485/default.xcfg
[ "$(wc -l <"$site")" -gt 5 ] || fail "the site-wide default is not laid out: $(cat "$site")"
[ "$(tr -d '\n' <"$site" | sed 's/>[[:space:]]*</></g')" = "$expected" ] ||
    fail "the site-wide default differs from a first start: $(cat "$site")"
[ "$(ls -la --time-style=full-iso "$program")" = "$before" ] || fail "the program folder changed"

echo "an upgrade carries an administrator's site-wide default into /etc"
# The packages before this one had no /etc/quillon-rs485: they read a site-wide default an
# administrator put into the program folder. Such a package is made from this one, and both are
# installed into a folder of their own, with their maintainer scripts.
previous=$work/previous
dpkg-deb -R "$deb" "$previous"
rm -rf "$previous/etc" "$previous/DEBIAN/conffiles" "$previous/DEBIAN/postinst"
sed -i 's/^Version: .*/Version: 2.0/' "$previous/DEBIAN/control"
dpkg-deb -b "$previous" "$work/previous.deb" >/dev/null
system=$work/system
mkdir -p "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/var/log"
touch "$system/var/lib/dpkg/status"
install_into_system() {
    dpkg --root="$system" --force-script-chrootless --force-depends "$@" >"$work/dpkg.log" 2>&1 ||
        fail "dpkg $*: $(cat "$work/dpkg.log")"
}
install_into_system -i "$work/previous.deb"
old_place=$system/usr/lib/quillon-rs485/default.xcfg
etc_place=$system/etc/quillon-rs485/default.xcfg
site_default='<config><port>7</port><portConfig>3</portConfig><stNum>12</stNum></config>'
echo "$site_default" >"$old_place"
install_into_system -i "$deb"
[ "$(cat "$etc_place")" = "$site_default" ] || fail "after the upgrade, /etc holds: $(cat "$etc_place")"
[ ! -e "$old_place" ] || fail "the old site-wide default was left in the program folder"
grep -q "is now /etc/quillon-rs485/default.xcfg" "$work/dpkg.log" ||
    fail "the upgrade did not say where the site-wide default went: $(cat "$work/dpkg.log")"
# Settings already edited in /etc are kept; a file left in the old place goes beside them.
echo '<config><port>9</port></config>' >"$old_place"
install_into_system -i "$deb"
[ "$(cat "$etc_place")" = "$site_default" ] || fail "a reinstall replaced /etc: $(cat "$etc_place")"
[ "$(cat "$etc_place.dpkg-old")" = '<config><port>9</port></config>' ] ||
    fail "the older site-wide default was not kept beside /etc's"
install_into_system -r quillon-rs485
[ -f "$etc_place" ] || fail "removing the package removed the site-wide default"
install_into_system -P quillon-rs485
[ ! -e "$etc_place" ] && [ ! -e "$etc_place.dpkg-old" ] || fail "purging left the site-wide default"
# A plain upgrade with nothing in the old place installs the shipped default as it is.
install_into_system -i "$work/previous.deb"
install_into_system -i "$deb"
cmp -s "$etc_place" "$work/root/etc/quillon-rs485/default.xcfg" || fail "a plain upgrade changed /etc"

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
