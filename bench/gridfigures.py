#!/usr/bin/env python3
"""Baseline-grid figures of a printed two-column PDF, from its word boxes (pdftotext -bbox).

usage: gridfigures.py PDF [--step BP] [--tol BP] [--list N]

Body lines are the rows of words of the body's size (the most common word height; running heads, notes,
verse numbers and titles differ), in the left or right half of the page; a row with a word across the middle
is full width (a title or an introduction) and left out. A two-column page has at least five body lines in
each column. It is on the grid when every body line of both columns stands a whole number of line steps
below the page's first body line. A spread step is a step between two lines of a column that is longer
than a line but not a whole number of lines (space added between the lines of a column that came out
short). The line step is the most common step between lines unless --step gives it (in PDF points).

Prints: pages, two-column pages, the share of them on the grid, spread steps, the pages with four or more
of them, and with --list N the first N pages off the grid with their worst line. Then the body lines on
each book's last page (a book starts at the first page of its verses' named destinations, pdfinfo -dests;
it ends on the page before the next book's first), the books whose last page holds fewer than six, and the
lines of a column that hold an em dash alone."""
import argparse
import collections
import html
import re
import subprocess
import sys


def pages_of(pdf):
    out = subprocess.run(['pdftotext', '-bbox', pdf, '-'], capture_output=True, text=True, check=True).stdout
    word = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>')
    for w, body in re.findall(r'<page width="([\d.]+)" height="[\d.]+">(.*?)</page>', out, re.S):
        yield float(w), [(float(a), float(b), float(c), float(d), html.unescape(t)) for a, b, c, d, t in
                         word.findall(body)]


def columns(width, words, size):
    """The baselines (word bottoms) of the body lines of each column, top first."""
    body = [x for x in words if abs((x[3] - x[1]) - size) < 0.25]
    mid = width / 2
    rows = collections.defaultdict(list)
    for x in body:
        rows[round(x[3], 1)].append(x)
    left, right = set(), set()
    for row in rows.values():
        if any(x[0] < mid - 2 and x[2] > mid + 2 for x in row):
            continue  # full width
        y = row[0][3]
        if any(x[2] <= mid + 2 for x in row):
            left.add(y)
        if any(x[0] >= mid - 2 for x in row):
            right.add(y)
    # a row split in two by a box a little higher or lower (another face) is one line
    def merge(ys):
        out = []
        for y in sorted(ys):
            if out and y - out[-1] < 1.0:
                continue
            out.append(y)
        return out
    return merge(left), merge(right)


def book_ends(pdf, npages):
    """(book, its last page) in page order, from the PDF's verse destinations ("GEN.1:1")."""
    out = subprocess.run(['pdfinfo', '-dests', pdf], capture_output=True, text=True).stdout
    first = {}
    for page, book in re.findall(r'^\s*(\d+) .*"([1-4A-Z][A-Z0-9]{2})\.\d+:', out, re.M):
        first[book] = min(first.get(book, int(page)), int(page))
    order = sorted(first.items(), key=lambda x: x[1])
    return [(b, (order[i + 1][1] - 1) if i + 1 < len(order) else npages) for i, (b, _) in enumerate(order)]


def dash_lines(width, words):
    """Rows of a column (or of the page) whose only word is an em dash."""
    mid = width / 2
    rows = collections.defaultdict(list)
    for x in words:
        rows[(round(x[3]), x[2] <= mid + 2)].append(x[4])
    return sum(1 for ws in rows.values() if ws == ['\u2014'])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pdf')
    ap.add_argument('--step', type=float)
    ap.add_argument('--tol', type=float, default=0.3)
    ap.add_argument('--list', type=int, default=0)
    a = ap.parse_args()
    pages = list(pages_of(a.pdf))
    heights = collections.Counter(round(x[3] - x[1], 1) for _, ws in pages for x in ws)
    size = heights.most_common(1)[0][0] if heights else 0
    cols = [columns(w, ws, size) for w, ws in pages]
    step = a.step
    if not step:
        gaps = [b - y for c in cols for col in c for y, b in zip(col, col[1:])]
        mode = collections.Counter(round(g, 1) for g in gaps).most_common(1)[0][0] if gaps else 1.0
        near = [g for g in gaps if abs(g - mode) < 0.2]
        step = sum(near) / len(near) if near else mode
    two = ongrid = spread = spread4 = 0
    off = []
    for n, (left, right) in enumerate(cols, 1):
        if len(left) < 5 or len(right) < 5:
            continue
        two += 1
        y0 = min(left[0], right[0])
        worst = max(abs((y - y0) / step - round((y - y0) / step)) * step for y in left + right)
        if worst <= a.tol:
            ongrid += 1
        else:
            off.append((n, worst))
        k = 0
        for col in (left, right):
            for y, b in zip(col, col[1:]):
                g = b - y
                if g > step + a.tol and abs(g / step - round(g / step)) * step > a.tol:
                    k += 1
        spread += k
        spread4 += k >= 4
    pct = lambda m: f"{100 * m / max(two, 1):.1f}%"
    print(f"pages={len(pages)} two-column={two} step={step:.3f}bp on-grid={ongrid} ({pct(ongrid)}) "
          f"spread-steps={spread} pages-with-4+={spread4} ({pct(spread4)})")
    for n, worst in off[:a.list]:
        print(f"  page {n}: a line {worst:.2f}bp off the grid")
    ends = [(b, len(cols[p - 1][0]) + len(cols[p - 1][1])) for b, p in book_ends(a.pdf, len(pages)) if p >= 1]
    if ends:
        print("last-page lines: " + " ".join(f"{b} {n}" for b, n in ends))
        short = [f"{b} {n}" for b, n in ends if n < 6]
        print(f"books ending with fewer than 6 lines: {len(short)}" + (f" ({', '.join(short)})" if short else ""))
    print(f"lines holding an em dash alone: {sum(dash_lines(w, ws) for w, ws in pages)}")


if __name__ == '__main__':
    sys.exit(main())
