#!/usr/bin/python3
"""Generates runtime/src/text/unicode_tables.cpp: the runtime's built-in case
tables, the ASCII class table and the character-class range tables.

Reads the Unicode character database of Debian's unicode-data package
(/usr/share/unicode) and keeps only code points whose age is 9.0 or older, so
the tables describe Unicode 9.0. One property changed since then for old code
points in a way that matters here: Unicode 11 made the Georgian Mkhedruli
letters lower case (Ll); under 9.0 they are other letters (Lo).

Usage: tools/unicode/gen_tables.py [ucd-dir] > runtime/src/text/unicode_tables.cpp
"""
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
AGE_LIMIT = (9, 0)
GEORGIAN_LO_IN_9 = set(range(0x10D0, 0x10FB)) | set(range(0x10FD, 0x1100))

# Blocks of 128 code points that have rows in the lower and upper delta tables.
CASE_BLOCKS = [0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500,
               0x0580, 0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00]
# Mappings too far for an 8-bit delta that the tables carry in their auxiliary lists.
DOWN_AUX = [(0x181, 0x253), (0x186, 0x254), (0x18A, 0x257), (0x18E, 0x258), (0x18F, 0x259),
            (0x190, 0x25B), (0x193, 0x260), (0x194, 0x263), (0x196, 0x269), (0x197, 0x268),
            (0x19C, 0x26F), (0x19D, 0x272), (0x1A9, 0x283), (0x1AE, 0x288), (0x1B1, 0x28A),
            (0x1B2, 0x28B), (0x1B7, 0x292), (0x1FF8, 0x1F78), (0x1FF9, 0x1F79)]
UP_AUX = [(0x17F, 0x53), (0x253, 0x181), (0x254, 0x186), (0x257, 0x18A), (0x258, 0x18E),
          (0x259, 0x18F), (0x25B, 0x190), (0x260, 0x193), (0x263, 0x194), (0x268, 0x197),
          (0x269, 0x196), (0x26F, 0x19C), (0x272, 0x19D), (0x283, 0x1A9), (0x288, 0x1AE),
          (0x28A, 0x1B1), (0x28B, 0x1B2), (0x292, 0x1B7), (0x1F78, 0x1FF8), (0x1F79, 0x1FF9)]
AUX_MARK = -128

# White space: a fixed list, kept as eleven ranges.
SPACE = [(0x9, 0xD), (0x20, 0x20), (0x85, 0x85), (0xA0, 0xA0), (0x1680, 0x1680), (0x2000, 0x200A),
         (0x2028, 0x2028), (0x2029, 0x2029), (0x202F, 0x202F), (0x205F, 0x205F), (0x3000, 0x3000)]
HEX_LETTERS = [(0x41, 0x46), (0x61, 0x66), (0xFF21, 0xFF26), (0xFF41, 0xFF46)]

# Class words of the ASCII table, by code point ranges.
ASCII_CLASSES = [
    (0x1000, "00-08 0E-1F 7F"),
    (0x1800, "09-0D"),
    (0x200, "20"),
    (0x2000000, "21-23 25-27 2A 2C 2E-2F 3A-3B 3F-40 5C"),
    (0x8000000, "24"),
    (0x200000, "28 5B 7B"),
    (0x400000, "29 5D 7D"),
    (0x4000000, "2B 3C-3E 7C 7E"),
    (0x100000, "2D"),
    (0x40, "30-39"),
    (0x40000001, "41-46"),
    (0x1, "47-5A"),
    (0x10000000, "5E 60"),
    (0x80000, "5F"),
    (0x40000002, "61-66"),
    (0x2, "67-7A"),
]


