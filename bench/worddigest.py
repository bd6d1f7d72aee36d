#!/usr/bin/env python3
"""The pages of a PDF and a digest of its words' positions (pdftotext -bbox), and, page by page, which
pages moved against a digest kept from another print.

usage: worddigest.py PDF [--keep FILE] [--against FILE] [--list N]

Prints "<n> pages, word positions <digest>". --keep writes the page digests to FILE; --against reads
such a file and prints whether the words stand the same, or the pages whose words moved (the first N,
20 by default) and the pages added or lost.
"""
import argparse
import hashlib
import subprocess
import sys


def page_digests(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, check=True).stdout
    pages, whole, cur = [], hashlib.md5(), None
    for line in out.splitlines(keepends=True):
        s = line.lstrip()
        if s.startswith(b"<page "):
            cur = hashlib.md5()
        elif s.startswith(b"</page>"):
            pages.append(cur.hexdigest()[:16])
            cur = None
        elif s.startswith(b"<word "):
            whole.update(line)
            if cur is not None:
                cur.update(s)
    return pages, whole.hexdigest()[:12]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdf")
    ap.add_argument("--keep")
    ap.add_argument("--against")
    ap.add_argument("--list", type=int, default=20)
    a = ap.parse_args()
    pages, whole = page_digests(a.pdf)
    print(f"{len(pages)} pages, word positions {whole}")
    if a.keep:
        with open(a.keep, "w") as f:
            f.write("\n".join(pages) + "\n")
    if a.against:
        with open(a.against) as f:
            before = f.read().split()
        moved = [i + 1 for i in range(min(len(pages), len(before))) if pages[i] != before[i]]
        if not moved and len(pages) == len(before):
            print(f"word positions: the same as {a.against}")
            return 0
        shown = ", ".join(str(p) for p in moved[: a.list]) + (" ..." if len(moved) > a.list else "")
        print(f"word positions: {len(moved)} of {len(before)} pages moved against {a.against}"
              + (f": {shown}" if moved else "")
              + (f"; {len(pages) - len(before):+d} pages" if len(pages) != len(before) else ""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
