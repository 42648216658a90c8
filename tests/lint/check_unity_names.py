#!/usr/bin/env python3
"""Finds file-local names that two sources of one unity-built target both define.

A unity batch compiles several sources of a target as one translation unit, and which sources
share a batch changes as files come and go. A name a source keeps to itself (an anonymous
namespace's function, type or constant, a static function, a namespace-scope const or constexpr
variable, a type or alias defined in the source, a macro it leaves defined) is then seen by the
sources after it: two sources of one target with the same such name build today and break on the
day a new file puts them in one batch. So no two sources of a target may define the same one,
whatever the batches are. Headers count with the names of their anonymous namespaces and static
functions. A source that starts with "// Compiled alone, not in a unity batch" is never in a
batch and is not checked.

The targets are the folders the build globs (CMakeLists.txt): the runtime library, the
application library, the app tests, each test folder and the fuzz targets' replay program, whose
batches differ from the other trees'.

Usage: check_unity_names.py <source root>; prints one line per clash and exits 1 if any.
"""
import os
import re
import sys

ALONE = '// Compiled alone, not in a unity batch'
KEYWORDS = {
    'alignas', 'alignof', 'auto', 'bool', 'char', 'const', 'constexpr', 'consteval', 'constinit',
    'decltype', 'double', 'explicit', 'extern', 'float', 'inline', 'int', 'long', 'noexcept',
    'operator', 'return', 'short', 'signed', 'sizeof', 'static', 'static_assert', 'template',
    'thread_local', 'typename', 'unsigned', 'void', 'volatile', 'mutable', 'requires', 'concept',
    '__attribute__', 'final', 'override',
}
# Targets whose batches put each source in a namespace of its own (tests/fuzz/CMakeLists.txt).
WRAPPED = {'fuzz replay program'}
CLASS_KEYS = {'class', 'struct', 'union', 'enum'}

LITERALS = re.compile(r'R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|'
                      r'//[^\n]*|/\*(?:.|\n)*?\*/')
TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|::|[{}()\[\];=<>,]|\S')


def blank(match):
    text = match.group(0)
    if text.startswith(("'")):
        return "' '"
    if text.startswith(('"', 'R"')):
        return '""'
    return re.sub(r'[^\n]', ' ', text)


def split_preprocessor(text):
    """Returns (code without preprocessor lines, the macros left defined at the end and their bodies)."""
    defined = {}
    code = []
    lines = text.split('\n')
    index = 0
    previous = ''
    while index < len(lines):
        line = lines[index]
        if line.lstrip().startswith('#'):
            directive = line
            while directive.endswith('\\') and index + 1 < len(lines):
                index += 1
                directive = directive[:-1] + ' ' + lines[index]
                code.append('')
            found = re.match(r'\s*#\s*(define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)', directive)
            # A fallback under "#ifndef NAME" gives way to any definition before it.
            fallback = found and re.match(r'\s*#\s*ifndef\s+%s\s*$' % found.group(2), previous)
            previous = directive
            if found and found.group(1) == 'define' and not fallback:
                defined[found.group(2)] = ' '.join(directive[found.end():].split())
            elif found:
                defined.pop(found.group(2), None)
            code.append('')
        else:
            code.append(line)
        index += 1
    return '\n'.join(code), sorted(defined.items())


def strip_template_heads(tokens):
    while tokens and tokens[0] == 'template':
        depth = 0
        index = 1
        while index < len(tokens):
            if tokens[index] == '<':
                depth += 1
            elif tokens[index] == '>':
                depth -= 1
                if depth == 0:
                    break
            index += 1
        tokens = tokens[index + 1:]
    return tokens


