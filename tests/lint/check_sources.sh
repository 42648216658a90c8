#!/usr/bin/env bash
# Checks rules that hold across the tree:
#  - runtime, single-instance and host-control sources never include Qt;
#  - runtime sources never call the banned C functions;
#  - the foundation includes only the foundation;
#  - ::close is called only by UniqueFd.
set -u
root=${1:?source root}
cd "$root" || exit 2
status=0
report() { echo "$1"; status=1; }

qt=$(grep -rnE '#\s*include\s*[<"]Q[A-Za-z]*(/|>|")|#\s*include\s*<Qt' src/runtime src/single_instance src/hostctl 2>/dev/null)
[ -n "$qt" ] && report "Qt included below the app layer:
$qt"

banned=$(grep -rnE '(^|[^A-Za-z0-9_:.>])(system|popen|mktemp|tmpnam|localtime|strcpy|sprintf)\s*\(' src/runtime src/single_instance src/hostctl 2>/dev/null | grep -vE '^\S+:\s*[0-9]+:\s*//' )
[ -n "$banned" ] && report "Banned functions called in runtime sources:
$banned"

upward=$(grep -rnE '#\s*include\s*"' src/runtime/foundation | grep -vE '#\s*include\s*"foundation/')
[ -n "$upward" ] && report "The foundation includes something above it:
$upward"

closes=$(grep -rnE '(^|[^[:alnum:]_])::close[[:space:]]*\(' src | grep -v 'src/runtime/foundation/UniqueFd.cpp')
[ -n "$closes" ] && report "::close outside UniqueFd:
$closes"

[ $status -eq 0 ] && echo "source rules hold"
exit $status
