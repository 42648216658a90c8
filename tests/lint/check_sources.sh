#!/usr/bin/env bash
# Checks rules that hold across the tree:
#  - runtime, single-instance and command-line tool sources never include Qt, nor do the files of
#    the app's formats library (tavrix_app_formats, listed in src/app/CMakeLists.txt);
#  - runtime and command-line tool sources never call the banned C functions;
#  - the ground floor is layered: foundation/ includes only itself, files/ adds foundation/,
#    json/ adds files/, and no area includes one of its own users (see docs/ARCHITECTURE.md);
#  - ::close is called only by UniqueFd;
#  - only files/ opens a file with O_APPEND: every other store adds a line through LineFileAppend;
#  - a lock file is made (O_CREAT on a name that says "lock") only by files/ or foundation/:
#    every store takes its lock file through files/LockFile;
#  - a temporary's "<UUID>.tmp" name (the UUID in either case) is made and matched only by files/:
#    every store names and sweeps its temporaries through a TemporaryPrefix;
#  - no source under src/ but the broker's own files names automaticForTests: a broker that
#    starts command-line agents without an approval authority is built by tests only;
#  - no process or process driver named Stubborn... is defined outside tests/fakes/: the tests share
#    the one in tests/fakes/FakeStubbornProcessDriver.hpp;
#  - every folder of src/runtime/ has its row in the table of areas of docs/ARCHITECTURE.md;
#  - every path named in the "Three roads" section of docs/ARCHITECTURE.md exists, and each
#    `Name::member` a line names in parentheses occurs in that line's file;
#  - no catch block under src/ is empty; a comment alone does not count as handling the error;
#  - a widget file (a *View, *Panel, *Sheet or *Settings, with or without a +Part) includes no
#    runtime *Store or *Runtime header: widgets talk to their view model or controller.
#  - no source under src/ has a using-directive at namespace scope (but for the standard library's
#    literal suffixes): a unity batch would carry it into the sources compiled after it;
#  - no file-local function of a source under src/ only renames a helper of the project (its whole
#    body `return helper(its parameters, constants or literals);`), Qt's QString::from... text
#    conversions counting as one, and no check a header publishes only hands its parameters to a
#    shared check unless its component's documentation names it: callers call the helper itself
#    (check_wrappers.py);
#  - no two sources of one unity-built target define the same file-local name (a helper, type,
#    constant, alias or macro of their own), whichever batches the build makes of them
#    (check_unity_names.py);
#  - the app's floor is layered: app/base/ includes no app folder, app/design/ only base,
#    app/kit/ only base and design; every other app folder may include those three;
#  - no two app folders (the Studio, src/app/studio/, counting as one) include each other,
#    directly or through others, nor do two rooms of the Studio;
#  - no source under src/ reads an error's sentence to tell what happened (`what()).starts_with(`,
#    `.find(` and the like, or a string_view of what() tested so): a writer that can fail two ways
#    has two cases, and the sentence is only for the person.
#  - where Codex, Claude Code and Gemini CLI keep their files is written once, in the outside
#    tools' table (src/runtime/hostconfig/NativeOutsideToolHomes): no string literal elsewhere
#    under src/ names a path into ".codex/", ".claude/" or ".gemini/".
#
#   check_sources.sh <source root> [rule...]
#
# Checks every rule, or only the rules named: each block below that starts `if want <rule>`
# (check_sources_test.sh plants a breach of one rule and reruns that rule alone).
set -u
root=${1:?source root}
shift
here=$(cd "$(dirname "$0")" && pwd)
cd "$root" || exit 2
status=0
report() { echo "$1"; status=1; }

rules=" $(sed -n 's/^if want \([a-z]*\); then$/\1/p' "$here/check_sources.sh" | tr '\n' ' ')"
for rule in "$@"; do
  case $rules in
    *" $rule "*) ;;
    *) echo "check_sources.sh: no rule $rule (the rules:${rules% })" >&2; exit 2 ;;
  esac
done
selected=" $* "
# want <rule>: whether this run checks the rule (every rule when none is named).
want() { [ "$selected" = "  " ] && return 0; case $selected in *" $1 "*) return 0 ;; esac; return 1; }

