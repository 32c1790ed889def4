#!/usr/bin/python3
"""Compares the public methods of the built client classes, as javap reads
them, with the committed list: a method the clients call with another name or
descriptor fails the build here rather than a call at run time.

    check_signatures.py JAVAP JAR LIST STAMP CLASS...

Writes STAMP when they agree; exits 1 with the differences when they do not.
"""
import re
import subprocess
import sys


def built(javap, jar, classes):
    out = subprocess.run([javap, "-s", "-public", "-classpath", jar, *classes],
                         check=True, capture_output=True, text=True).stdout
    found, cls, simple, member = set(), "", "", None
    for line in out.splitlines():
        m = re.match(r"^(?:public )?[a-z ]*(?:class|interface) ([\w.$]+)", line)
        if m:
            cls = m.group(1).replace(".", "/")
            simple = cls.rsplit("/", 1)[-1]
            continue
        m = re.match(r"^  \S.*?([\w$]+)\(", line)
        if m:
            # A constructor is named after its class.
            member = "<init>" if m.group(1) == simple else m.group(1)
            continue
        m = re.match(r"^    descriptor: (.*)$", line)
        if m and member:
            found.add(f"{cls} {member} {m.group(1)}")
            member = None
    return found


def main():
    javap, jar, listing, stamp, *classes = sys.argv[1:]
    with open(listing, encoding="utf-8") as f:
        expected = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    found = built(javap, jar, classes)
    if found != expected:
        print(f"The Java stand-ins differ from {listing}", file=sys.stderr)
        for line in sorted(expected - found):
            print(f"  listed, not built: {line}", file=sys.stderr)
        for line in sorted(found - expected):
            print(f"  built, not listed: {line}", file=sys.stderr)
        return 1
    with open(stamp, "w", encoding="utf-8") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
