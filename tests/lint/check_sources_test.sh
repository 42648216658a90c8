#!/usr/bin/env bash
# The source rules catch what they are meant to: over a copy of src/, the check passes, and it
# fails once a source outside the broker names automaticForTests (the broker without approvals)
# or the command-line tool includes Qt, or a store outside files/ appends with O_APPEND,
# or a store makes its own lock file, or a source outside files/ makes or matches a temporary's
# "<UUID>.tmp" name (the UUID in either case), or a source has a using-directive at namespace scope,
# or a folder of the app's floor includes one above it, or two app folders include each other,
# or a road of docs/ARCHITECTURE.md names a path that is gone, a call its file no longer makes, a
# class the call through an object does not reach, or a name its file lacks,
# or two sources of one target define the same file-local name,
# or a source's own function only renames a shared helper, or a test file defines its own stubborn
# process driver, a source reads an error's sentence to tell what happened, or a source outside
# the outside tools' table names a path into ".codex/", ".claude/" or ".gemini/".
#
# The whole check runs once, over the unchanged copy. Each part below plants the breaches of one
# rule, one at a time, in a copy of its own and reruns only that rule of the check (its own code,
# over the whole copy: check_sources.sh <root> <rule>), so the parts run side by side, as many at
# once as half the cores this runs on (one on two cores). Each part prints what holds; the first
# row that does not hold fails the part with what the check said, and any failed part fails the test.
set -u
root=${1:?source root}
check="$root/tests/lint/check_sources.sh"
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree/docs" && cp -R "$root/src" "$tree/src" && cp "$root/docs/ARCHITECTURE.md" "$tree/docs/" || exit 2

# Every rule over the unchanged copy (no part changes $tree: each copies it first).
part_unchanged() {
  if ! out=$("$check" "$tree" 2>&1); then
    echo "the unchanged copy of src/ fails the check:"; echo "$out"; exit 1
  fi
  echo "the unchanged copy passes every rule"
}

# A source outside the broker that names automaticForTests fails the check; the broker's own files may.
part_automatic() {
  mkdir -p "$scratch/src/app"
  printf '%s\n' '// planted' 'auto policy = tavrix::NativeTaskExecutionApprovalPolicy::automaticForTests;' \
    > "$scratch/src/app/PlantedBroker.cpp"
  if out=$("$check" "$scratch" automatic 2>&1); then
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
  if ! out=$("$check" "$scratch" automatic 2>&1); then
    echo "the broker's own files may name automaticForTests, but the check fails:"; echo "$out"; exit 1
  fi
  echo "the automaticForTests rule holds"
}

# A stubborn process driver of a test file's own fails the check; the shared fake passes.
part_stubborn() {
  mkdir -p "$scratch/tests/runtime/studio" "$scratch/tests/fakes"
  printf '%s\n' '// planted' 'class StubbornDriver final : public NativeTaskExecutionProcessDriver {' '};' \
    > "$scratch/tests/runtime/studio/PlantedStubbornTests.cpp"
  if out=$("$check" "$scratch" stubborn 2>&1); then
    echo "a planted stubborn driver in a test file passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"stubborn process or process driver defined outside tests/fakes/"*"tests/runtime/studio/PlantedStubbornTests.cpp:2"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  mv "$scratch/tests/runtime/studio/PlantedStubbornTests.cpp" "$scratch/tests/fakes/FakePlantedStubborn.hpp"
  if ! out=$("$check" "$scratch" stubborn 2>&1); then
    echo "tests/fakes/ may hold the stubborn driver, but the check fails:"; echo "$out"; exit 1
  fi
  rm -r "$scratch/tests"
  echo "the stubborn driver rule holds"
}

# A using-directive at namespace scope fails the check; one inside a function, or of the standard
# library's literal suffixes, does not.
part_directives() {
  printf '%s\n' '// planted' 'namespace tavrix {' 'using namespace PlantedRules;' '} // namespace tavrix' \
    > "$scratch/src/runtime/sdk/PlantedDirective.cpp"
  if out=$("$check" "$scratch" directives 2>&1); then
    echo "a using-directive at namespace scope passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"using-directive at namespace scope"*"src/runtime/sdk/PlantedDirective.cpp:3:"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  printf '%s\n' '// planted' 'namespace tavrix {' 'using namespace std::chrono_literals;' 'void f() {' \
    '    using namespace PlantedRules;' '}' '} // namespace tavrix' > "$scratch/src/runtime/sdk/PlantedDirective.cpp"
  if ! out=$("$check" "$scratch" directives 2>&1); then
    echo "a using-directive inside a function fails the check:"; echo "$out"; exit 1
  fi
  rm "$scratch/src/runtime/sdk/PlantedDirective.cpp"
  echo "the namespace-scope using-directive rule holds"
}

# The command-line tool links the runtime only: Qt there fails the check like Qt in the runtime.
part_hostctl() {
  mkdir -p "$scratch/src/hostctl"
  printf '%s\n' '// planted' '#include <QString>' > "$scratch/src/hostctl/PlantedQt.cpp"
  if out=$("$check" "$scratch" qt 2>&1); then
    echo "a Qt include in src/hostctl passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"Qt included"*"src/hostctl/PlantedQt.cpp"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  echo "the command-line tool's no-Qt rule holds"
  rm "$scratch/src/hostctl/PlantedQt.cpp"
}