def declared_name(tokens, has_body):
    """The name a namespace-scope declaration introduces and its kind, or None."""
    # Attributes: [[...]]
    cleaned = []
    depth = 0
    index = 0
    while index < len(tokens):
        if tokens[index] == '[' and index + 1 < len(tokens) and tokens[index + 1] == '[':
            depth = 0
            while index < len(tokens):
                if tokens[index] == '[':
                    depth += 1
                elif tokens[index] == ']':
                    depth -= 1
                    if depth == 0:
                        break
                index += 1
            index += 1
            continue
        cleaned.append(tokens[index])
        index += 1
    tokens = strip_template_heads(cleaned)
    if not tokens:
        return None
    head = tokens[0]
    if head in ('static_assert', 'friend', 'extern', 'namespace') and not (
            head == 'namespace' and len(tokens) > 2 and tokens[2] == '='):
        return None
    if head == 'namespace':
        return (tokens[1], 'alias', ''.join(tokens[3:]))
    if head == 'using':
        if len(tokens) > 2 and tokens[2] == '=' and re.match(r'[A-Za-z_]', tokens[1]):
            return (tokens[1], 'alias', ''.join(tokens[3:]))
        if len(tokens) > 2 and tokens[1] not in ('namespace', 'enum') and tokens[-2] == '::':
            # A using-declaration: the name it brings in is an alias of what it names.
            return (tokens[-1], 'using', ''.join(tokens[1:]))
        return None
    if head == 'typedef':
        names = [t for t in tokens if re.match(r'[A-Za-z_]', t) and t not in KEYWORDS]
        return (names[-1], 'alias', ''.join(tokens[1:-1])) if names else None
    specifiers = []
    rest = tokens
    while rest and rest[0] in ('static', 'inline', 'constexpr', 'const', 'constinit', 'thread_local',
                               'consteval', 'volatile', 'mutable'):
        specifiers.append(rest[0])
        rest = rest[1:]
    if rest and rest[0] in CLASS_KEYS:
        # A type's definition, or a variable of a type spelt with its key.
        index = 1
        if rest[0] == 'enum' and index < len(rest) and rest[index] in ('class', 'struct'):
            index += 1
        if index < len(rest) and re.match(r'[A-Za-z_]', rest[index]) and rest[index] not in KEYWORDS:
            after = rest[index + 1:]
            if has_body and (not after or after[0] in (':', 'final', '{')):
                return (rest[index], 'type', None)
        return None
    # Up to the first '(' , '=' , '{' or ';' at the outer level, outside template arguments.
    angle = 0
    previous = None
    before_previous = None
    for index, token in enumerate(rest):
        if token == '<':
            angle += 1
        elif token == '>':
            angle = max(0, angle - 1)
        elif angle == 0 and token in ('(', '=', '{', ';', ','):
            if previous is None or not re.match(r'[A-Za-z_]', previous) or previous in KEYWORDS:
                return None
            if before_previous in ('::', '.', '~') or 'operator' in rest[:index]:
                return None
            if token == '(' and re.fullmatch(r'[A-Z][A-Z0-9_]+', previous):
                return None
            if token == '(':
                # A function, or a variable initialised with parentheses: overloads of one name
                # live together, so a function is known by its parameter types.
                return (previous, 'function-or-object', (specifiers, parameter_types(rest[index + 1:])))
            return (previous, 'object', specifiers)
        before_previous = previous
        previous = token
    if previous and re.match(r'[A-Za-z_]', previous) and previous not in KEYWORDS:
        return (previous, 'object', specifiers)
    return None


def parameter_types(tokens):
    """The ways a call may match a parameter list that starts after its '(': the parameter types
    without names, qualifiers, references or namespaces (an alias of a type often differs only
    there), one way with every parameter and one more for each default argument left out."""
    depth = 0
    parameters = [[]]
    for token in tokens:
        if token in ('(', '<', '[', '{'):
            depth += 1
        elif token in (')', '>', ']', '}'):
            if depth == 0:
                break
            depth -= 1
        if depth == 0 and token == ',':
            parameters.append([])
            continue
        parameters[-1].append(token)
    types = []
    defaults = len(parameters)
    for index, parameter in enumerate(parameters):
        if '=' in parameter:
            parameter = parameter[:parameter.index('=')]
            defaults = min(defaults, index)
        if len(parameter) > 1 and re.match(r'[A-Za-z_]', parameter[-1]) and parameter[-1] not in KEYWORDS \
                and (re.match(r'[A-Za-z_0-9]', parameter[-2]) or parameter[-2] in ('&', '*', '>')):
            parameter = parameter[:-1]
        kept = []
        for position, token in enumerate(parameter):
            if token in ('const', 'volatile', '&', '&&', '::', 'typename', 'struct', 'class', 'enum'):
                continue
            if position + 1 < len(parameter) and parameter[position + 1] == '::':
                continue
            kept.append(token.lower())
        types.append(' '.join(kept))
    if types == ['void'] or types == ['']:
        types = []
    return frozenset(', '.join(types[:count]) for count in range(min(defaults, len(types)), len(types) + 1))


