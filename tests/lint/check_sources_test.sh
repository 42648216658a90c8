#!/usr/bin/env bash
# The source rules catch what they are meant to: over a copy of src/, the check passes, and it
# fails once a source outside the broker names automaticForTests (the broker without approvals)
# or the command-line tool includes Qt, or a store outside files/ appends with O_APPEND.
set -u
root=${1:?source root}
check="$root/tests/lint/check_sources.sh"
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
cp -R "$root/src" "$scratch/src" || exit 2
mkdir -p "$scratch/docs" && cp "$root/docs/ARCHITECTURE.md" "$scratch/docs/" || exit 2

if ! out=$("$check" "$scratch" 2>&1); then
  echo "the unchanged copy of src/ fails the check:"; echo "$out"; exit 1
fi

mkdir -p "$scratch/src/app"
printf '%s\n' '// planted' 'auto policy = tavrix::NativeTaskExecutionApprovalPolicy::automaticForTests;' \
  > "$scratch/src/app/PlantedBroker.cpp"
if out=$("$check" "$scratch" 2>&1); then
  echo "a planted automaticForTests in src/app passes the check:"; echo "$out"; exit 1
fi
case $out in
  *"automaticForTests named outside the broker"*"src/app/PlantedBroker.cpp"*) ;;
  *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
esac
rm "$scratch/src/app/PlantedBroker.cpp"

# The broker's own files may name it.
printf '%s\n' '// planted' 'auto policy = NativeTaskExecutionApprovalPolicy::automaticForTests;' \
  > "$scratch/src/runtime/broker/PlantedPolicy.cpp"
if ! out=$("$check" "$scratch" 2>&1); then
  echo "the broker's own files may name automaticForTests, but the check fails:"; echo "$out"; exit 1
fi
echo "the automaticForTests rule holds"

# The command-line tool links the runtime only: Qt there fails the check like Qt in the runtime.
mkdir -p "$scratch/src/hostctl"
printf '%s\n' '// planted' '#include <QString>' > "$scratch/src/hostctl/PlantedQt.cpp"
if out=$("$check" "$scratch" 2>&1); then
  echo "a Qt include in src/hostctl passes the check:"; echo "$out"; exit 1
fi
case $out in
  *"Qt included"*"src/hostctl/PlantedQt.cpp"*) ;;
  *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
esac
echo "the command-line tool's no-Qt rule holds"

# A runtime folder without its row in the table of areas fails the check, naming the folder.
mkdir -p "$scratch/src/runtime/plantedarea"
printf '%s\n' '// planted' > "$scratch/src/runtime/plantedarea/Planted.hpp"
if out=$("$check" "$scratch" 2>&1); then
  echo "a runtime folder without a row passes the check:"; echo "$out"; exit 1
fi
case $out in
  *"without a row"*"plantedarea"*) ;;
  *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
esac
rm -r "$scratch/src/runtime/plantedarea"
echo "the table-of-areas rule holds"

# An empty catch block fails the check, naming the file and line; a comment alone
# does not fill the block, a statement does, and a catch inside a string literal is no catch.
mkdir -p "$scratch/src/app/planted"
printf '%s\n' '// planted' 'void f() {' '    try { g(); } catch (...) {' '        // dropped' '    }' '}' \
  > "$scratch/src/app/planted/PlantedCatch.cpp"
printf '%s\n' '// planted' 'void h() {' '    try { g(); } catch (const std::exception&) {' '        noteDroppedError("h");' '    }' \
  '    const char* page = "try { run(); } catch (_) {}";' '}' > "$scratch/src/app/planted/PlantedHandled.cpp"
out=$("$check" "$scratch" 2>&1)
case $out in
  *"Empty catch blocks"*"src/app/planted/PlantedCatch.cpp:3"*) ;;
  *) echo "a planted empty catch passes the check:"; echo "$out"; exit 1 ;;
esac
case $out in
  *"PlantedHandled.cpp"*) echo "a handled catch or a catch in a literal fails the check:"; echo "$out"; exit 1 ;;
esac
rm -r "$scratch/src/app/planted"
echo "the empty-catch rule holds"

# A line appender of its own outside files/ fails the check, naming the file; a comment that
# mentions the flag does not, and files/ itself may use it.
mkdir -p "$scratch/src/runtime/decision"
printf '%s\n' '// planted: appends with O_APPEND itself' 'int fd = ::openat(dir, name, O_WRONLY | O_APPEND | O_CLOEXEC);' \
  > "$scratch/src/runtime/decision/PlantedAppend.cpp"
printf '%s\n' '// planted' '    // one write on an O_APPEND descriptor (LineFileAppend)' > "$scratch/src/runtime/decision/PlantedNote.hpp"
printf '%s\n' '// planted' 'int fd = ::openat(dir, name, O_RDWR | O_APPEND);' > "$scratch/src/runtime/files/PlantedOwn.cpp"
out=$("$check" "$scratch" 2>&1)
case $out in
  *"O_APPEND outside src/runtime/files/"*"src/runtime/decision/PlantedAppend.cpp:2"*) ;;
  *) echo "a planted O_APPEND writer passes the check:"; echo "$out"; exit 1 ;;
esac
case $out in
  *"PlantedNote.hpp"*|*"PlantedOwn.cpp"*) echo "a comment or files/ itself fails the O_APPEND rule:"; echo "$out"; exit 1 ;;
esac
rm "$scratch/src/runtime/decision/PlantedAppend.cpp" "$scratch/src/runtime/decision/PlantedNote.hpp" \
  "$scratch/src/runtime/files/PlantedOwn.cpp"
echo "the O_APPEND rule holds"
