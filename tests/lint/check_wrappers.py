#!/usr/bin/env python3
"""Finds functions that only rename a helper of the project.

A function of a source's own (in an anonymous namespace, or static) whose whole body is
`return helper(arguments);`, where the helper is declared in a header under src/ and every
argument is one of the function's parameters, a constant or a literal, says nothing its helper
does not: a reader opens it to learn that it calls a helper they already know. The caller calls
the helper itself. A function without parameters names a value (a font, a colour) and is kept, and
so is one that drops a parameter (an unnamed one: it adapts a signature) or a function template.
Qt's text conversions (QString::fromUtf8, fromStdString, fromLatin1, ...) count as such a helper:
the call is written in place, or the app kit's shared conversion is called.

A check a header publishes (a function returning bool) whose body in its source only hands its
parameters, as they are, to a check of the project is the same rename made public: its callers call
the shared check. A component keeps such a check where its documentation names it as one of the
component's own (KEPT below).

Usage: check_wrappers.py <source root>; prints one line per wrapper and exits 1 if any.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_unity_names as names  # noqa: E402

IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z0-9_]*$')
# Callees that are no helper of the project, whatever a header declares.
FOREIGN = re.compile(r'(std|nlohmann|Q[A-Za-z]*|spdlog|fmt)::')
# Qt's text conversions: no helper of the project, but a function that only hands its parameter to
# one renames a call every reader knows (and its name may say another encoding than the one it
# decodes).
QT_CONVERSION = re.compile(r'QString::from[A-Za-z0-9]*')
# Published checks that only ask a shared check, kept because the component's documentation names
# them as its own: source file name and function name, with the reason.
KEPT = {
    ('NativeDrumoModelBytes.cpp', 'validSHA256'): 'one of the four byte and digest functions Drumo publishes',
    ('NativeHandoffJSON.cpp', 'isHash'): 'the canonical JSON readers name their digest test isHash',
    ('NativeHostConfigurationModel.cpp', 'isDigest'): 'the host configuration transaction names its digest test isDigest',
    ('NativeSDKPacket.cpp', 'isSHA256'): 'SDK packet verification checks each artifact digest with isSHA256',
    ('NativeSignedUpdateManifestVerifier.cpp', 'validDigest'): 'the update manifest verifier names its digest pattern validDigest',
    ('NativeSkillVersionGovernanceDocuments.cpp', 'validDigest'): 'the skill version documents name their digest text validDigest',
}


def tokens_of(path):
    with open(path, errors='replace') as source:
        text = names.LITERALS.sub(names.blank, source.read())
    code, _ = names.split_preprocessor(text)
    return names.TOKEN.findall(code)


def declared_functions(root):
    """The names of the functions the project's headers declare, at namespace scope or in a class:
    an identifier before '(' that follows a type (a name, '>', '&' or '*'), not a call."""
    found = set()
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        for name in files:
            if not name.endswith(('.hpp', '.h')):
                continue
            tokens = tokens_of(os.path.join(folder, name))
            for index in range(1, len(tokens) - 1):
                token = tokens[index]
                if tokens[index + 1] != '(' or not IDENTIFIER.match(token) or token in names.KEYWORDS:
                    continue
                before = tokens[index - 1]
                if before in ('>', '&', '*', '&&', '~') or (IDENTIFIER.match(before) and before not in (
                        'return', 'else', 'case', 'throw', 'new', 'delete', 'co_return', 'sizeof')):
                    found.add(token)
    return found


def matching(tokens, start, opening, closing):
    depth = 0
    for index in range(start, len(tokens)):
        if tokens[index] == opening:
            depth += 1
        elif tokens[index] == closing:
            depth -= 1
            if depth == 0:
                return index
    return None


def parameters_of(tokens):
    """The names of a parameter list's parameters (tokens between the parentheses); None for a
    parameter without a name, as a function that drops one adapts a signature."""
    result = []
    depth = 0
    current = []
    for token in tokens + [',']:
        if token in ('(', '<', '[', '{'):
            depth += 1
        elif token in (')', '>', ']', '}'):
            depth -= 1
        if depth == 0 and token == ',':
            if '=' in current:
                current = current[:current.index('=')]
            if len(current) > 1 and IDENTIFIER.match(current[-1]) and current[-1] not in names.KEYWORDS:
                result.append(current[-1])
            elif current and current != ['void']:
                return None
            current = []
            continue
        current.append(token)
    return result


def plain_arguments(tokens):
    """The arguments of a call if each is a name (qualified or not) or a literal, else None."""
    arguments = []
    current = []
    for token in tokens + [',']:
        if token == ',':
            if not current:
                return None
            text = ''.join(current)
            if not (re.fullmatch(r'(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*', text)
                    or re.fullmatch(r'""|\' \'|-?[0-9][0-9A-Za-z_.\']*', text)):
                return None
            arguments.append(text)
            current = []
            continue
        current.append(token)
    return arguments


def wrappers(path, helpers):
    """(line, function, callee) for every file-local function of the source that renames a helper.
    A source's own helper under another name is no shared helper: an unqualified callee the source
    defines for itself does not count."""
    with open(path, errors='replace') as source:
        text = names.LITERALS.sub(names.blank, source.read())
    code, _ = names.split_preprocessor(text)
    own = {name.split('::')[-1] for name, kind, _ in names.file_local_names(path, False) if kind == 'function'}
    spans = [(match.group(0), match.start()) for match in names.TOKEN.finditer(code)]
    tokens = [token for token, _ in spans]
    stack = []
    statement = []
    index = 0
    while index < len(tokens):
        token = tokens[index]
        if token == '(':
            close = matching(tokens, index, '(', ')')
            if close is None:
                break
            statement.extend(tokens[index:close + 1])
            index = close + 1
            continue
        if token == '{':
            at_namespace = all(kind in ('ns', 'anon', 'extern') for kind in stack)
            if at_namespace and statement[:1] == ['namespace'] and (len(statement) == 1 or statement[-1] != '='):
                stack.append('anon' if len(statement) == 1 else 'ns')
            elif at_namespace and statement[:1] == ['extern'] and len(statement) <= 2:
                stack.append('extern')
            elif at_namespace and '(' in statement:
                found = names.declared_name(statement, True)
                close = matching(tokens, index, '{', '}')
                if close is None:
                    break
                # A function template is left out: it may adapt what its helper takes (a value
                # handed on where the helper takes a reference).
                if statement[:1] != ['template']:
                    report = None
                    if found and found[1] == 'function-or-object' and ('anon' in stack or 'static' in found[2][0]):
                        function = found[0]
                        report = renamed(statement, tokens[index + 1:close], helpers, own)
                    else:
                        function = found[0] if found and found[1] == 'function-or-object' else member_of(statement)
                        if function and function.split('::')[-1] in helpers and returns_bool(statement) \
                                and (os.path.basename(path), function.split('::')[-1]) not in KEPT:
                            report = renamed(statement, tokens[index + 1:close], helpers, own, exact=True)
                            function += ' (declared in a header)'
                    if report:
                        line = code.count('\n', 0, spans[index][1]) + 1
                        yield (line, function, report)
                index = close + 1
                statement = []
                continue
            else:
                stack.append('block')
            statement = []
        elif token == '}':
            if stack:
                stack.pop()
            statement = []
        elif token == ';':
            statement = []
        else:
            statement.append(token)
        index += 1


def member_of(statement):
    """The qualified name a definition of a class's function outside its class defines
    (`bool Rules::isDigest(...)`), or None."""
    opening = statement.index('(')
    if opening < 3 or statement[opening - 2] != '::' or 'operator' in statement[:opening]:
        return None
    name, qualifier = statement[opening - 1], statement[opening - 3]
    if not (IDENTIFIER.match(name) and IDENTIFIER.match(qualifier)) or name in names.KEYWORDS:
        return None
    return qualifier + '::' + name


def returns_bool(statement):
    """Whether a function definition's return type, just before its (qualified) name, is bool."""
    start = statement.index('(') - 1
    while start >= 2 and statement[start - 1] == '::':
        start -= 2
    return start >= 1 and statement[start - 1] == 'bool'