def file_local_names(path, is_header, every_function=False):
    """Yields (name, kind, detail) for every file-local name the file defines; with every_function,
    every function it declares or defines at namespace scope instead, file-local or not."""
    with open(path, errors='replace') as source:
        text = source.read()
    text = LITERALS.sub(blank, text)
    code, macros = split_preprocessor(text)
    if not is_header:
        for macro, body in macros:
            yield (macro, 'macro', body)
    tokens = TOKEN.findall(code)
    # Scopes: 'ns' (named), 'anon', 'extern', 'class', 'block'.
    stack = []
    statement = []
    paren = 0

    def at_namespace_scope():
        return all(kind in ('ns', 'anon', 'extern') for kind, _ in stack)

    def anonymous():
        return any(kind == 'anon' for kind, _ in stack)

    def scoped(found):
        # Names in different named namespaces do not meet: each is known by its namespace.
        path = '::'.join(name for kind, name in stack if kind == 'ns')
        return ((path + '::' if path else '') + found[0],) + tuple(found[1:])

    def judge(tokens_of_statement, has_body):
        found = declared_name(tokens_of_statement, has_body)
        if found is None:
            return None
        name, kind, detail = found
        if every_function:
            if kind == 'function-or-object':
                return (name, 'function', detail[1])
            return None
        if kind in ('type', 'alias', 'using'):
            if is_header and not anonymous():
                return None
            if kind == 'type' and not anonymous() and not is_header:
                # A type defined in a source at namespace scope is the source's own.
                return (name, 'type', None)
            return (name, kind, detail)
        specifiers, signature = detail if kind == 'function-or-object' else (detail or [], None)
        is_function = kind == 'function-or-object' and has_body
        if is_function and (anonymous() or 'static' in specifiers):
            return (name, 'function', signature)
        if anonymous():
            return (name, 'object', None)
        if is_header:
            return None
        if 'static' in specifiers:
            return (name, 'object', None)
        if kind == 'object' and ('const' in specifiers or 'constexpr' in specifiers) and 'inline' not in specifiers:
            return (name, 'object', None)
        if kind == 'object' and 'const' in tokens_of_statement[:tokens_of_statement.index(name)] \
                and 'extern' not in tokens_of_statement and 'inline' not in tokens_of_statement:
            return (name, 'object', None)
        return None

    results = []
    for token in tokens:
        if token == '(':
            paren += 1
        elif token == ')':
            paren -= 1
        if paren > 0:
            statement.append(token)
            continue
        if token == '{':
            if not at_namespace_scope():
                stack.append(('block', None))
            elif statement[:1] == ['namespace'] and (len(statement) == 1 or statement[-1] != '='):
                stack.append(('anon', None) if len(statement) == 1 else ('ns', ''.join(statement[1:])))
            elif statement[:1] == ['extern'] and len(statement) <= 2:
                stack.append(('extern', None))
            else:
                judged = judge(statement, True)
                if judged:
                    results.append(scoped(judged))
                rest = strip_template_heads([t for t in statement if t not in ('static', 'inline')])
                is_class = rest[:1] and rest[0] in CLASS_KEYS and '=' not in rest and '(' not in rest
                stack.append(('class' if is_class else 'block', None))
            statement = []
        elif token == '}':
            if stack:
                stack.pop()
            statement = []
        elif token == ';':
            if at_namespace_scope() and statement:
                judged = judge(statement, False)
                if judged:
                    results.append(scoped(judged))
            statement = []
        else:
            if statement == [] and token in ('public', 'private', 'protected'):
                continue
            statement.append(token)
    # A brace-initialised object ends with '};': the body was seen at '{'.
    for item in results:
        yield item


def targets(root):
    """Maps a target's name to the sources and headers the build compiles into it."""
    groups = {}

    def walk(folder, recursive):
        found = []
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            return found
        if recursive:
            for current, _, names in os.walk(base):
                found += [os.path.relpath(os.path.join(current, n), root) for n in names]
        else:
            found = [os.path.join(folder, n) for n in os.listdir(base)
                     if os.path.isfile(os.path.join(base, n))]
        return sorted(f for f in found if f.endswith(('.cpp', '.hpp', '.h')))

    groups['runtime library'] = walk('src/runtime', True)
    groups['application library'] = [
        f for f in walk('src/app', True)
        if f != 'src/app/main.cpp' and not re.match(r'src/app/(monitor|webhost|visualize)/', f)]
    groups['app tests'] = [
        f for f in walk('tests/app', True)
        if not re.match(r'tests/app/(monitor|update|webhost|webmodule|visualize)/', f)
        and f != 'tests/app/support/LogCapture.cpp']
    for folder in ('update', 'webhost', 'visualize', 'monitor'):
        groups['app ' + folder + ' tests'] = walk('tests/app/' + folder, False)
    runtime_tests = os.path.join(root, 'tests/runtime')
    if os.path.isdir(runtime_tests):
        for area in sorted(os.listdir(runtime_tests)):
            groups['runtime ' + area + ' tests'] = walk('tests/runtime/' + area, False)
    for folder in ('single_instance', 'hostctl'):
        groups[folder + ' tests'] = walk('tests/' + folder, False)
    groups['fuzz replay program'] = [f for f in walk('tests/fuzz', False)
                                     if f.endswith('Fuzz.cpp') or f.endswith('.hpp')]
    return groups