# The app's formats library is built without Qt: a Qt include in one of its files fails the check,
# while the same include in another app file does not.
part_formats() {
  printf '%s\n' '#include <QString>' >> "$scratch/src/app/update/ReleaseManifest.hpp"
  if out=$("$check" "$scratch" formats 2>&1); then
    echo "a Qt include in a file of the app's formats library passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"formats library"*"src/app/update/ReleaseManifest.hpp:"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  cp "$root/src/app/update/ReleaseManifest.hpp" "$scratch/src/app/update/ReleaseManifest.hpp"
  printf '%s\n' '#include <QString>' >> "$scratch/src/app/update/AutoUpdateManager.hpp"
  if ! out=$("$check" "$scratch" formats 2>&1); then
    echo "a Qt include in an app file outside the formats library fails the check:"; echo "$out"; exit 1
  fi
  cp "$root/src/app/update/AutoUpdateManager.hpp" "$scratch/src/app/update/AutoUpdateManager.hpp"
  echo "the formats library's no-Qt rule holds"
}

# A runtime folder without its row in the table of areas fails the check, naming the folder.
part_areas() {
  mkdir -p "$scratch/src/runtime/plantedarea"
  printf '%s\n' '// planted' > "$scratch/src/runtime/plantedarea/Planted.hpp"
  if out=$("$check" "$scratch" areas 2>&1); then
    echo "a runtime folder without a row passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"without a row"*"plantedarea"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  rm -r "$scratch/src/runtime/plantedarea"
  echo "the table-of-areas rule holds"
}

# A path on one of the roads that no longer exists fails the check, naming the path.
part_roads() {
  cp "$scratch/docs/ARCHITECTURE.md" "$scratch/roads.md"
  sed -i -e '/^## Three roads$/a - `src/runtime/studio/PlantedMissingStep.cpp`: a step that is gone.' \
    -e '/^## Files$/a - `src/runtime/studio/PlantedOutsideTheRoads.cpp`: not on a road.' "$scratch/docs/ARCHITECTURE.md"
  if out=$("$check" "$scratch" roads 2>&1); then
    echo "a missing path on a road passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"Three roads"*"src/runtime/studio/PlantedMissingStep.cpp"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  case $out in
    *PlantedOutsideTheRoads*) echo "a path outside the roads was checked:"; echo "$out"; exit 1 ;;
  esac
  mv "$scratch/roads.md" "$scratch/docs/ARCHITECTURE.md"

  # A call a road names that its file no longer makes (renamed there) fails the check, naming the
  # file and the call.
  log="$scratch/src/runtime/orient/ProjectDecisionLog.cpp"
  cp "$log" "$scratch/log.cpp"
  sed -i 's/LineFileAppend::append(/LineFileAppend::appendPlanted(/' "$log"
  grep -q 'LineFileAppend::appendPlanted(' "$log" || { echo "the planted rename did not take"; exit 1; }
  if out=$("$check" "$scratch" roads 2>&1); then
    echo "a renamed call on a road passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"Three roads"*"src/runtime/orient/ProjectDecisionLog.cpp: LineFileAppend::append does not occur there"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  mv "$scratch/log.cpp" "$log"

  # A road that names the wrong class for a call made through an object (one the file names, but
  # that has no such member) fails, and so does an unqualified name its file no longer has.
  cp "$scratch/docs/ARCHITECTURE.md" "$scratch/roads.md"
  sed -i 's/(`StudioSessionHistory::persistTasks`)/(`NativeStudioSessionStore::persistTasks`)/' "$scratch/docs/ARCHITECTURE.md"
  grep -q '`NativeStudioSessionStore::persistTasks`' "$scratch/docs/ARCHITECTURE.md" || { echo "the planted class did not take"; exit 1; }
  if out=$("$check" "$scratch" roads 2>&1); then
    echo "a road naming the wrong class passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"Three roads"*"StudioExecution.cpp: NativeStudioSessionStore::persistTasks does not occur there"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  mv "$scratch/roads.md" "$scratch/docs/ARCHITECTURE.md"
  cp "$scratch/docs/ARCHITECTURE.md" "$scratch/roads.md"
  sed -i 's/(`submitChatTurn` →/(`submitChatTurnPlanted` →/' "$scratch/docs/ARCHITECTURE.md"
  grep -q '`submitChatTurnPlanted`' "$scratch/docs/ARCHITECTURE.md" || { echo "the planted name did not take"; exit 1; }
  if out=$("$check" "$scratch" roads 2>&1); then
    echo "a road naming an unqualified call its file lacks passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"Three roads"*"StudioDispatchComposer.cpp: submitChatTurnPlanted does not occur there"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  mv "$scratch/roads.md" "$scratch/docs/ARCHITECTURE.md"
  echo "the roads rule holds"
}

# An empty catch block fails the check, naming the file and line; a comment alone
# does not fill the block, a statement does, and a catch inside a string literal is no catch.
part_catch() {
  mkdir -p "$scratch/src/app/planted"
  printf '%s\n' '// planted' 'void f() {' '    try { g(); } catch (...) {' '        // dropped' '    }' '}' \
    > "$scratch/src/app/planted/PlantedCatch.cpp"
  printf '%s\n' '// planted' 'void h() {' '    try { g(); } catch (const std::exception&) {' '        noteDroppedError("h");' '    }' \
    '    const char* page = "try { run(); } catch (_) {}";' '}' > "$scratch/src/app/planted/PlantedHandled.cpp"
  out=$("$check" "$scratch" catch 2>&1)
  case $out in
    *"Empty catch blocks"*"src/app/planted/PlantedCatch.cpp:3"*) ;;
    *) echo "a planted empty catch passes the check:"; echo "$out"; exit 1 ;;
  esac
  case $out in
    *"PlantedHandled.cpp"*) echo "a handled catch or a catch in a literal fails the check:"; echo "$out"; exit 1 ;;
  esac
  rm -r "$scratch/src/app/planted"
  echo "the empty-catch rule holds"
}