def whole_text(tokens):
    """A conversion's arguments with `text.data(), text.size()` (the size cast or not) read as the
    one argument `text`: the whole of a string handed over by pointer and length."""
    spelt = ''.join(tokens)
    whole = re.fullmatch(r'([A-Za-z_][A-Za-z0-9_]*)\.data\(\),(?:static_cast<[A-Za-z_:]+>\()?\1\.size\(\)\)?', spelt)
    if whole and spelt.count('(') == spelt.count(')'):
        return [whole.group(1)]
    return tokens


def renamed(head, body, helpers, own, exact=False):
    """The helper a function of head and body only renames, or None. Exact: the helper takes the
    function's parameters as they are, in their order, and nothing else."""
    if len(body) < 4 or body[0] != 'return' or body[-1] != ';' or body[-2] != ')':
        return None
    expression = body[1:-1]
    opening = expression.index('(') if '(' in expression else None
    if opening is None or matching(expression, opening, '(', ')') != len(expression) - 1:
        return None
    callee = ''.join(expression[:opening])
    if not re.fullmatch(r'(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*', callee):
        return None
    conversion = QT_CONVERSION.fullmatch(callee.lstrip(':')) is not None and not exact
    if not conversion and (FOREIGN.match(callee.lstrip(':')) or callee.split('::')[-1] not in helpers
                           or callee in own):
        return None
    inner = expression[opening + 1:-1]
    if conversion:
        inner = whole_text(inner)
    arguments = plain_arguments(inner)
    start = head.index('(')
    end = matching(head, start, '(', ')')
    parameters = parameters_of(head[start + 1:end])
    if arguments is None or not parameters or not set(parameters) <= set(arguments):
        return None
    if exact and arguments != parameters:
        return None
    return callee


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    helpers = declared_functions(root)
    found = []
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        for name in sorted(files):
            if name.endswith('.cpp'):
                path = os.path.join(folder, name)
                for line, function, callee in wrappers(path, helpers):
                    found.append('%s:%d: %s only calls %s' % (os.path.relpath(path, root), line, function, callee))
    for line in sorted(found):
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
