#!/usr/bin/env python3
"""Writes the toolkit's base and English versification files.

The verse counts of the 66 books come from the USFM text of a translation in
English numbering (default: tests/data/bsb). The English file gets those
counts and the mapping lines below; the base file gets the counts that the
mappings give in the original-language numbering (every English verse is
taken to its base verse, identity unless a mapping says otherwise, and each
base chapter counts up to the highest verse that lands in it), plus the
counts of further books that are known with confidence.

    scripts/gen_versification.py [USFM folder] [output folder]
"""
import os
import re
import sys

BOOKS = ("GEN EXO LEV NUM DEU JOS JDG RUT 1SA 2SA 1KI 2KI 1CH 2CH EZR NEH EST JOB PSA PRO "
         "ECC SNG ISA JER LAM EZK DAN HOS JOL AMO OBA JON MIC NAM HAB ZEP HAG ZEC MAL "
         "MAT MRK LUK JHN ACT ROM 1CO 2CO GAL EPH PHP COL 1TH 2TH 1TI 2TI TIT PHM HEB "
         "JAS 1PE 2PE 1JN 2JN 3JN JUD REV").split()

# Books beyond the 66 whose counts are stated with confidence (one chapter
# each); both files carry them unchanged.
EXTRA = {"MAN": [15], "BEL": [42], "SUS": [64], "PS2": [7], "LAO": [20]}

# English numbering (left) = base numbering (right). A leading "&" marks a
# many-to-one line. Plain range lines pair verses one by one and stay within
# one chapter on each side.
MAPPINGS = """
GEN 31:55 = GEN 32:1
GEN 32:1-32 = GEN 32:2-33
EXO 8:1-4 = EXO 7:26-29
EXO 8:5-32 = EXO 8:1-28
EXO 22:1 = EXO 21:37
EXO 22:2-31 = EXO 22:1-30
LEV 6:1-7 = LEV 5:20-26
LEV 6:8-30 = LEV 6:1-23
NUM 16:36-50 = NUM 17:1-15
NUM 17:1-13 = NUM 17:16-28
NUM 29:40 = NUM 30:1
NUM 30:1-16 = NUM 30:2-17
DEU 12:32 = DEU 13:1
DEU 13:1-18 = DEU 13:2-19
DEU 22:30 = DEU 23:1
DEU 23:1-25 = DEU 23:2-26
DEU 29:1 = DEU 28:69
DEU 29:2-29 = DEU 29:1-28
1SA 21:1-15 = 1SA 21:2-16
1SA 23:29 = 1SA 24:1
1SA 24:1-22 = 1SA 24:2-23
2SA 18:33 = 2SA 19:1
2SA 19:1-43 = 2SA 19:2-44
1KI 4:21-34 = 1KI 5:1-14
1KI 5:1-18 = 1KI 5:15-32
1KI 22:44-53 = 1KI 22:45-54
2KI 11:21 = 2KI 12:1
2KI 12:1-21 = 2KI 12:2-22
1CH 6:1-15 = 1CH 5:27-41
1CH 6:16-81 = 1CH 6:1-66
&1CH 12:4 = 1CH 12:4-5
1CH 12:5-40 = 1CH 12:6-41
2CH 2:1 = 2CH 1:18
2CH 2:2-18 = 2CH 2:1-17
2CH 14:1 = 2CH 13:23
2CH 14:2-15 = 2CH 14:1-14
NEH 4:1-6 = NEH 3:33-38
NEH 4:7-23 = NEH 4:1-17
NEH 9:38 = NEH 10:1
NEH 10:1-39 = NEH 10:2-40
JOB 41:1-8 = JOB 40:25-32
JOB 41:9-34 = JOB 41:1-26
ECC 5:1 = ECC 4:17
ECC 5:2-20 = ECC 5:1-19
SNG 6:13 = SNG 7:1
SNG 7:1-13 = SNG 7:2-14
ISA 9:1 = ISA 8:23
ISA 9:2-21 = ISA 9:1-20
ISA 64:1 = ISA 63:19
ISA 64:2-12 = ISA 64:1-11
JER 9:1 = JER 8:23
JER 9:2-26 = JER 9:1-25
EZK 20:45-49 = EZK 21:1-5
EZK 21:1-32 = EZK 21:6-37
DAN 4:1-3 = DAN 3:31-33
DAN 4:4-37 = DAN 4:1-34
DAN 5:31 = DAN 6:1
DAN 6:1-28 = DAN 6:2-29
HOS 1:10-11 = HOS 2:1-2
HOS 2:1-23 = HOS 2:3-25
HOS 11:12 = HOS 12:1
HOS 12:1-14 = HOS 12:2-15
HOS 13:16 = HOS 14:1
HOS 14:1-9 = HOS 14:2-10
JOL 2:28-32 = JOL 3:1-5
JOL 3:1-21 = JOL 4:1-21
JON 1:17 = JON 2:1
JON 2:1-10 = JON 2:2-11
MIC 5:1 = MIC 4:14
MIC 5:2-15 = MIC 5:1-14
NAM 1:15 = NAM 2:1
NAM 2:1-13 = NAM 2:2-14
ZEC 1:18-21 = ZEC 2:1-4
ZEC 2:1-13 = ZEC 2:5-17
MAL 4:1-6 = MAL 3:19-24
&2CO 13:12-13 = 2CO 13:12
2CO 13:14 = 2CO 13:13
&3JN 1:14 = 3JN 1:14-15
&REV 13:1 = REV 12:18-13:1
&PSA 13:5-6 = PSA 13:6
"""