# A source that reads an error's sentence to tell what happened fails the check, naming the file and
# line: what() searched straight away, a string_view of it searched, what() compared or handed to
# strstr. Testing the error's case, showing its sentence, or the same words in a literal or a comment
# pass.
part_errortext() {
  mkdir -p "$scratch/src/runtime/planted"
  local planted="$scratch/src/runtime/planted/PlantedErrorText.cpp"
  local row
  for row in 'if (std::string_view(error.what()).starts_with("저장 후 읽은")) return;' \
             'if (std::string(error.what()).find("변경되었습니다") != std::string::npos) return;' \
             'const std::string_view message = error.what();|if (message.starts_with("저장 후")) return;' \
             'const std::string_view message{error.what()};|if (message == "바뀌었습니다") return;' \
             'if (std::strstr(error.what(), "변경") != nullptr) return;' \
             'if (std::string_view(error.what()) == "변경") return;'; do
    { printf '%s\n' '// planted' 'void f(const std::exception& error) {'
      printf '%s\n' "$row" | tr '|' '\n'
      printf '%s\n' '}'; } > "$planted"
    out=$("$check" "$scratch" errortext 2>&1)
    case $out in
      *"An error's sentence read to tell what happened"*"src/runtime/planted/PlantedErrorText.cpp:3"*) ;;
      *"An error's sentence read to tell what happened"*"src/runtime/planted/PlantedErrorText.cpp:4"*) ;;
      *) echo "a planted read of an error's sentence passes the check ($row):"; echo "$out"; exit 1 ;;
    esac
  done
  printf '%s\n' '// planted' 'void f(const Error<PlantedError>& error, std::string& shown) {' \
    '    if (error.code() == PlantedError::readbackMismatch) return;' '    shown = error.what();' \
    '    // if (std::string_view(error.what()).starts_with("x")) return;' \
    '    const char* text = "std::string_view(error.what()).find(\"x\")";' \
    '    const std::string_view sentence = error.what();' '    log(sentence);' '}' > "$planted"
  if ! out=$("$check" "$scratch" errortext 2>&1); then
    echo "testing the case, showing the sentence or a literal fails the check:"; echo "$out"; exit 1
  fi
  rm -r "$scratch/src/runtime/planted"
  echo "the error-sentence rule holds"
}

# A widget file that includes a runtime store or runtime fails the check, naming the file, with or
# without a +Part; its view model may include them.
part_widgets() {
  mkdir -p "$scratch/src/app/planted"
  for planted in PlantedView.hpp:NativePlantedStore PlantedPanel.cpp:NativePlantedRuntime \
                 PlantedSheet+Rows.cpp:NativePlantedStore PlantedSettings.cpp:NativePlantedRuntime; do
    name=${planted%%:*}
    printf '%s\n' '// planted' "#include \"runtime/planted/${planted#*:}.hpp\"" > "$scratch/src/app/planted/$name"
    out=$("$check" "$scratch" widgets 2>&1)
    case $out in
      *"Widget files include runtime stores"*"src/app/planted/$name"*) ;;
      *) echo "the widget file $name includes a runtime store or runtime and passes the check:"; echo "$out"; exit 1 ;;
    esac
    rm "$scratch/src/app/planted/$name"
  done
  printf '%s\n' '// planted' '#include "runtime/planted/NativePlantedStore.hpp"' \
    '#include "runtime/planted/NativePlantedRuntime.hpp"' > "$scratch/src/app/planted/PlantedModel.cpp"
  out=$("$check" "$scratch" widgets 2>&1)
  case $out in
    *"PlantedModel.cpp"*) echo "a view model may include runtime stores, but the check names it:"; echo "$out"; exit 1 ;;
  esac
  rm -r "$scratch/src/app/planted"
  echo "the widgets-over-view-models rule holds"
}

# A folder the Studio includes that includes a Studio room back fails the check as a cycle, naming
# the file and the include; a folder including the store and the kit, and a Studio room including
# another, pass.
part_studiorooms() {
  mkdir -p "$scratch/src/app/planted" "$scratch/src/app/studio/planted"
  printf '%s\n' '// planted' '#include "app/studio/frame/StudioTopBarView.hpp"' > "$scratch/src/app/archive/PlantedRoom.cpp"
  printf '%s\n' '// planted' '#include <app/studio/workflow/StudioAgentRestoreView.hpp>' > "$scratch/src/app/orient/PlantedAngle.hpp"
  printf '%s\n' '// planted' '#include "app/store/TavrixStudioStore.hpp"' '#include "app/kit/StudioViewKit.hpp"' \
    > "$scratch/src/app/planted/PlantedStore.cpp"
  printf '%s\n' '// planted' '#include "app/studio/workflow/StudioAgentRestoreView.hpp"' \
    > "$scratch/src/app/studio/planted/PlantedSibling.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  for planted in 'app/archive -> app/studio, which leads back: src/app/archive/PlantedRoom.cpp:2: includes app/studio/frame/' \
                 'app/orient -> app/studio, which leads back: src/app/orient/PlantedAngle.hpp:2: includes app/studio/workflow/'; do
    case $out in
      *"include each other in a cycle"*"$planted"*) ;;
      *) echo "a planted include of a Studio room from a folder the Studio includes passes the check ($planted):"; echo "$out"; exit 1 ;;
    esac
  done
  case $out in
    *"PlantedStore.cpp"*|*"PlantedSibling.cpp"*) echo "the store, the kit or a Studio room's own include fails the check:"; echo "$out"; exit 1 ;;
  esac
  rm -r "$scratch/src/app/planted" "$scratch/src/app/studio/planted" "$scratch/src/app/archive/PlantedRoom.cpp" \
    "$scratch/src/app/orient/PlantedAngle.hpp"
  echo "the Studio-above-its-pages rule holds"
}