def clash(first_kind, first_detail, second_kind, second_detail):
    """Whether two file-local definitions of one name break a batch that holds both."""
    # Aliases that name the same thing are no clash, and overloads of a function are none while
    # their parameter types differ.
    # A macro defined again with the same body is allowed too.
    if first_kind == second_kind and first_kind in ('alias', 'macro'):
        return first_detail != second_detail
    # A using-declaration names what another declaration names; of a function, it joins the
    # overloads of the same name.
    kinds = {first_kind, second_kind}
    if 'using' in kinds:
        if kinds == {'using', 'alias'}:
            return first_detail != second_detail
        if kinds == {'using', 'function'}:
            # The function the using-declaration brings in, as the tree's headers declare it:
            # two with parameter types a call cannot tell apart break the batch.
            used, own = (first_detail, second_detail) if first_kind == 'using' else (second_detail, first_detail)
            return any(signature & own for signature in used_functions(used))
        return not kinds & {'using', 'function', 'object'}
    if first_kind == second_kind == 'function':
        return bool(first_detail & second_detail)
    return True


# Every function the tree's headers declare at namespace scope: full name -> parameter types.
header_functions = {}


def used_functions(used):
    """The parameter types of the functions a using-declaration's name ("test::conversation")
    may name: those of the headers' functions whose full name ends with it."""
    name = used.lstrip(':')
    return [signature for full, signatures in header_functions.items()
            if full == name or full.endswith('::' + name) for signature in signatures]


def collect_header_functions(root):
    for top in ('src', 'tests'):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(('.hpp', '.h')):
                    for full, _, signature in file_local_names(os.path.join(folder, name), True, every_function=True):
                        header_functions.setdefault(full, set()).add(signature)


def header_namespaces(root):
    """Every namespace a header of the tree opens, by its full name ("tavrix::json")."""
    found = set()
    for top in ('src', 'tests'):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(('.hpp', '.h')):
                    continue
                with open(os.path.join(folder, name), errors='replace') as header:
                    code, _ = split_preprocessor(LITERALS.sub(blank, header.read()))
                tokens = TOKEN.findall(code)
                stack = []
                statement = []
                for token in tokens:
                    if token == '{':
                        if statement[:1] == ['namespace'] and len(statement) > 1 and '=' not in statement:
                            path = '::'.join(n for n in stack if n) + ('::' if any(stack) else '')
                            path += ''.join(statement[1:])
                            found.add(path)
                            stack.append(''.join(statement[1:]))
                        else:
                            stack.append(None if statement[:1] != ['namespace'] else '')
                        statement = []
                    elif token == '}':
                        if stack:
                            stack.pop()
                        statement = []
                    elif token == ';':
                        statement = []
                    else:
                        statement.append(token)
    return found


# What each file defines, read once: a header is part of every target that includes it.
names_read = {}


def names_of(path, is_header):
    key = (path, is_header)
    if key not in names_read:
        names_read[key] = list(file_local_names(path, is_header))
    return names_read[key]


def main():
    global everything
    arguments = [a for a in sys.argv[1:] if a != '--all']
    # --all: the sources compiled alone too, to see what keeps them out of the batches.
    everything = '--all' in sys.argv[1:]
    root = arguments[0] if arguments else '.'
    clashes = []
    namespaces = header_namespaces(root)
    collect_header_functions(root)
    for target, files in targets(root).items():
        owners = {}
        for relative in files:
            path = os.path.join(root, relative)
            is_header = not relative.endswith('.cpp')
            if not is_header and not everything:
                with open(path, errors='replace') as source:
                    if source.readline().startswith(ALONE):
                        continue
            seen = set()
            for name, kind, detail in names_of(path, is_header):
                if target in WRAPPED and kind != 'macro':
                    # Each source of the batch sits in a namespace of its own: only macros meet.
                    name = relative + ': ' + name
                if name in seen:
                    continue
                seen.add(name)
                owners.setdefault(name, []).append((relative, kind, detail))
        for name in sorted(owners):
            found = owners[name]
            # Whatever a batch's other sources include may open a namespace of this name.
            if name in namespaces and target not in WRAPPED:
                clashes.append('%s: %s is also a namespace of a header, in %s' %
                               (target, name, ' '.join(sorted(f for f, _, _ in found))))
            involved = set()
            for index, (first, first_kind, first_detail) in enumerate(found):
                for second, second_kind, second_detail in found[index + 1:]:
                    if clash(first_kind, first_detail, second_kind, second_detail):
                        involved |= {first, second}
            if involved:
                clashes.append('%s: %s in %s' % (target, name, ' '.join(sorted(involved))))
    for line in clashes:
        print(line)
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
