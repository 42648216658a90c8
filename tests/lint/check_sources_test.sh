#!/usr/bin/env bash
# The source rules catch what they are meant to: over a copy of src/, the check passes, and it
# fails once a source outside the broker names automaticForTests (the broker without approvals)
# or the command-line tool includes Qt, or a store makes its own lock file.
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

# A store that makes its own lock file fails the check, naming it, whether the statement names a
# lock or opens read-write without O_EXCL; files/ may, and a new data file with O_NONBLOCK is no lock.
mkdir -p "$scratch/src/runtime/agreement"
printf '%s\n' '// planted' 'void f(int root) {' '    UniqueFd lock(sys::openat(root, kLockFile.c_str(),' \
  '                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));' \
  '    UniqueFd other(sys::openat(root, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));' '}' \
  > "$scratch/src/runtime/agreement/PlantedLock.cpp"
out=$("$check" "$scratch" 2>&1)
case $out in
  *"lock file made outside files/"*"PlantedLock.cpp:3"*"PlantedLock.cpp:5"*) ;;
  *) echo "a planted lock file outside files/ passes the check:"; echo "$out"; exit 1 ;;
esac
rm "$scratch/src/runtime/agreement/PlantedLock.cpp"
printf '%s\n' '// planted' 'int f(int root) { return ::openat(root, ".a.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600); }' \
  > "$scratch/src/runtime/files/PlantedLock.cpp"
printf '%s\n' '// planted' 'int g(int root) {' \
  '    return ::openat(root, "x.tmp", O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0600);' '}' \
  > "$scratch/src/runtime/agreement/PlantedData.cpp"
out=$("$check" "$scratch" 2>&1)
case $out in
  *"PlantedLock.cpp"* | *"PlantedData.cpp"*)
    echo "a lock file in files/ or a new data file fails the check:"; echo "$out"; exit 1 ;;
esac
rm "$scratch/src/runtime/files/PlantedLock.cpp" "$scratch/src/runtime/agreement/PlantedData.cpp"
echo "the lock-file rule holds"