if want qt; then
qt=$(grep -rnE '#\s*include\s*[<"]Q[A-Za-z]*(/|>|")|#\s*include\s*<Qt' src/runtime src/single_instance src/hostctl 2>/dev/null)
[ -n "$qt" ] && report "Qt included below the app layer:
$qt"
fi

if want formats; then
# The app's formats library (tavrix_app_formats) is built without Qt: its files, listed one a line
# in src/app/CMakeLists.txt, include no Qt header either.
formats=$(sed -n '/^set(TAVRIX_APP_FORMATS_SOURCES/,/^)/p' src/app/CMakeLists.txt 2>/dev/null |
  sed -nE 's#^[[:space:]]+([^[:space:]()]+[.](cpp|hpp))[[:space:]]*$#src/app/\1#p')
[ -z "$formats" ] && [ -d src/app ] && report "No list of the app's formats library (set(TAVRIX_APP_FORMATS_SOURCES ...) in src/app/CMakeLists.txt)"
formatsqt=$(for file in $formats; do
  [ -f "$file" ] && grep -nHE '#\s*include\s*[<"]Q[A-Za-z]*(/|>|")|#\s*include\s*<Qt' "$file"
done)
[ -n "$formatsqt" ] && report "Qt included in the app's formats library (tavrix_app_formats, built without Qt):
$formatsqt"
fi

if want banned; then
banned=$(grep -rnE '(^|[^A-Za-z0-9_:.>])(system|popen|mktemp|tmpnam|localtime|strcpy|sprintf)\s*\(' src/runtime src/single_instance src/hostctl 2>/dev/null | grep -vE '^\S+:\s*[0-9]+:\s*//' )
[ -n "$banned" ] && report "Banned functions called in runtime sources:
$banned"
fi

if want layers; then
# Each room of the ground floor and the rooms it may include.
layer() {
  local room=$1 allowed=$2
  local upward
  upward=$(grep -rnE '#\s*include\s*"' "src/runtime/$room" | grep -vE "#\s*include\s*\"runtime/($allowed)/")
  [ -n "$upward" ] && report "src/runtime/$room includes something above it:
$upward"
}
layer foundation 'foundation'
layer files 'foundation|files'
layer json 'foundation|files|json'
fi

if want cycles; then
# No cycle between runtime areas: an area's includes never lead back to it.
cycles=$(python3 - <<'PY'
import os, re, sys
root = 'src/runtime'
edges = {}
for area in sorted(os.listdir(root)):
    folder = os.path.join(root, area)
    if not os.path.isdir(folder):
        continue
    targets = set()
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), errors='replace') as source:
            targets |= set(re.findall(r'#\s*include\s*"runtime/([a-z_]+)/', source.read()))
    edges[area] = targets - {area}
def reaches(start, goal, seen):
    for nxt in edges.get(start, ()):
        if nxt == goal:
            return True
        if nxt not in seen:
            seen.add(nxt)
            if reaches(nxt, goal, seen):
                return True
    return False
for area in edges:
    if reaches(area, area, set()):
        print(area + ' -> ' + ' '.join(sorted(edges[area])))
PY
)
[ -n "$cycles" ] && report "Runtime areas include each other in a cycle:
$cycles"
fi

if want close; then
closes=$(grep -rnE '(^|[^[:alnum:]_])::close[[:space:]]*\(' src | grep -v 'src/runtime/foundation/UniqueFd.cpp')
[ -n "$closes" ] && report "::close outside UniqueFd:
$closes"
fi