# A line appender of its own outside files/ fails the check, naming the file; a comment that
# mentions the flag does not, and files/ itself may use it.
part_append() {
  mkdir -p "$scratch/src/runtime/decision"
  printf '%s\n' '// planted: appends with O_APPEND itself' 'int fd = ::openat(dir, name, O_WRONLY | O_APPEND | O_CLOEXEC);' \
    > "$scratch/src/runtime/decision/PlantedAppend.cpp"
  printf '%s\n' '// planted' '    // one write on an O_APPEND descriptor (LineFileAppend)' > "$scratch/src/runtime/decision/PlantedNote.hpp"
  printf '%s\n' '// planted' 'int fd = ::openat(dir, name, O_RDWR | O_APPEND);' > "$scratch/src/runtime/files/PlantedOwn.cpp"
  out=$("$check" "$scratch" append 2>&1)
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
}

# A store that makes its own lock file fails the check, naming it, whether the statement names a
# lock or opens read-write without O_EXCL; files/ may, and a new data file with O_NONBLOCK is no lock.
part_lockfiles() {
  mkdir -p "$scratch/src/runtime/agreement"
  printf '%s\n' '// planted' 'void f(int root) {' '    UniqueFd lock(sys::openat(root, kLockFile.c_str(),' \
    '                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));' \
    '    UniqueFd other(sys::openat(root, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));' '}' \
    > "$scratch/src/runtime/agreement/PlantedLock.cpp"
  out=$("$check" "$scratch" lockfiles 2>&1)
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
  out=$("$check" "$scratch" lockfiles 2>&1)
  case $out in
    *"PlantedLock.cpp"* | *"PlantedData.cpp"*)
      echo "a lock file in files/ or a new data file fails the check:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/runtime/files/PlantedLock.cpp" "$scratch/src/runtime/agreement/PlantedData.cpp"
  echo "the lock-file rule holds"
}

# A temporary's name made outside files/ fails the check, naming the statement, whether its UUID
# is written in lower or upper case or the name is matched by hand; files/ may, and a comment or
# a fixed name with no UUID is none.
part_temporaries() {
  mkdir -p "$scratch/src/runtime/agreement" "$scratch/src/app/shell"
  printf '%s\n' '// planted' 'std::string f(std::string_view prefix) {' \
    '    return std::string(prefix) + "-" + Uuid::random().lowercaseString() + ".tmp";' '}' \
    > "$scratch/src/runtime/agreement/PlantedTemporary.cpp"
  out=$("$check" "$scratch" temporaries 2>&1)
  case $out in
    *"temporary's name made or matched outside files/"*"src/runtime/agreement/PlantedTemporary.cpp:3"*) ;;
    *) echo "a planted lower-case <UUID>.tmp name outside files/ passes the check:"; echo "$out"; exit 1 ;;
  esac
  printf '%s\n' '// planted' 'void g(int folder, const std::string& id) {' \
    '    AtomicFileWriter writer(folder, ".planted-" + id + ".tmp", "planted.json");' '}' \
    'const std::string upper = Uuid::random().uppercaseString() + ".tmp";' \
    'bool h(std::string_view name) { return name.ends_with(".tmp"); }' \
    > "$scratch/src/app/shell/PlantedTemporary.cpp"
  out=$("$check" "$scratch" temporaries 2>&1)
  case $out in
    *"src/app/shell/PlantedTemporary.cpp:3"*"src/app/shell/PlantedTemporary.cpp:5"*"src/app/shell/PlantedTemporary.cpp:6"*) ;;
    *) echo "a name joined to \".tmp\", an upper-case UUID name or a hand-made match passes the check:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/runtime/agreement/PlantedTemporary.cpp" "$scratch/src/app/shell/PlantedTemporary.cpp"
  printf '%s\n' '// planted' 'std::string f() { return ".x-" + Uuid::random().lowercaseString() + ".tmp"; }' \
    > "$scratch/src/runtime/files/PlantedTemporary.cpp"
  printf '%s\n' '// planted: ".x-" + Uuid::random().lowercaseString() + ".tmp"' \
    'constexpr TemporaryPrefix plantedTemporaries{".planted-", ".tmp"};' \
    'constexpr std::string_view plantedFixed = ".planted.json.tmp";' \
    > "$scratch/src/runtime/agreement/PlantedNaming.cpp"
  if ! out=$("$check" "$scratch" temporaries 2>&1); then
    echo "files/ or a TemporaryPrefix, a fixed name or a comment fails the check:"; echo "$out"; exit 1
  fi
  rm "$scratch/src/runtime/files/PlantedTemporary.cpp" "$scratch/src/runtime/agreement/PlantedNaming.cpp"
  echo "the temporary-name rule holds"
}

