#!/usr/bin/env python3
"""Prints the literal keys the UI hands to translate(), one a line, sorted.

A key is a string literal passed to translate() itself or to a function that
passes that parameter on to translate() (found in the sources, through any
number of such helpers). Only the sources of the application are read, not
its tests.

Usage: translation_keys.py [--identifiers] <ui folder>
  --identifiers  only the keys that are identifiers ("desk_tip",
                 "enable-2fa-title"), not English texts ("Copy Fingerprint").
"""
import pathlib
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def strip_comments(src):
    """Blanks comments out and turns character literals into 0 and raw string
    literals into empty ones, keeping ordinary string literals."""
    out, i, n = [], 0, len(src)
    while i < n:
        raw = re.match(r'R"([^(\s]*)\(', src[i:i + 20]) if src[i] == 'R' and not src[i - 1].isalnum() else None
        if src.startswith('//', i):
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif src.startswith('/*', i):
            j = src.find('*/', i) + 2
            out.append(re.sub(r'[^\n]', ' ', src[i:j]))
            i = j
        elif raw:
            end = ')' + raw.group(1) + '"'
            j = src.find(end, i) + len(end)
            out.append('""' + re.sub(r'[^\n]', '', src[i:j]))
            i = j
        elif src[i] == "'" and char_literal_starts(src, i):
            j = string_end(src, i, "'")
            out.append('0')
            i = j + 1
        elif src[i] == '"':
            j = string_end(src, i)
            out.append(src[i:j + 1])
            i = j + 1
        else:
            out.append(src[i])
            i += 1
    return ''.join(out)


def char_literal_starts(src, i):
    """Whether the quote at i opens a character literal, with or without an
    encoding prefix (u8'x', u'x', U'x', L'x'), rather than separating digits."""
    for prefix in ('u8', 'u', 'U', 'L'):
        k = i - len(prefix)
        if src.startswith(prefix, k) and (k == 0 or not (src[k - 1].isalnum() or src[k - 1] == '_')):
            return True
    return not src[i - 1].isalnum()


def string_end(src, i, quote='"'):
    """The index of the quote closing the literal that opens at i."""
    j = i + 1
    while src[j] != quote:
        j += 2 if src[j] == '\\' else 1
    return j


def closing(src, i):
    """The index of the bracket closing the one at i; string literals skipped."""
    depth, j = 0, i
    while j < len(src):
        c = src[j]
        if c == '"':
            j = string_end(src, j)
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                return j
        j += 1
    return len(src) - 1


def split_args(text):
    """The top-level comma-separated parts of an argument list."""
    parts, depth, start, j = [], 0, 0, 0
    while j < len(text):
        c = text[j]
        if c == '"':
            j = string_end(text, j)
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == '<' and re.match(r'\w', text[j - 1:j] or ' '):
            # template arguments: std::function<void(int, int)>
            k, d = j, 0
            while k < len(text):
                if text[k] == '<':
                    d += 1
                elif text[k] == '>':
                    d -= 1
                    if d == 0:
                        break
                elif text[k] in ';{}':
                    k = j
                    break
                k += 1
            j = k
        elif c == ',' and depth == 0:
            parts.append(text[start:j])
            start = j + 1
        j += 1
    if text[start:].strip():
        parts.append(text[start:])
    return parts


CALL = re.compile(r'(?<![\w.>])(?:\w+::)*(\w+)\s*\(')
DEFINITION = re.compile(r'(?<![\w.>])((?:\w+::)*\w+)\s*\(')


def definitions(src):
    """(name, parameter names, body with constructor initialisers) of each function defined."""
    for m in DEFINITION.finditer(src):
        open_at = m.end() - 1
        close_at = closing(src, open_at)
        after = src[close_at + 1:close_at + 400]
        head = re.match(r'\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>, ]+\s*)?(:[^;{]*(?:\{[^;{}]*\}[^;{]*)*)?\{', after)
        if not head:
            continue
        body_at = close_at + 1 + head.end() - 1
        body = (head.group(1) or '') + src[body_at:closing(src, body_at) + 1]
        params = []
        for p in split_args(src[open_at + 1:close_at]):
            p = p.split('=')[0].strip()
            name = re.search(r'(\w+)\s*$', p)
            params.append(name.group(1) if name and 'QString' in p else None)
        yield m.group(1).split('::')[-1], params, body


def calls(src, name):
    if name not in src:
        return
    for m in re.finditer(r'(?<![\w.])(?:\w+::)*' + re.escape(name) + r'\s*\(', src):
        open_at = m.end() - 1
        yield split_args(src[open_at + 1:closing(src, open_at)])


def main(argv):
    identifiers_only = '--identifiers' in argv
    roots = [pathlib.Path(a) for a in argv if not a.startswith('--')]
    files = [p for r in roots for p in sorted(r.rglob('*')) if p.suffix in ('.cpp', '.h')
             and 'tests' not in p.parts]
    sources = [strip_comments(p.read_text()) for p in files]
    defined = [d for src in sources for d in definitions(src)]
    # translate(ctx, key): the key is the second argument.
    translating = {('translate', 1)}
    changed = True
    while changed:
        changed = False
        for name, params, body in defined:
            for index, param in enumerate(params):
                if not param or (name, index) in translating:
                    continue
                for callee, at in list(translating):
                    if any(len(args) > at and args[at].strip() in (param, 'std::move(' + param + ')')
                           for args in calls(body, callee)):
                        translating.add((name, index))
                        changed = True
                        break
    keys = set()
    for src in sources:
        for callee, at in translating:
            for args in calls(src, callee):
                if len(args) > at:
                    keys.update(literal_keys(args[at]))
    if identifiers_only:
        keys = {k for k in keys if is_identifier(k)}
    for key in sorted(keys):
        print(key)


def literal_keys(argument):
    """The keys an argument can give: each branch of a choice (a ? b : c) is
    one key, the literals of a sum ("new-version-of-{" + name + "}-tip") are
    joined around what they leave open."""
    branches = re.split(r'(?<!:)[?:](?!:)', re.sub(r'"(?:[^"\\]|\\.)*"', lambda m: m.group(0).replace('?', '\x01').replace(':', '\x02'), argument))
    keys = set()
    for branch in branches:
        parts = LITERAL.findall(branch)
        if parts:
            keys.add(''.join(parts).replace('\x01', '?').replace('\x02', ':'))
    return keys


def is_identifier(key):
    """A key that is a name, not English text: one word joined with '_' or '-'."""
    return bool(key) and not re.search(r'\s', key) and bool(re.search(r'[_-]', key)) and key.strip('-_') != ''


if __name__ == '__main__':
    main(sys.argv[1:])