if want append; then
appenders=$(grep -rnw 'O_APPEND' src | grep -v '^src/runtime/files/' | grep -vE '^\S+:\s*[0-9]+:\s*//')
[ -n "$appenders" ] && report "O_APPEND outside src/runtime/files/ (add lines with LineFileAppend):
$appenders"
fi
if want lockfiles; then
# Outside the file layer, a statement with O_CREAT that names a lock (lockName, ".lock"; not
# O_NONBLOCK) or opens read-write without O_EXCL, O_TRUNC or O_APPEND, as only a lock file is
# opened; comments do not count.
lockfiles=$(python3 - <<'PY'
import os, re
comment = re.compile(r'//[^\n]*|/\*(?:.|\n)*?\*/')
def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))
for folder, _, names in os.walk('src'):
    if folder.startswith(('src/runtime/files', 'src/runtime/foundation')):
        continue
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        with open(path, errors='replace') as source:
            text = comment.sub(blank, source.read())
        for statement in re.finditer(r'[^;{}]*[;{}]', text):
            body = statement.group(0)
            if not re.search(r'\bO_CREAT\b', body):
                continue
            names_lock = re.search(r'(?<![A-Za-z])[lL]ock|(?<=[a-z])Lock', body)
            shared_open = re.search(r'\bO_RDWR\b', body) and not re.search(r'\bO_(EXCL|TRUNC|APPEND)\b', body)
            if names_lock or shared_open:
                line = text.count('\n', 0, statement.start() + len(body) - len(body.lstrip())) + 1
                print('%s:%d' % (path, line))
PY
)
[ -n "$lockfiles" ] && report "A lock file made outside files/ (take it with files/LockFile):
$lockfiles"
fi

if want temporaries; then
# A temporary's name is made and matched by files/ (TemporaryPrefix: a prefix, a UUID in upper
# case, a suffix; the leftover sweep reads the same value). Outside files/, a statement that
# joins a ".tmp" text to something else, or holds one beside a UUID's text (either case) or a
# parse of one, or tests a name's end against one, spells that name a second time; comments do
# not count.
temporaries=$(python3 - <<'PY'
import os, re
comment = re.compile(r'//[^\n]*|/\*(?:.|\n)*?\*/')
def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))
literal = r'"(?:[^"\\\n]|\\.)*\.tmp"'
joined = re.compile(r'\+\s*' + literal + r'|' + literal + r'\s*\+')
tested = re.compile(r'\b(ends_with|starts_with|find|rfind)\s*\(\s*' + literal)
uuid = re.compile(r'\b(uppercaseString|lowercaseString)\s*\(|\bUuid::(random|parse)\b')
for folder, _, names in os.walk('src'):
    if folder.startswith('src/runtime/files'):
        continue
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        with open(path, errors='replace') as source:
            text = comment.sub(blank, source.read())
        for statement in re.finditer(r'[^;{}]*[;{}]', text):
            body = statement.group(0)
            if not re.search(literal, body):
                continue
            if joined.search(body) or tested.search(body) or uuid.search(body):
                line = text.count('\n', 0, statement.start() + len(body) - len(body.lstrip())) + 1
                print('%s:%d' % (path, line))
PY
)
[ -n "$temporaries" ] && report "A temporary's name made or matched outside files/ (name and sweep it through a TemporaryPrefix of files/NativeLeftoverTemporaries):
$temporaries"
fi

if want directives; then
# A using-directive at namespace scope (the tree does not indent namespaces: one at the start of a
# line) reaches every source that a unity batch compiles after it, in one build's batches and not
# another's. Inside a function it stays there.
directives=$(grep -rnE '^using namespace ' src --include='*.cpp' --include='*.hpp' --include='*.h' |
  grep -vE ':using namespace std::(chrono_|string_|string_view_|complex_)?literals;')
[ -n "$directives" ] && report "A using-directive at namespace scope (put it inside the functions that need it, or qualify the names):
$directives"
fi

if want automatic; then
unapproved=$(grep -rn 'automaticForTests' src | grep -v '^src/runtime/broker/')
[ -n "$unapproved" ] && report "automaticForTests named outside the broker (only tests may build a broker without approvals):
$unapproved"
fi

if want stubborn; then
# The process driver is a seam whose fakes live in tests/fakes/: a process that ignores its stop,
# and its driver, is the one FakeStubbornProcessDriver there, not a copy in a test file.
stubborn=$(grep -rnE 'class\s+\w*Stubborn\w*\b[^;{]*:\s*(public\s+)?NativeTaskExecutionProcess(Driver)?\b' \
  src tests bench --include='*.cpp' --include='*.hpp' --include='*.h' 2>/dev/null | grep -v '^tests/fakes/')