# A folder of the app's floor that includes one above it fails the check, naming the file and the
# include: a kit file including a Studio header, design including the kit, base including design.
# The floor's own order passes: kit may include design and base, design may include base.
part_appfloor() {
  for planted in 'kit/PlantedKit.cpp:app/store/TavrixStudioStore.hpp' \
                 'design/PlantedDesign.hpp:app/kit/StudioViewKit.hpp' \
                 'base/PlantedBase.cpp:app/design/TavrixDesign.hpp'; do
    file=${planted%%:*}
    include=${planted#*:}
    printf '%s\n' '// planted' "#include \"$include\"" > "$scratch/src/app/$file"
    out=$("$check" "$scratch" appfolders 2>&1)
    case $out in
      *"app floor folder includes one above it"*"src/app/$file:2: includes $include"*) ;;
      *) echo "a planted upward include in src/app/$file passes the check:"; echo "$out"; exit 1 ;;
    esac
    rm "$scratch/src/app/$file"
  done
  printf '%s\n' '// planted' '#include "app/design/TavrixDesign.hpp"' '#include "app/base/GuiWorker.hpp"' \
    > "$scratch/src/app/kit/PlantedKitOrder.cpp"
  printf '%s\n' '// planted' '#include "app/base/Outcome.hpp"' > "$scratch/src/app/design/PlantedDesignOrder.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  case $out in
    *"app floor folder includes"*|*"include each other in a cycle"*) echo "the floor's own order fails the check:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/app/kit/PlantedKitOrder.cpp" "$scratch/src/app/design/PlantedDesignOrder.cpp"
  echo "the app floor rule holds"
}

