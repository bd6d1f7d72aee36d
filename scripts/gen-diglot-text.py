#!/usr/bin/env python3
"""Makes a second "translation" of public-domain books for diglot tests.

No second public-domain text is shipped with the repository, so one is
derived from the shared books: words are reworded, some verses dropped
(the way textual variants are left out), a verse added at the end of some
chapters, two verses bridged now and then, paragraphs joined and split at
other verses, and section heads reworded or left out. Everything is
decided by the book, chapter and verse numbers, so a run always gives the
same text.

    gen-diglot-text.py SRC_DIR OUT_PROJECT CODE BOOK...

SRC_DIR holds BOOK.usfm files; the books go to OUT_PROJECT/BOOK.usfm with a
Settings.xml naming the project CODE (variant "S" of the rules when CODE
ends in "S", so that a third text differs from the second).
"""
import os
import re
import sys

REWORD = [
    ("LORD", "Lord"), ("said", "declared"), ("came", "went"), ("Then", "And then"),
    ("because", "since"), ("great", "mighty"), ("people", "folk"), ("shall", "will"),
    ("went", "travelled"), ("daughter", "girl"), ("answered", "replied"),
]
REWORD_S = [("the", "that"), ("God", "the Almighty"), ("man", "person"), ("And", "Now")]

SETTINGS = """<?xml version="1.0" encoding="utf-8"?>
<ScriptureText>
  <BookSequenceSeparator>; </BookSequenceSeparator>
  <ChapterNumberSeparator>; </ChapterNumberSeparator>
  <ChapterVerseSeparator>:</ChapterVerseSeparator>
  <Copyright>Derived for tests from the Berean Standard Bible, which is in the public domain.</Copyright>
  <DefaultFont>Liberation Serif</DefaultFont>
  <DefaultFontSize>12</DefaultFontSize>
  <Encoding>65001</Encoding>
  <FileNameBookNameForm>MAT</FileNameBookNameForm>
  <FileNamePostPart>.usfm</FileNamePostPart>
  <FileNamePrePart></FileNamePrePart>
  <FullName>Derived test text {code}</FullName>
  <Guid>{guid}</Guid>
  <LanguageIsoCode>en:::</LanguageIsoCode>
  <Name>{code}</Name>
  <NoSpaceBetweenBookAndChapter>False</NoSpaceBetweenBookAndChapter>
  <RangeIndicator>-</RangeIndicator>
  <Versification>4</Versification>
</ScriptureText>
"""


def reword(text, table):
    for a, b in table:
        text = re.sub(r"\b" + re.escape(a) + r"\b", b, text)
    return text


def derive(src, third):
    """The derived text of one book's USFM."""
    table = REWORD + (REWORD_S if third else [])
    salt = 3 if third else 0
    lines = src.split("\n")
    # Verses as units: (chapter, verse, text after the number).
    out = []
    chap = 0
    last_verse = {}
    paras = []  # list of lists of tokens; each paragraph a marker + content pieces
    for line in lines:
        m = re.match(r"\\c (\d+)", line)
        if m:
            chap = int(m.group(1))
        for v in re.findall(r"\\v (\d+)", line):
            last_verse[chap] = int(v)
    chap = 0
    pending_added = None
    for line in lines:
        m = re.match(r"\\c (\d+)", line)
        if m:
            chap = int(m.group(1))
            out.append(line)
            continue
        hm = re.match(r"\\(s\d?) (.*)", line)
        if hm:
            # section heads: some left out, the others reworded
            if (chap + len(hm.group(2)) + salt) % 5 == 0:
                continue
            out.append("\\" + hm.group(1) + " About " + reword(hm.group(2), table))
            continue
        pm = re.match(r"\\(p|q1|q2|m|pmo|li1) (.*)", line)
        if not pm or "\\v " not in line:
            out.append(line)
            continue
        marker, body = pm.group(1), pm.group(2)
        pieces = re.split(r"(\\v \d+ )", body)
        lead = pieces[0]
        verses = []
        for i in range(1, len(pieces), 2):
            verses.append([int(pieces[i][3:-1]), pieces[i + 1]])
        # drop some verses (their text too), keep the first of a chapter
        kept = []
        for v, t in verses:
            if v > 1 and (chap * 7 + v + salt) % 23 == 0:
                continue
            kept.append([v, reword(t, table)])
        # bridge two verses now and then
        merged = []
        for v, t in kept:
            if merged and (chap + v + salt) % 17 == 0 and isinstance(merged[-1][0], int) and merged[-1][0] == v - 1:
                pv, pt = merged.pop()
                merged.append([f"{pv}-{v}", pt.rstrip() + " " + t])
            else:
                merged.append([v, t])
        text = lead + "".join(f"\\v {v} {t}" for v, t in merged)
        if not merged:
            continue
        first = merged[0][0]
        firstnum = int(str(first).split("-")[0])
        # join paragraphs that open with an even verse to the one before
        if marker == "p" and out and firstnum % 2 == 0 and (firstnum + salt) % 3 == 0 \
                and out[-1].startswith("\\p ") and "\\v " in out[-1]:
            out[-1] = out[-1].rstrip() + " " + text
            continue
        # split at a verse divisible by four inside the paragraph
        nums = [str(v) for v, _ in merged]
        split_at = next((n for n in nums[1:] if n.isdigit() and (int(n) + salt) % 4 == 0), None)
        if split_at:
            a, b = text.split(f"\\v {split_at} ", 1)
            out.append(f"\\{marker} " + a.rstrip())
            out.append(f"\\{marker} \\v {split_at} " + b)
        else:
            out.append(f"\\{marker} " + text)
        # a verse added at the end of some chapters
        lv = last_verse.get(chap)
        if lv and any(str(v) == str(lv) for v, _ in merged) and (chap + salt) % 2 == 1:
            out.append(f"\\p \\v {lv + 1} This verse stands in this text alone, at the end of chapter {chap}.")
    return "\n".join(out) + ("\n" if not out or out[-1] else "")


def main(argv):
    if len(argv) < 5:
        print(__doc__)
        return 2
    src, dst, code = argv[1], argv[2], argv[3]
    third = code.endswith("S")
    os.makedirs(dst, exist_ok=True)
    for bk in argv[4:]:
        with open(os.path.join(src, bk + ".usfm"), encoding="utf-8") as f:
            text = f.read()
        text = text.replace("\\id " + bk + " Autogenerated BSB by bsb2usfm", "\\id " + bk + " Derived test text " + code)
        with open(os.path.join(dst, bk + ".usfm"), "w", encoding="utf-8") as f:
            f.write(derive(text, third))
    guid = (code.encode().hex().upper() * 32)[:32]
    with open(os.path.join(dst, "Settings.xml"), "w", encoding="utf-8") as f:
        f.write(SETTINGS.format(code=code, guid=guid))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
