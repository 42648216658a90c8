#!/usr/bin/env bash
# `cmake --install` puts the desktop program where a desktop finds it, and the installed program
# starts: installed into a temporary prefix, the program, its web-view module, the desktop entry,
# the icon the entry names (hicolor, scalable), the AppStream metainfo and the resources are
# there; desktop-file-validate and appstreamcli validate take the entry and the metainfo; and the
# installed programs and the module have no debugging information (the install rules strip them,
# as the package's do), both manual pages render with `man -l`; and the installed program, started
# offscreen on a fresh home (HOME and XDG_* in a temporary folder, no test data root), finds its
# resources, reaches onboarding (no SDK runtime is installed there: its start-up checks end
# "degraded", as its decision ledger records) and quits with success on SIGTERM. Everything is
# removed at the end.
#
#   tests/app/InstallCheck.sh <build folder> <LeakSanitizer suppressions>
set -euo pipefail
build=$1
suppressions=$2

fail() {
  echo "InstallCheck: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-install-check.XXXXXX")
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}
for file in bin/Tavrix bin/TavrixHostControl lib/tavrix/webviews/tavrix-webviews.so share/applications/tavrix.desktop \
  share/icons/hicolor/scalable/apps/tavrix.svg share/metainfo/com.morlenn.tavrix.metainfo.xml \
  share/tavrix/app-info.json share/tavrix/Tavrix_TavrixNativeRuntime.bundle share/tavrix/sdk \
  share/tavrix/tavrix-runtime/skills share/tavrix/web share/man/man1/Tavrix.1.gz \
  share/man/man1/TavrixHostControl.1.gz share/doc/tavrix/copyright share/doc/tavrix/changelog.Debian.gz; do
  [[ -e "$prefix/$file" ]] || fail "$file was not installed"
done
for file in bin/Tavrix bin/TavrixHostControl lib/tavrix/webviews/tavrix-webviews.so; do
  ! readelf -S -W "$prefix/$file" | grep -q '\.debug_info' || fail "$file was installed with its debugging information"
done
for page in Tavrix TavrixHostControl; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$prefix/share/man/man1/$page.1.gz" >"$work/$page.txt" \
    2>"$work/$page.err" && [[ ! -s "$work/$page.err" ]] || {
    cat "$work/$page.err" >&2
    fail "man -l does not render $page's page without a warning"
  }
  # Bold and underlined words come as overstrikes: a character, a backspace, the character.
  sed 's/.\x08//g' "$work/$page.txt" | grep -q '^EXIT STATUS' || fail "$page's page has no EXIT STATUS"
done
entry=$prefix/share/applications/tavrix.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Icon=tavrix' "$entry" || fail "the desktop entry does not name the icon tavrix"
grep -qx 'Exec=Tavrix' "$entry" || fail "the desktop entry does not start Tavrix"
appstreamcli validate --no-net "$prefix/share/metainfo/com.morlenn.tavrix.metainfo.xml" >"$work/metainfo.log" 2>&1 || {
  cat "$work/metainfo.log" >&2
  fail "appstreamcli validate refuses the metainfo"
}

# A fresh home; the session bus (the tests' private one) is the only thing passed on.
home=$work/home
mkdir -p "$home"/{config,data,cache,runtime}
chmod 700 "$home" "$home"/*
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" \
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$suppressions" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-handle_sigill=1}" "$prefix/bin/Tavrix" >"$work/out" 2>"$work/err" &
pid=$!

# The start-up checks' end, as the program records it in the data root's decision ledger.
ledger=$home/data/Tavrix/decision-provenance-ledger.jsonl
reached=
for _ in $(seq 2400); do
  if [[ -f "$ledger" ]] && grep -q '"event_type":"bootstrap.completed"' "$ledger"; then
    reached=yes
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$reached" ]]; then
  cat "$work/err" >&2
  fail "the installed program did not finish its start-up checks"
fi
grep '"event_type":"bootstrap.completed"' "$ledger" | grep -q '"selected_action":"degraded"' || {
  cat "$ledger" "$work/err" >&2
  fail "the installed program's start-up did not end in onboarding (degraded)"
}

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if [[ $status -ne 0 ]]; then
  cat "$work/err" >&2
  fail "the installed program did not quit with success on SIGTERM (status $status)"
fi
echo "InstallCheck: installed into a temporary prefix; the program reached onboarding on a fresh home and quit"