[ -n "$stubborn" ] && report "A stubborn process or process driver defined outside tests/fakes/ (use tests/fakes/FakeStubbornProcessDriver.hpp):
$stubborn"
fi

if want areas; then
unmapped=""
for folder in src/runtime/*/; do
  area=$(basename "$folder")
  row="| \`$area\` |"
  grep -qF -- "$row" docs/ARCHITECTURE.md 2>/dev/null || unmapped="$unmapped $area"
done
[ -n "$unmapped" ] && report "Runtime areas without a row in docs/ARCHITECTURE.md's table of areas:$unmapped"
fi

if want roads; then
# The roads through the code name files one a line; a file moved or gone leaves the road wrong.
# Each `Name::member` in a line's parentheses is a call crossed in that line's file: the file
# writes it so, calls `member` through an object (`.member(`, `->member(`) while the file or its
# own header names `Name` and `Name`'s header declares `member` (the object's type is not read:
# a class the file never names, or one without that member, is not crossed), or declares `Name` itself (a class, struct or namespace) and `member(` in
# it. Each unqualified name there (`submitChatTurn`) occurs as a word in the file. A call renamed
# or moved away leaves the line naming it wrong.
roads=$(python3 - <<'PY'
import os, re
try:
    text = open('docs/ARCHITECTURE.md', errors='replace').read()
except OSError:
    text = ''
section = re.search(r'^## Three roads\n(.*?)(?=^## |\Z)', text, re.S | re.M)
def own_header(path):
    """The header of a source: X.hpp beside X.cpp or X+Part.cpp."""
    folder, name = os.path.split(path)
    header = os.path.join(folder, re.sub(r'(\+[^/.]*)?\.cpp$', '.hpp', name))
    if header == path or not os.path.isfile(header):
        return ''
    return open(header, errors='replace').read()
def names_word(word, text):
    return re.search(r'\b' + re.escape(word) + r'\b', text) is not None
declarations = {}
def declares(name, member):
    """Whether a header under src/ that declares the class, struct or namespace `name` names
    `member(` too."""
    if name not in declarations:
        found = []
        pattern = re.compile(r'\b(class|struct|namespace)\s+' + re.escape(name) + r'\b\s*(final\b)?\s*[:{]')
        for folder, _, files in os.walk('src'):
            for file in files:
                if file.endswith(('.hpp', '.h')):
                    text = open(os.path.join(folder, file), errors='replace').read()
                    if pattern.search(text):
                        found.append(text)
        declarations[name] = found
    return any(re.search(r'\b' + re.escape(member) + r'\s*\(', text) for text in declarations[name])
def occurs(name, member, source, header):
    if re.search(r'\b' + re.escape(name + '::' + member) + r'\b', source):
        return True
    if re.search(r'(\.|->)\s*' + re.escape(member) + r'\s*[(<]', source) and (
            names_word(name, source) or names_word(name, header)) and declares(name, member):
        return True
    own = re.search(r'\b(class|struct|namespace)\s+' + re.escape(name) + r'\b', source)
    return bool(own and re.search(r'\b' + re.escape(member) + r'\s*\(', source))
if section is None:
    print('(no "## Three roads" section)')
else:
    for path in re.findall(r"`(src/[^`\s]+)`", section.group(1)):
        if not os.path.exists(path):
            print(path)
    for line in section.group(1).splitlines():
        step = re.match(r"- `(src/[^`\s]+)`:(.*)", line)
        if step is None or not os.path.isfile(step.group(1)):
            continue
        source = open(step.group(1), errors='replace').read()
        header = own_header(step.group(1))
        for crossing in re.findall(r'\(([^()]*)\)', step.group(2)):
            for call in re.findall(r'`(\w+(?:::\w+)+)`', crossing):
                name, member = call.rsplit('::', 1)
                if not occurs(name, member, source, header):
                    print(step.group(1) + ': ' + call + ' does not occur there')
            for word in re.findall(r'`(\w+)`', crossing):
                if not names_word(word, source):
                    print(step.group(1) + ': ' + word + ' does not occur there')
PY
)
[ -n "$roads" ] && report "Paths in docs/ARCHITECTURE.md's \"Three roads\" that do not exist, or calls that do not occur in their line's file:
$roads"
fi

if want catch; then
# A catch block whose body holds no statement drops its error without a trace. String and character
# literals and comments are blanked first, so a catch inside a literal (a page script) is no catch.
empty=$(python3 - <<'PY'
import os, re
token = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*(?:.|\n)*?\*/')
def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))
empty_catch = re.compile(r'\bcatch\s*\((?:[^()]|\([^()]*\))*\)\s*\{\s*\}')
for folder, _, names in os.walk('src'):
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        with open(path, errors='replace') as source:
            text = token.sub(blank, source.read())
        for found in empty_catch.finditer(text):
            print('%s:%d' % (path, text.count('\n', 0, found.start()) + 1))