# A new include that closes a cycle between two app folders fails the check, naming the planted
# file and the include on the way back; so does one from the store into the Studio, and one between
# two rooms of the Studio.
part_appcycle() {
  settings_to_background=$(grep -lE '#\s*include\s*"app/background/' "$scratch"/src/app/settings/* | head -n 1)
  [ -n "$settings_to_background" ] || { echo "no settings source includes app/background/ to close a cycle with"; exit 1; }
  printf '%s\n' '// planted' '#include "app/settings/TavrixSettingsHubManager.hpp"' \
    > "$scratch/src/app/background/PlantedCycle.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  case $out in
    *"include each other in a cycle"*"app/background -> app/settings"*"src/app/background/PlantedCycle.cpp:2: includes app/settings/TavrixSettingsHubManager.hpp"*) ;;
    *) echo "a planted cycle between app/background and app/settings passes the check:"; echo "$out"; exit 1 ;;
  esac
  case $out in
    *"app/settings -> app/background, which leads back: ${settings_to_background#"$scratch/"}"*) ;;
    *) echo "the cycle's way back from app/settings is not named:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/app/background/PlantedCycle.cpp"
  # The store sits below the Studio: a store file that includes a Studio room closes a cycle.
  printf '%s\n' '// planted' '#include "app/studio/frame/TavrixStudioMainView.hpp"' \
    > "$scratch/src/app/store/PlantedStoreCycle.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  case $out in
    *"include each other in a cycle"*"app/store -> app/studio, which leads back: src/app/store/PlantedStoreCycle.cpp:2: includes app/studio/frame/"*) ;;
    *) echo "a store file including a Studio room passes the check:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/app/store/PlantedStoreCycle.cpp"
  printf '%s\n' '// planted' '#include "app/studio/frame/TavrixStudioMainView.hpp"' \
    > "$scratch/src/app/studio/connection/PlantedRoomCycle.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  case $out in
    *"include each other in a cycle"*"app/studio/connection -> app/studio/frame, which leads back: src/app/studio/connection/PlantedRoomCycle.cpp:2: includes app/studio/frame/"*) ;;
    *) echo "a planted cycle between two Studio rooms passes the check:"; echo "$out"; exit 1 ;;
  esac
  rm "$scratch/src/app/studio/connection/PlantedRoomCycle.cpp"
  out=$("$check" "$scratch" appfolders 2>&1)
  case $out in
    *"include each other in a cycle"*) echo "the copy fails the no-cycle rule once the planted cycles are gone:"; echo "$out"; exit 1 ;;
  esac
  echo "the no-cycle rule between app folders holds"
}

# Two sources of one target that define the same file-local name fail the check, naming both,
# whichever folders they are in; overloads with other parameter types, aliases of the same type,
# a macro defined again alike, names in namespaces of their own and a source compiled alone pass.
names="$root/tests/lint/check_unity_names.py"
plant() { printf '%s\n' '// planted' "$@"; }
clashes_of() {
  (cd "$scratch" && python3 "$names" .)
}
expect_clash() { # <row> <name that must be reported>
  local row=$1 name=$2 found
  if found=$(clashes_of); then echo "$row: passes the check"; exit 1; fi
  case $found in *": $name "*) ;; *) echo "$row: reported otherwise:"; echo "$found"; exit 1 ;; esac
}
expect_none() { # <row>
  local row=$1 found
  if ! found=$(clashes_of); then echo "$row: fails the check:"; echo "$found"; exit 1; fi
}
# The two sources the rows plant: in two folders of the runtime library.
plant_first() { plant "$@" > "$scratch/src/runtime/agreement/PlantedFirst.cpp"; }
plant_second() { plant "$@" > "$scratch/src/runtime/sdk/PlantedSecond.cpp"; }
# A file-local function of the first source, which the second defines again in each row.
plant_first_helper() {
  plant_first 'namespace tavrix {' 'namespace {' 'int plantedHelper(int value) { return value; }' '} // namespace' \
    '} // namespace tavrix'
}
part_unity() {
  plant_first_helper
  plant_second 'namespace tavrix {' 'namespace {' 'int plantedHelper(int other) { return other + 1; }' \
    '} // namespace' '} // namespace tavrix'
  if out=$("$check" "$scratch" unity 2>&1); then
    echo "two sources with one file-local function pass the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"same file-local name"*"tavrix::plantedHelper in src/runtime/agreement/PlantedFirst.cpp src/runtime/sdk/PlantedSecond.cpp"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  echo "the file-local names rule holds for two functions"
}
part_unity_functions() {
  plant_first_helper
  plant_second 'namespace tavrix {' 'static int plantedHelper(const char* text) { return *text; }' '}'
  expect_none "an overload with other parameter types"
  plant_second 'namespace tavrix {' 'namespace {' 'struct plantedHelper { int value; };' '}' '}'
  expect_clash "a type of the function's name" "tavrix::plantedHelper"
  echo "the file-local names rule holds for overloads and types"
}
part_unity_apart() {
  plant_first_helper
  plant_second 'namespace tavrix::PlantedRoom {' 'namespace {' 'int plantedHelper(int value) { return value; }' '}' '}'
  expect_none "the same function in a namespace of its own"
  plant '// Compiled alone, not in a unity batch: planted.' 'namespace tavrix {' 'namespace {' \
    'int plantedHelper(int value) { return value; }' '}' '}' | sed 1d > "$scratch/src/runtime/sdk/PlantedSecond.cpp"
  expect_none "the same function in a source compiled alone"
  echo "the file-local names rule holds for namespaces of their own and sources compiled alone"
}
part_unity_aliases() {
  plant_first 'namespace tavrix {' 'using PlantedFailure = PlantedFirstError;' 'constexpr int kPlantedLimit = 3;' '}'
  plant_second 'namespace tavrix {' 'using PlantedFailure = PlantedFirstError;' '}'
  expect_none "aliases of the same type"
  plant_second 'namespace tavrix {' 'using PlantedFailure = PlantedSecondError;' '}'
  expect_clash "aliases of different types" "tavrix::PlantedFailure"
  plant_second 'namespace tavrix {' 'const int kPlantedLimit = 4;' '}'
  expect_clash "namespace-scope constants" "tavrix::kPlantedLimit"
  echo "the file-local names rule holds for aliases and constants"
}
part_unity_macros() {
  plant_first '#define PLANTED_WIDTH 8'
  plant_second '#define PLANTED_WIDTH 8'
  expect_none "a macro defined again alike"
  plant_second '#define PLANTED_WIDTH 16'
  expect_clash "a macro defined otherwise" "PLANTED_WIDTH"
  plant_second '#define PLANTED_WIDTH 16' '#undef PLANTED_WIDTH'
  expect_none "a macro the source undefines again"
  echo "the file-local names rule holds for macros"
}
part_unity_namespaces() {
  printf '%s\n' '#pragma once' 'namespace tavrix::plantedRoom {' 'int f();' '}' > "$scratch/src/runtime/sdk/PlantedRoom.hpp"
  plant_first '#define PLANTED_WIDTH 8'
  plant_second 'namespace tavrix {' 'using plantedRoom = int;' '}'
  expect_clash "an alias named like a header's namespace" "tavrix::plantedRoom is also a namespace of a header,"
  echo "the file-local names rule holds for a header's namespaces"
}
# A using-declaration of a header's function meets a source's own function of that name: they
# clash when a call cannot tell their parameter types apart.
part_unity_using() {
  printf '%s\n' '#pragma once' '#include <string_view>' 'namespace tavrix::PlantedText {' \
    'bool plantedSame(std::string_view a, std::string_view b);' '}' > "$scratch/src/runtime/sdk/PlantedText.hpp"
  plant_first 'namespace tavrix {' 'namespace {' 'using PlantedText::plantedSame;' '}' '}'
  plant_second 'namespace tavrix {' 'namespace {' 'bool plantedSame(std::string_view x, std::string_view y) { return x == y; }' \
    '}' '}'
  expect_clash "a using-declaration and a function alike" "tavrix::plantedSame"
  plant_second 'namespace tavrix {' 'namespace {' 'bool plantedSame(int x, int y) { return x == y; }' '}' '}'
  expect_none "a using-declaration and an overload"
  echo "the file-local names rule holds for using-declarations"
}
# The app's tests and the fuzz targets are targets too; the replay program puts each target in a
# namespace of its own, so only its macros meet.
part_unity_tests() {
  mkdir -p "$scratch/tests/app/alpha" "$scratch/tests/app/beta" "$scratch/tests/fuzz"
  plant 'namespace {' 'int plantedHelper() { return 1; }' '}' > "$scratch/tests/app/alpha/PlantedTests.cpp"
  plant 'namespace {' 'int plantedHelper() { return 2; }' '}' > "$scratch/tests/app/beta/PlantedTests.cpp"
  expect_clash "two app test sources" "plantedHelper"
  rm -r "$scratch/tests/app"
  plant 'namespace {' 'int plantedHelper() { return 1; }' '}' '#define PLANTED_SEED 1' > "$scratch/tests/fuzz/PlantedOneFuzz.cpp"
  plant 'namespace {' 'int plantedHelper() { return 2; }' '}' > "$scratch/tests/fuzz/PlantedTwoFuzz.cpp"
  expect_none "two fuzz targets with one helper"
  plant '#define PLANTED_SEED 2' > "$scratch/tests/fuzz/PlantedTwoFuzz.cpp"
  expect_clash "two fuzz targets with one macro" "PLANTED_SEED"
  echo "the file-local names rule holds for the tests and the fuzz targets"
}

# A file-local function whose whole body calls a shared helper with its parameters fails the check,
# naming the file, line, function and helper, also with constants and literals beside the
# parameters; a function that does more, takes no parameter, drops one, is a template, or calls a
# helper of the standard library or of its own source passes.
wrappers="$root/tests/lint/check_wrappers.py"
wrappers_of() {
  (cd "$scratch" && python3 "$wrappers" .)
}
expect_wrapper() { # <row> <text that must be reported>
  local row=$1 name=$2 found
  if found=$(wrappers_of); then echo "$row: passes the check"; exit 1; fi
  case $found in *"$name"*) ;; *) echo "$row: reported otherwise:"; echo "$found"; exit 1 ;; esac
}
expect_no_wrapper() { # <row>
  local row=$1 found
  if ! found=$(wrappers_of); then echo "$row: fails the check:"; echo "$found"; exit 1; fi
}
part_wrappers() {
  plant 'namespace tavrix {' 'namespace {' 'bool plantedIsDigest(std::string_view text) { return isSha256Hex(text); }' \
    '} // namespace' '} // namespace tavrix' > "$scratch/src/runtime/sdk/PlantedWrapper.cpp"
  if out=$("$check" "$scratch" wrappers 2>&1); then
    echo "a planted one-line wrapper passes the check:"; echo "$out"; exit 1
  fi
  case $out in
    *"only call a shared helper"*"src/runtime/sdk/PlantedWrapper.cpp:4: plantedIsDigest only calls isSha256Hex"*) ;;
    *) echo "the check failed for another reason:"; echo "$out"; exit 1 ;;
  esac
  echo "the one-line wrapper rule holds for a function in an anonymous namespace"
}
part_wrappers_rows() {
  local planted="$scratch/src/runtime/sdk/PlantedWrapper.cpp"
  plant 'namespace tavrix {' 'static bool plantedTemporary(std::string_view name) {' \
    '    return NativeLeftoverTemporaries::isUppercaseUuidName(name, kPlantedPrefix, ".tmp");' '}' '}' > "$planted"
  expect_wrapper "a static wrapper with a constant and a literal" \
    "PlantedWrapper.cpp:3: plantedTemporary only calls NativeLeftoverTemporaries::isUppercaseUuidName"
  plant 'namespace tavrix {' 'namespace {' 'bool plantedDigest(std::string_view text) { return isSha256Hex(text) && text[0] == 0; }' \
    'bool plantedDigest() { return isSha256Hex(kPlantedText); }' \
    'bool plantedDigest(std::string_view text, int) { return isSha256Hex(text); }' \
    'template <class T> bool plantedDigest(T text) { return isSha256Hex(text); }' \
    'bool plantedEqual(std::string_view a, std::string_view b) { return std::equal(a.begin(), a.end(), b.begin()); }' \
    'bool plantedOwn(int x) { return x > 0; }' 'bool plantedAlias(int x) { return plantedOwn(x); }' \
    'bool plantedDecoded(std::string_view text) { return isSha256Hex(trimmed(text)); }' '}' '}' > "$planted"
  expect_no_wrapper "a function that does more, names a value, drops a parameter, or calls no shared helper"
  # Qt's text conversions count as a helper: a file-local function that only hands its parameter to
  # one (by pointer and length, too) is refused, whatever encoding its name says.
  plant 'namespace tavrix {' 'namespace {' \
    'QString plantedLatin(const std::string& text) { return QString::fromUtf8(text); }' '}' '}' > "$planted"
  expect_wrapper "a file-local QString::fromUtf8 rename" "PlantedWrapper.cpp:4: plantedLatin only calls QString::fromUtf8"
  plant 'namespace tavrix {' 'namespace {' \
    'QString plantedText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }' \
    '}' '}' > "$planted"
  expect_wrapper "a file-local conversion by pointer and length" "PlantedWrapper.cpp:4: plantedText only calls QString::fromUtf8"
  # A check a header publishes, whose body only hands its parameter to a shared check, is refused,
  # also as a class's function defined outside its class; one that does more and a value function
  # pass. A check the rule keeps for its component is refused under that name elsewhere.
  local rules="$scratch/src/runtime/sdk/PlantedRules.hpp"
  plant 'namespace tavrix::PlantedRules {' '[[nodiscard]] bool isPlantedDigest(std::string_view text) noexcept;' \
    '[[nodiscard]] std::string plantedDigestOf(std::string_view text);' \
    '[[nodiscard]] bool isPlantedKey(std::string_view text);' '}' > "$rules"
  plant '#include "runtime/sdk/PlantedRules.hpp"' 'namespace tavrix::PlantedRules {' \
    'bool isPlantedDigest(std::string_view text) noexcept { return isSha256Hex(text); }' '}' > "$planted"
  expect_wrapper "a header-declared isSha256Hex rename" \
    "PlantedWrapper.cpp:4: isPlantedDigest (declared in a header) only calls isSha256Hex"
  plant 'namespace tavrix {' 'bool PlantedRules::isPlantedDigest(std::string_view text) noexcept { return isSha256Hex(text); }' \
    '}' > "$planted"
  expect_wrapper "a class's check defined outside its class" \
    "PlantedWrapper.cpp:3: PlantedRules::isPlantedDigest (declared in a header) only calls isSha256Hex"
  plant 'namespace tavrix::PlantedRules {' \
    'bool isPlantedDigest(std::string_view text) noexcept { return !text.empty() && isSha256Hex(text); }' \
    'std::string plantedDigestOf(std::string_view text) { return sha256Hex(text); }' \
    'bool isPlantedKey(std::string_view text) { return isSha256Hex(trimmed(text)); }' '}' > "$planted"
  expect_no_wrapper "a published check that does more, or a value function"
  # The canonical JSON readers keep isHash; the same name in another component is a rename.
  plant 'namespace tavrix::PlantedRules {' 'bool isHash(std::string_view text) noexcept { return isSha256Hex(text); }' \
    '}' > "$planted"
  expect_wrapper "a kept name outside its component" "PlantedWrapper.cpp:3: isHash (declared in a header) only calls isSha256Hex"
  rm "$planted" "$rules"
  echo "the one-line wrapper rule holds for static wrappers, Qt's conversions, published checks and for what is no wrapper"
}

# A path into an outside tool's folder written outside the table of them fails the check, naming
# each file and line, in a plain, a raw and a Qt string literal alike; a comment naming such a
# path, a folder's bare name, a look-alike folder and the table's own sources pass.
part_toolfolders() {
  mkdir -p "$scratch/src/app/planted" "$scratch/src/runtime/planted"
  printf '%s\n' '// planted' 'const char* hooks = "/home/u/.codex/hooks.json";' \
    > "$scratch/src/runtime/planted/PlantedCodexPath.cpp"
  printf '%s\n' '// planted' 'const auto shown = QStringLiteral("~/.gemini/settings.json");' \
    'const char* raw = R"(.claude/settings.json)";' > "$scratch/src/app/planted/PlantedToolPaths.cpp"
  printf '%s\n' '// planted: ~/.codex/config.toml is Codex'"'"'s, named here in a comment only' \
    'const char* folder = ".codex";' 'const char* plugin = ".claude-plugin/plugin.json";' \
    '/* ".gemini/settings.json" */' > "$scratch/src/runtime/planted/PlantedFolderName.cpp"
  printf '%s\n' '// planted' 'constexpr const char* usual = ".gemini/GEMINI.md";' \
    >> "$scratch/src/runtime/hostconfig/NativeOutsideToolHomes.cpp"
  if out=$("$check" "$scratch" toolfolders 2>&1); then
    echo "planted paths into the tools' folders pass the check:"; echo "$out"; exit 1
  fi
  for planted in 'src/runtime/planted/PlantedCodexPath.cpp:2' 'src/app/planted/PlantedToolPaths.cpp:2' \
                 'src/app/planted/PlantedToolPaths.cpp:3'; do
    case $out in
      *"outside tool's folder written outside the table"*"$planted"*) ;;
      *) echo "the planted path at $planted is not named:"; echo "$out"; exit 1 ;;
    esac
  done
  case $out in
    *PlantedFolderName.cpp*|*NativeOutsideToolHomes.cpp*)
      echo "a comment, a bare folder name, a look-alike folder or the table itself fails the check:"; echo "$out"; exit 1 ;;
  esac
  rm -r "$scratch/src/app/planted" "$scratch/src/runtime/planted/PlantedCodexPath.cpp"
  if ! out=$("$check" "$scratch" toolfolders 2>&1); then
    echo "the copy fails the rule once the planted paths are gone:"; echo "$out"; exit 1
  fi
  echo "the one-table-of-the-tools'-files rule holds"
}

