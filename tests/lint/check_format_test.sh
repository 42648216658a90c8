#!/usr/bin/env bash
# The format check looks at what a change touches and fails on it: in a scratch repository with
# the tree's .clang-format, a source left unformatted before the formatting revision passes, a
# touched source that is not formatted fails by name (committed, or only in the working tree, or
# new and untracked), and the same source formatted passes.
set -u
root=${1:?source root}
check="$root/scripts/check-format"
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
# git reads /dev/null as its (empty) global configuration. A program that replaced the device with
# a regular file breaks every git call here, and the cause is named instead of a bare git error.
if [[ ! -c /dev/null ]]; then
  echo "check_format_test: /dev/null is not the null device but a $(stat -c %F /dev/null 2>&1);"
  echo "git cannot read it as its configuration. Restore it (as root: rm /dev/null && mknod -m 666 /dev/null c 1 3)."
  exit 2
fi
git_config_fails() { # the planted repository's git calls fail on reading the configuration
  local out
  out=$(git config --list 2>&1) && return 1
  echo "check_format_test: git cannot read its configuration (GIT_CONFIG_GLOBAL=$GIT_CONFIG_GLOBAL):"
  echo "$out"
}
mkdir -p "$HOME" "$scratch/tree/src"
cd "$scratch/tree" || exit 2
if ! git init -q . 2>"$scratch/init.err"; then
  git_config_fails || cat "$scratch/init.err"
  exit 2
fi
git config user.name planted && git config user.email planted@localhost || exit 2
cp "$root/.clang-format" . || exit 2

fails() { # fails <what> <file>: the check fails and names the file
  local out
  if out=$("$check" "$scratch/tree" 2>&1); then echo "$1 passes the check:"; echo "$out"; exit 1; fi
  case $out in *"$2"*) ;; *) echo "$1 fails for another reason:"; echo "$out"; exit 1 ;; esac
}
passes() {
  local out
  if ! out=$("$check" "$scratch/tree" 2>&1); then echo "$1 fails the check:"; echo "$out"; exit 1; fi
}

printf 'int   old( )  {return 1;}\n' > src/Old.cpp
printf 'int touched() { return 1; }\n' > src/Touched.cpp
git add -A && git commit -qm before || exit 2
# The formatting revision (here: nothing formatted but the files the test writes).
git commit -q --allow-empty -m formatted && git rev-parse HEAD > .git-blame-ignore-revs
git add -A && git commit -qm "ignore the formatting revision" || exit 2
passes "a source untouched since the formatting revision"

printf 'int touched( ) {return  2;}\n' > src/Touched.cpp
fails "a touched source in the working tree, unformatted," src/Touched.cpp
git commit -qam "touched" || exit 2
fails "a touched source, committed unformatted," src/Touched.cpp
printf 'int touched() { return 2; }\n' > src/Touched.cpp
passes "the touched source formatted"
git commit -qam "formatted again" || exit 2

printf 'int  fresh(){return 3;}\n' > src/Fresh.hpp
fails "a new untracked header, unformatted," src/Fresh.hpp
printf 'int fresh() { return 3; }\n' > src/Fresh.hpp
passes "the new header formatted"
git rm -q src/Touched.cpp
passes "a change that deletes a source"
echo "the format check holds"