PY
)
[ -n "$empty" ] && report "Empty catch blocks (handle the error, or log it, e.g. noteDroppedError):
$empty"
fi

if want errortext; then
# An error's sentence read to pick what happened: what() searched or compared straight away, or a
# std::string_view made of it and then searched or compared. Literals and comments do not count.
errortext=$(python3 - <<'PY'
import os, re
token = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*(?:.|\n)*?\*/')
def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))
search = r'\s*\.\s*(?:starts_with|ends_with|find|rfind|find_first_of|contains|compare)\s*\('
what = r'\bwhat\s*\(\s*\)'
direct = re.compile(what + r'\s*[)}]' + search + r'|' + what + r'\s*[)}]?\s*[=!]=' +
                    r'|\b(?:strstr|strcmp|strncmp|strcasestr)\s*\([^;]*?' + what)
held = re.compile(r'\bstd::string_view\s+(\w+)\s*(?:=|\(|\{)[^;]*?' + what + r'[^;]*;')
for folder, _, names in os.walk('src'):
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        with open(path, errors='replace') as source:
            text = token.sub(blank, source.read())
        found = [m.start() for m in direct.finditer(text)]
        for made in held.finditer(text):
            # Within the next 40 lines, where the view is still the one made.
            near = text.find('\n', made.end())
            for _ in range(40):
                if near < 0:
                    break
                near = text.find('\n', near + 1)
            scope = text[:near] if near >= 0 else text
            use = re.compile(r'\b' + re.escape(made.group(1)) + r'(?:' + search + r'|\s*[=!]=)').search(scope, made.end())
            if use:
                found.append(use.start())
        for at in sorted(set(found)):
            print('%s:%d' % (path, text.count('\n', 0, at) + 1))
PY
)
[ -n "$errortext" ] && report "An error's sentence read to tell what happened (give the error a case of its own and test the case):
$errortext"
fi

if want widgets; then
widgetstores=$(grep -rnE '#\s*include\s*"runtime/[^"]*(Store|Runtime)\.hpp"' src/app 2>/dev/null |
  grep -E '^src/app/([^:]*/)?[^/:]*(View|Panel|Sheet|Settings)(\+[^/:]*)?\.(hpp|cpp):')
[ -n "$widgetstores" ] && report "Widget files include runtime stores or runtimes (go through a view model or controller):
$widgetstores"
fi

if want appfolders; then
# The app's folders, the Studio one of them: the floor (base, design, kit) includes nothing above
# it, no folder's includes lead back to it, and within the Studio no room's lead back to it.
appfolders=$(python3 - <<'PY'
import os, re
root = 'src/app'
floor = {'base': set(), 'design': {'base'}, 'kit': {'base', 'design'}}
include = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]app/([^">]+)[">]', re.M)
def folder_of(relative):
    parts = relative.split('/')
    return parts[0] if len(parts) > 1 else None
def room_of(relative):
    parts = relative.split('/')
    return 'studio/' + parts[1] if len(parts) > 2 and parts[0] == 'studio' else None
edges = {}
room_edges = {}
upward = []
for folder, _, names in os.walk(root):
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, root)
        source = folder_of(relative)
        if source is None:
            continue
        room = room_of(relative)
        with open(path, errors='replace') as handle:
            text = handle.read()
        for found in include.finditer(text):
            where = '%s:%d: includes app/%s' % (path, text.count('\n', 0, found.start()) + 1, found.group(1))
            target_room = room_of(found.group(1))
            if room is not None and target_room is not None and target_room != room:
                room_edges.setdefault(room, {}).setdefault(target_room, []).append(where)
            target = folder_of(found.group(1))
            if target is None or target == source:
                continue
            edges.setdefault(source, {}).setdefault(target, []).append(where)
            if source in floor and target not in floor[source]:
                upward.append(where)