# The parts, longest first (the whole check, then the file-local names and wrappers rows, which
# read every source of the copy at each row).
parts=(unchanged unity unity_functions unity_apart unity_aliases unity_macros unity_namespaces unity_using
  unity_tests wrappers wrappers_rows roads catch lockfiles areas appfloor appcycle automatic directives
  hostctl formats widgets studiorooms stubborn append errortext temporaries toolfolders)
for defined in $(declare -F | sed -n 's/^declare -f part_//p'); do
  [[ " ${parts[*]} " == *" $defined "* ]] || { echo "the part $defined is missing from the list of parts"; exit 2; }
done
cores=$(nproc 2>/dev/null || echo 2)
jobs=$((cores / 2))
((jobs >= 1)) || jobs=1
running=0
for part in "${parts[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  (
    (
      scratch="$work/$part"
      [[ $part == unchanged ]] || cp -R "$tree" "$scratch" || { echo "cannot copy the tree for $part"; exit 2; }
      "part_$part"
    ) >"$work/$part.log" 2>&1
    echo "$?" >"$work/$part.status"
  ) &
  running=$((running + 1))
done
wait
status=0
for part in "${parts[@]}"; do
  cat "$work/$part.log"
  result=$(cat "$work/$part.status" 2>/dev/null)
  if [[ $result != 0 ]]; then
    echo "(the part $part failed: exit ${result:-unknown})"
    status=1
  fi
done
exit "$status"