# Psalms whose title is verse 1 (or verses 1-2) in the base numbering.
TITLE1 = [3, 4, 5, 6, 7, 8, 9, 12, 18, 19, 20, 21, 22, 30, 31, 34, 36, 38, 39, 40, 41, 42,
          44, 45, 46, 47, 48, 49, 53, 55, 56, 57, 58, 59, 61, 62, 63, 64, 65, 67, 68, 69,
          70, 75, 76, 77, 80, 81, 83, 84, 85, 88, 89, 92, 102, 108, 140, 142]
TITLE2 = [51, 52, 54, 60]

REF = re.compile(r"^([0-9A-Z]{3}) (\d+):(\d+)(?:-(?:(\d+):)?(\d+))?$")


def count_verses(folder):
    counts = {}
    for bk in BOOKS:
        path = os.path.join(folder, bk + ".usfm")
        chapters = []
        with open(path, encoding="utf-8") as f:
            for m in re.finditer(r"\\([cv])\s+(\d+)(?:-(\d+))?", f.read()):
                if m.group(1) == "c":
                    chapters.append(0)
                elif chapters:
                    chapters[-1] = max(chapters[-1], int(m.group(3) or m.group(2)))
        counts[bk] = chapters
    return counts


def mapping_lines(counts):
    lines = [l.strip() for l in MAPPINGS.strip().splitlines()]
    for shift, psalms in ((1, TITLE1), (2, TITLE2)):
        for p in psalms:
            n = counts["PSA"][p - 1]
            lines.append(f"PSA {p}:1-{n} = PSA {p}:{1 + shift}-{n + shift}")
    # Psalm 13: English 13:1-4 follow the title; 13:5-6 form one base verse.
    lines.append("PSA 13:1-4 = PSA 13:2-5")
    return lines


def verses(side, counts):
    m = REF.match(side)
    if not m:
        raise SystemExit(f"bad mapping side: {side}")
    bk, c, v = m.group(1), int(m.group(2)), int(m.group(3))
    c2 = int(m.group(4) or c)
    v2 = int(m.group(5) or v)
    out = []
    while (c, v) <= (c2, v2):
        out.append((bk, c, v))
        v += 1
        if c < c2 and counts is not None and v > counts[bk][c - 1]:
            c, v = c + 1, 1
        elif c < c2 and counts is None and v > 200:
            raise SystemExit(f"cannot walk {side}")
    return out


def base_counts(counts, lines):
    target = {}
    for line in lines:
        many = line.startswith("&")
        left, right = (s.strip() for s in line.lstrip("&").split("="))
        lv = verses(left, counts)
        # Right sides are in base numbering; a cross-chapter right side is
        # only used for many-to-one lines and walks to the named end.
        rv = verses(right, None) if "-" not in right or ":" not in right.split("-")[1] else None
        if rv is None:
            bk, c1, v1 = REF.match(right).group(1, 2, 3)
            m = REF.match(right)
            rv = [(bk, int(c1), int(v1)), (bk, int(m.group(4)), int(m.group(5)))]
        if many and len(lv) == 1:
            target.setdefault(lv[0], []).extend(rv)
        elif many:
            for v in lv:
                target.setdefault(v, []).extend(rv)
        else:
            for a, b in zip(lv, rv):
                target.setdefault(a, []).append(b)
    base = {}
    for bk, chs in counts.items():
        for c, n in enumerate(chs, 1):
            for v in range(1, n + 1):
                for tb, tc, tv in target.get((bk, c, v), [(bk, c, v)]):
                    chap = base.setdefault(tb, {})
                    chap[tc] = max(chap.get(tc, 0), tv)
    out = {}
    for bk, chap in base.items():
        last = max(chap)
        out[bk] = [chap.get(c, 0) for c in range(1, last + 1)]
    return out


def count_line(bk, chs):
    return bk + " " + " ".join(f"{c}:{n}" for c, n in enumerate(chs, 1))


def write(path, name, counts, lines, source):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f'# Versification  "{name}"\n')
        f.write(f"# Generated by scripts/gen_versification.py from {source}; do not edit.\n")
        f.write("# Verse counts: book, then chapter:verses for each chapter.\n")
        for bk in BOOKS + list(EXTRA):
            f.write(count_line(bk, counts[bk]) + "\n")
        if lines:
            f.write("# Mappings: this numbering = base numbering.\n")
            for l in lines:
                f.write(l + "\n")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "tests", "data", "bsb")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "src", "inkstave", "data")
    eng = count_verses(src)
    lines = mapping_lines(eng)
    org = base_counts(eng, lines)
    for bk, chs in EXTRA.items():
        eng[bk] = chs
        org[bk] = chs
    for bk in BOOKS:
        if 0 in org[bk]:
            raise SystemExit(f"base numbering of {bk} leaves an empty chapter: {org[bk]}")
    write(os.path.join(out, "eng.vrs"), "English", eng, lines, "the English text")
    write(os.path.join(out, "org.vrs"), "Original", org, [], "the English text and its mappings")


if __name__ == "__main__":
    main()