if upward:
    print('ORDER')
    for where in upward:
        print(where)
def reaches(graph, start, goal):
    seen, todo = {start}, [start]
    while todo:
        for nxt in graph.get(todo.pop(), {}):
            if nxt == goal:
                return True
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return False
cycle = []
for graph in (edges, room_edges):
    for source in sorted(graph):
        for target in sorted(graph[source]):
            if reaches(graph, target, source):
                wheres = graph[source][target]
                more = ' (and %d more)' % (len(wheres) - 1) if len(wheres) > 1 else ''
                cycle.append('app/%s -> app/%s, which leads back: %s%s' % (source, target, wheres[0], more))
if cycle:
    print('CYCLE')
    for line in cycle:
        print(line)
PY
)
appfloor=$(printf '%s\n' "$appfolders" | sed -n '/^ORDER$/,/^CYCLE$/p' | grep -vE '^(ORDER|CYCLE)$')
appcycle=$(printf '%s\n' "$appfolders" | sed -n '/^CYCLE$/,$p' | grep -v '^CYCLE$')
[ -n "$appfloor" ] && report "An app floor folder includes one above it (app/base/ includes no app folder, app/design/ only base, app/kit/ only base and design; move the piece up, or what it needs down):
$appfloor"
[ -n "$appcycle" ] && report "App folders include each other in a cycle (move the piece that is in the wrong folder, or hand it in from above):
$appcycle"
fi

if want unity; then
# A batch compiles several sources of a target as one; which ones changes as files come and go,
# in this tree and in the fuzz tree alike. So a file-local name may be defined by one source of a
# target only, or a new file breaks a build elsewhere.
unity=$(python3 "$here/check_unity_names.py" . 2>&1)
[ -n "$unity" ] && report "Two sources of one target define the same file-local name (give one a name of its own, or use the shared helper):
$unity"
fi

if want wrappers; then
# A function whose body only calls a shared helper with its own parameters makes a reader open it to
# learn a name they already know.
wrappers=$(python3 "$here/check_wrappers.py" . 2>&1)
[ -n "$wrappers" ] && report "Functions that only call a shared helper (call the helper itself):
$wrappers"
fi

if want toolfolders; then
# A second copy of where an outside program keeps its files drifts from the table the moment one of
# them follows a home variable the other does not. String literals (raw ones too) count; comments,
# character literals and a folder's bare name (".codex") do not.
toolfolders=$(python3 - <<'PY'
import os, re
token = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*(?:.|\n)*?\*/')
into = re.compile(r'\.(codex|claude|gemini)/')
table = {'src/runtime/hostconfig/NativeOutsideToolHomes.hpp', 'src/runtime/hostconfig/NativeOutsideToolHomes.cpp'}
for folder, _, names in os.walk('src'):
    for name in sorted(names):
        if not name.endswith(('.cpp', '.hpp', '.h')):
            continue
        path = os.path.join(folder, name)
        if path in table:
            continue
        with open(path, errors='replace') as source:
            text = source.read()
        for found in token.finditer(text):
            piece = found.group(0)
            if piece.startswith(('//', '/*', "'")) or not into.search(piece):
                continue
            print('%s:%d: %s' % (path, text.count('\n', 0, found.start()) + 1, piece.split('\n')[0][:120]))
PY
)
[ -n "$toolfolders" ] && report "A path into an outside tool's folder written outside the table of them (take the file from NativeOutsideToolHomes in src/runtime/hostconfig/):
$toolfolders"
fi

[ $status -eq 0 ] && echo "source rules hold"
exit $status
