#!/usr/bin/env python3
"""Keeps the layers of src/ as the build declares them.

A module is a folder of src/ that the top CMakeLists.txt makes into a library
with qovrim_module(NAME DIR DEPS...) or qovrim_qt_module(NAME DIR DEPS...);
its files are the sources and headers directly in that folder. The check
fails on
  - a Qt include in a module that is not a window folder (a folder named ui),
  - an include of another module's header that the including module does not
    declare among its DEPS, and a DEP that none of its includes uses,
  - a cycle between modules (which the build would otherwise hide as long as
    static libraries resolve in some order).

Usage: layering.py REPO          check REPO (its CMakeLists.txt and src/)
       layering.py --self-test   plant each kind of fault in a small tree
"""
import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
QT_HEADER = re.compile(r'^(Q[A-Z]\w*|Qt\w*)(/|$)')
MODULE_CALL = re.compile(r'qovrim_(qt_)?module\(\s*([^)]*)\)', re.S)


def modules_of(repo):
    """{dir relative to src: (target, is_window_module, [dep targets])}"""
    text = (repo / 'CMakeLists.txt').read_text()
    text = re.sub(r'#[^\n]*', '', text)
    found = {}
    for m in MODULE_CALL.finditer(text):
        words = m.group(2).split()
        if len(words) < 2 or not words[1].startswith('src/'):
            continue
        target, folder, deps = words[0], words[1][len('src/'):], words[2:]
        deps = [d for d in deps if d.startswith('qovrim_')]
        found[folder] = (target, bool(m.group(1)), deps)
    return found


def check(repo):
    repo = pathlib.Path(repo)
    src = repo / 'src'
    mods = modules_of(repo)
    by_target = {t: d for d, (t, _, _) in mods.items()}
    problems = []
    uses = {d: {} for d in mods}  # module dir -> {used module dir: first include seen}
    for folder, (target, window, deps) in sorted(mods.items()):
        for f in sorted((src / folder).glob('*')):
            if f.suffix not in ('.h', '.hpp', '.cpp'):
                continue
            where = f.relative_to(repo)
            for h in INCLUDE.findall(f.read_text(errors='replace')):
                if QT_HEADER.match(h):
                    if not window and 'ui' not in pathlib.PurePath(folder).parts:
                        problems.append(f'Qt outside a window folder: {where} includes <{h}>')
                    continue
                header = src / h
                if '/' not in h or not header.is_file():
                    continue
                owner = str(pathlib.PurePath(h).parent)
                if owner == folder or owner not in mods:
                    continue
                uses[folder].setdefault(owner, f'{where} -> {h}')
    for folder, (target, _, deps) in sorted(mods.items()):
        declared = {by_target[d] for d in deps if d in by_target}
        for used, edge in sorted(uses[folder].items()):
            if used not in declared:
                problems.append(f'undeclared: {target} uses {mods[used][0]} ({edge}) but does not link it')
        for d in sorted(declared - set(uses[folder])):
            problems.append(f'unused: {target} links {mods[d][0]} but includes none of its headers')
    # Cycles between modules, over the include edges.
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(uses.get(n, {})):
            if state.get(m) == 1:
                cyc = stack[stack.index(m):] + [m]
                problems.append('cycle: ' + ' -> '.join(cyc) + '  (' +
                                '; '.join(uses[a][b] for a, b in zip(cyc, cyc[1:])) + ')')
            elif not state.get(m):
                visit(m)
        stack.pop()
        state[n] = 2

    for n in sorted(uses):
        if not state.get(n):
            visit(n)
    return problems


def self_test():
    """Each planted fault must be found; the clean tree must pass."""
    base = '''qovrim_module(qovrim_a src/a)
qovrim_module(qovrim_b src/b qovrim_a)
qovrim_qt_module(qovrim_b_ui src/b/ui qovrim_b)
'''
    clean = {'src/a/a.h': '#pragma once\n', 'src/b/b.cpp': '#include "a/a.h"\n',
             'src/b/ui/w.cpp': '#include <QWidget>\n#include "b/b.h"\n', 'src/b/b.h': ''}
    cases = {
        'clean': (base, {}, None),
        'qt below the windows': (base, {'src/b/b.cpp': '#include "a/a.h"\n#include <QString>\n'}, 'Qt outside'),
        'undeclared edge': (base, {'src/a/a.cpp': '#include "b/b.h"\n'}, 'undeclared'),
        'unused link': (base.replace('qovrim_b_ui src/b/ui qovrim_b', 'qovrim_b_ui src/b/ui qovrim_b qovrim_a'), {}, 'unused'),
        'cycle': (base.replace('qovrim_module(qovrim_a src/a)', 'qovrim_module(qovrim_a src/a qovrim_b)'),
                  {'src/a/a.cpp': '#include "b/b.h"\n'}, 'cycle'),
    }
    failed = 0
    for name, (cmake, extra, expect) in cases.items():
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / 'CMakeLists.txt').write_text(cmake)
            for rel, body in {**clean, **extra}.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(body)
            got = check(root)
            ok = (not got) if expect is None else any(p.startswith(expect) for p in got)
            if not ok:
                failed += 1
                print(f'self-test {name}: expected {expect or "no problem"}, got {got}')
    print(f'layering self-test: {len(cases) - failed} of {len(cases)} cases as expected')
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    print(f'layering: {len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