def read_ranges(name):
    for line in open(f"{UCD}/{name}", encoding="utf-8"):
        line = line.split("#")[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        first, _, last = fields[0].partition("..")
        yield int(first, 16), int(last or first, 16), fields[1:]


def load():
    age = {}
    for first, last, fields in read_ranges("DerivedAge.txt"):
        version = tuple(int(x) for x in fields[0].split("."))
        for c in range(first, last + 1):
            age[c] = version
    category, upper, lower = {}, {}, {}
    range_start = None
    for line in open(f"{UCD}/UnicodeData.txt", encoding="utf-8"):
        f = line.rstrip("\n").split(";")
        c = int(f[0], 16)
        if f[1].endswith(", First>"):
            range_start = c
            continue
        if f[1].endswith(", Last>"):
            for x in range(range_start, c + 1):
                category[x] = f[2]
            continue
        category[c] = f[2]
        if f[12]:
            upper[c] = int(f[12], 16)
        if f[13]:
            lower[c] = int(f[13], 16)
    known = {c for c, v in age.items() if v <= AGE_LIMIT}
    category = {c: g for c, g in category.items() if c in known}
    for c in GEORGIAN_LO_IN_9:
        category[c] = "Lo"
    upper = {c: t for c, t in upper.items() if c in known and t in known}
    lower = {c: t for c, t in lower.items() if c in known and t in known}
    return category, upper, lower


def to_ranges(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return [tuple(r) for r in out]


def delta_rows(mapping, aux):
    aux_from = {f for f, _ in aux}
    rows = []
    for block in CASE_BLOCKS:
        row = []
        for c in range(block, block + 128):
            if c in aux_from:
                row.append(AUX_MARK)
                continue
            d = mapping.get(c, c) - c
            row.append(d if -127 <= d <= 127 else 0)
        rows.append(row)
    return rows


def extreme_tables(upper, lower, pick):
    meta = [-1] * 512
    rows = []
    for b in range(512):
        row = []
        for c in range(b << 7, (b + 1) << 7):
            row.append(pick(c, upper.get(c, c), lower.get(c, c)) - c)
        if any(row):
            meta[b] = len(rows) * 128
            rows.append(row)
    return meta, rows


def ascii_table():
    words = {}
    for word, spec in ASCII_CLASSES:
        for part in spec.split():
            first, _, last = part.partition("-")
            for c in range(int(first, 16), int(last or first, 16) + 1):
                words[c] = word
    assert sorted(words) == list(range(128))
    table = []
    for c in range(128):
        up = c - 32 if 0x61 <= c <= 0x7A else 0
        low = c + 32 if 0x41 <= c <= 0x5A else 0
        table.append([c, words[c], 0, 0, up, low, 0, 0, 0])
    return table


def emit_array(out, ctype, name, values, per_line=16, fmt=str):
    out.append(f"const {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        out.append("  " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    out.append("};")


def emit_ranges(out, name, ranges):
    out.append(f"const CodeRange {name}[{len(ranges)}] = {{")
    for i in range(0, len(ranges), 6):
        out.append("  " + ", ".join(f"{{0x{a:X}, 0x{b:X}}}" for a, b in ranges[i:i + 6]) + ",")
    out.append("};")
    out.append(f"const size_t {name}Count = {len(ranges)};")


def main():
    category, upper, lower = load()

    def cat(*prefixes):
        return {c for c, g in category.items() if g.startswith(prefixes)}

    digits = to_ranges(cat("Nd"))
    hexdigits = sorted(digits + HEX_LETTERS)
    tables = {
        "digitRanges": digits,
        "hexDigitRanges": hexdigits,
        "spaceRanges": SPACE,
        "controlRanges": to_ranges(cat("Cc", "Cf", "Zl", "Zp")),
        "letterRanges": to_ranges(cat("L")),
        "lowerRanges": to_ranges(cat("Ll")),
        "upperRanges": to_ranges(cat("Lu")),
        "printRanges": to_ranges(cat("L", "M", "N", "P", "S", "Zs")),
        "graphRanges": to_ranges(cat("L", "M", "N", "P", "S")),
        "punctRanges": to_ranges(cat("P")),
    }

    meta = [-1] * 512
    for i, block in enumerate(CASE_BLOCKS):
        meta[block >> 7] = i * 128
    down = delta_rows(lower, DOWN_AUX)
    up = delta_rows(upper, UP_AUX)
    min_meta, min_rows = extreme_tables(upper, lower, min)
    max_meta, max_rows = extreme_tables(upper, lower, max)

    out = [
        "// Generated by tools/unicode/gen_tables.py from the Unicode character",
        "// database (code points of Unicode 9.0). Do not edit.",
        '#include "tables.h"',
        "",
        "namespace xq::text {",
        "",
    ]
    emit_array(out, "int16_t", "skz_metatable", meta)
    emit_array(out, "int8_t", "skz_downshift", [d for row in down for d in row])
    emit_array(out, "int8_t", "skz_upshift", [d for row in up for d in row])
    for name, aux in (("skz_downaux", DOWN_AUX), ("skz_upaux", UP_AUX)):
        pairs = [f"{{0x{a:X}, 0x{b:X}}}" for a, b in aux] + ["{0, 0}"]
        out.append(f"const CasePair {name}[{len(pairs)}] = {{")
        for i in range(0, len(pairs), 6):
            out.append("  " + ", ".join(pairs[i:i + 6]) + ",")
        out.append("};")
    emit_array(out, "int32_t", "skz_min_meta", min_meta)
    emit_array(out, "int32_t", "skz_max_meta", max_meta)
    emit_array(out, "int32_t", "skz_minshift", [d for row in min_rows for d in row])
    emit_array(out, "int32_t", "skz_maxshift", [d for row in max_rows for d in row])
    out.append("const size_t skz_minshiftRows = %d;" % len(min_rows))
    out.append("const size_t skz_maxshiftRows = %d;" % len(max_rows))
    out.append("const uint32_t ansi_ccl[128][9] = {")
    for rec in ascii_table():
        out.append("  {" + ", ".join(f"0x{w:X}" for w in rec) + "},")
    out.append("};")
    for name, ranges in tables.items():
        emit_ranges(out, name, ranges)
    out += ["", "}  // namespace xq::text", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
