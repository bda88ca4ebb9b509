#!/usr/bin/env python3
"""Check engine/README.md's level rule against the engine's includes.

Run from the project's root (or pass it as the first argument).  Prints one
line per offending #include and exits 1 when there is any, 0 otherwise.

The rule, as the README's "Levels" section states it: the digit after "dbe"
in a file's name is its module's level, and a file includes engine headers
of its own level or a higher digit only, except the lower-level headers the
section's table lists for a module ("| module | may also include |").

A file belongs to the module whose header name is the longest prefix of the
file's name (dbe0dbdg.cpp to dbe0db, dbe4tuplk.cpp to dbe4tupl, a new
dbe6btref.cpp to dbe6btre); a module's private header (dbe4tuplint.h) is
part of it.  A file with no such header is a module of its own, at the
level its digit gives.  The engine folder's file list and the README's
table are read on each run, so new files need no change here.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"engine/([^"/]+)\.h"')
NAME = re.compile(r"^dbe(\d)[a-z0-9_]*$")
ROW = re.compile(r"^\|\s*(dbe\d[a-z0-9_]*)\s*\|\s*([^|]*)\|\s*$")
PRIVATE = ("int", "priv")


def module_of(stem, headers):
    best = None
    for h in headers:
        if stem.startswith(h) and (best is None or len(h) > len(best)):
            best = h
    if best is None:
        return stem
    for suffix in PRIVATE:
        base = best[: -len(suffix)]
        if best.endswith(suffix) and base in headers:
            return base
    return best


def read_exceptions(readme):
    """The README's table of lower-level includes, module -> set of modules."""
    allowed = {}
    in_section = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Levels"
                continue
            if not in_section:
                continue
            m = ROW.match(line.strip())
            if m:
                allowed[m.group(1)] = {t.strip() for t in m.group(2).split(",") if t.strip()}
    return allowed


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    engine = os.path.join(root, "engine")
    readme = os.path.join(engine, "README.md")
    allowed = read_exceptions(readme)
    if not allowed:
        print(f"{os.path.relpath(readme, root)}: no '## Levels' table of allowed includes found")
        return 1
    files = sorted(f for f in os.listdir(engine) if f.endswith((".h", ".cpp")))
    headers = {f[:-2] for f in files if f.endswith(".h")}
    bad = 0
    used = set()
    for name in files:
        stem = name.rsplit(".", 1)[0]
        if not NAME.match(stem):
            print(f"engine/{name}: the name gives no level (dbe<digit>...)")
            bad += 1
            continue
        mod = module_of(stem, headers)
        level = int(mod[3])
        with open(os.path.join(engine, name), encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in headers:
                    continue
                target = module_of(m.group(1), headers)
                if target == mod or int(target[3]) >= level:
                    continue
                if target in allowed.get(mod, set()):
                    used.add((mod, target))
                    continue
                print(f"engine/{name}:{lineno}: level {level} ({mod}) includes level {target[3]} "
                      f"header '{m.group(1)}.h', which engine/README.md's Levels table does not allow")
                bad += 1
    for mod, targets in sorted(allowed.items()):
        for t in sorted(targets):
            if (mod, t) not in used:
                # Not an error: a merge may drop an include before the table.
                print(f"note: engine/README.md allows {mod} -> {t}, which no include uses now")
    if bad:
        print(f"{bad} include(s) break the engine's level rule")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
