#!/usr/bin/env python3
"""What a typesetter sends back, counted on a printed PDF from its word boxes (pdftotext -bbox) and its
verse destinations (pdfinfo -dests), with the job's log and layout report (JOB.log, JOB.html in the print
folder) beside it for what the print says of itself.

usage: pagefaults.py PDF [JOB] [--list N]

Prints one line for each of:
  runt last pages  books whose last page holds fewer than 4 body lines (its columns together)
  wrong heads      pages whose running head names another verse than the first that starts on the page
                   (of the pages on which a verse starts and that have a head)
  below            pages with a body line lower than the foot most pages without notes end on
  short pages      pages each of whose columns ends a line or more above the room the page's notes
                   leave; "unsaid" those the log (and so the layout report) does not name with a reason
                   ("Short page N: ..." lines); "3+" those short by three lines or more
  one-word tops    columns whose first line is a paragraph's one-word last line (the line before it, the
                   previous column's last, runs to the column's edge: prose), at the top of a page and of
                   a right-hand column; "said" those the report's summary names, and the report's own
                   count (poetry's runovers too)

Body lines are the rows of words of the body's size (the most common word height), notes the smaller
words below them. The room a page's notes leave is the lowest line of the page's grid that stands at
least as far above the notes' first line as the lines of any page stand (the least such distance of the
pages whose notes reach the foot of the page); without notes the lowest line any page sets.
"""
import argparse
import collections
import html
import re
import subprocess
import sys

WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>')
PAGE = re.compile(r'<page width="([\d.]+)"')


def pages_of(pdf):
    """[(width, [(x0, y0, x1, y1, text)])] of the PDF's pages."""
    out = subprocess.run(['pdftotext', '-bbox', pdf, '-'], capture_output=True, text=True, check=True).stdout
    pages = []
    for line in out.splitlines():
        m = WORD.search(line)
        if m:
            pages[-1][1].append((float(m[1]), float(m[2]), float(m[3]), float(m[4]), html.unescape(m[5])))
            continue
        m = PAGE.search(line)
        if m:
            pages.append((float(m[1]), []))
    return pages


def dests_of(pdf):
    """page -> [(book, chapter, verse)] of the verses whose destinations stand on it."""
    out = subprocess.run(['pdfinfo', '-dests', pdf], capture_output=True, text=True).stdout
    pages = collections.defaultdict(list)
    for page, book, c, v in re.findall(r'^\s*(\d+) .*?"([1-4A-Z][A-Z0-9]{2})\.(\d+):(\d+)[^"]*"\s*$', out, re.M):
        pages[int(page)].append((book, int(c), int(v)))
    return pages


def rows_of(words, tol=1.0):
    """Words grouped into rows by their feet, top first; each row's words left to right."""
    rows = []
    for w in sorted(words, key=lambda x: x[3]):
        if rows and w[3] - rows[-1][0] < tol:
            rows[-1][1].append(w)
        else:
            rows.append((w[3], [w]))
    return [(y, sorted(ws)) for y, ws in rows]


class Page:
    def __init__(self, number, width, words, size):
        self.number = number
        mid = width / 2
        allrows = rows_of(words, 2.0)
        self.head = None
        headfoot = -1
        if len(allrows) > 1:
            top, below = allrows[0][1], allrows[1][1]
            if min(x[1] for x in below) - max(x[3] for x in top) > 0.3 * size:
                self.head = ' '.join(x[4] for x in top)
                headfoot = max(x[3] for x in top)
        rows = rows_of([x for x in words if abs((x[3] - x[1]) - size) < 0.25 and x[3] > headfoot + 0.5])
        left, right, full = [], [], []
        for y, ws in rows:
            if any(x[0] < mid - 2 and x[2] > mid + 2 for x in ws):
                full.append(y)
                continue
            lw = [x for x in ws if x[2] <= mid + 2]
            rw = [x for x in ws if x[0] >= mid - 2]
            if lw:
                left.append((y, lw))
            if rw:
                right.append((y, rw))
        # two columns: rows in either half, none across the middle between or below them
        self.cols = [left, right]
        if len(left) < 2 or len(right) < 2 or any(y > min(left[0][0], right[0][0]) for y in full):
            self.cols = [rows]
        self.cols = [c for c in self.cols if c]
        lowest = max((c[-1][0] for c in self.cols), default=0)
        notes = [x for x in words if x[3] - x[1] < size - 0.5 and x[1] > lowest]
        # (not the foot line: a folio alone on its row)
        notes = [x for y, ws in rows_of(notes) if not (len(ws) == 1 and ws[0][4].isdigit()) for x in ws]
        self.notes_top = min((x[1] for x in notes), default=None)
        self.notes_foot = max((x[3] for x in notes), default=None)

    def lines(self):
        return sum(len(c) for c in self.cols)


def first_ref(head):
    m = re.search(r'(\d+):(\d+)', head or '')
    return (int(m.group(1)), int(m.group(2))) if m else None


def said(text, pattern):
    return {int(p) for p in re.findall(pattern, text)}


def reported_tops(report):
    """The pages of the one-word column tops the report's summary names, and their number."""
    m = re.search(r'One-word lines at the top of a column:</b> (\d+)([^<]*)', report)
    if not m:
        return set(), None
    return {int(p) for p in re.findall(r'(\d+) \(', m.group(2))}, int(m.group(1))


def measure(pdf, log='', report=''):
    raw = pages_of(pdf)
    heights = collections.Counter(round(x[3] - x[1], 1) for _, ws in raw for x in ws)
    size = heights.most_common(1)[0][0] if heights else 0
    pages = [Page(i, w, ws, size) for i, (w, ws) in enumerate(raw, 1)]
    dests = dests_of(pdf)
    # books: first and last page from the verse destinations
    first = {}
    for page in sorted(dests):
        for b, _, _ in dests[page]:
            first.setdefault(b, page)
    order = sorted(first.items(), key=lambda x: x[1])
    rank = {b: i for i, (b, _) in enumerate(order)}
    ends = {b: (order[i + 1][1] - 1 if i + 1 < len(order) else len(pages)) for i, (b, _) in enumerate(order)}
    lastpages, firstpages = set(ends.values()), set(first.values())

    gaps = [b[0] - t[0] for p in pages for c in p.cols for t, b in zip(c, c[1:])]
    mode = collections.Counter(round(g, 1) for g in gaps).most_common(1)[0][0] if gaps else 1.0
    near = [g for g in gaps if abs(g - mode) < 0.2]
    step = sum(near) / len(near) if near else mode
    bottom = max((c[-1][0] for p in pages for c in p.cols), default=0)
    foot = max((p.notes_foot for p in pages if p.notes_foot), default=0)
    keep = min((p.notes_top - c[-1][0] for p in pages if p.notes_foot and p.notes_foot > foot - 2 and
                p.number not in lastpages for c in p.cols), default=0)

    out = {'pages': len(pages), 'step': step, 'runts': [], 'heads': [], 'judged': 0, 'short': [], 'tops': []}
    # lines below the text block: lower than the lowest foot most pages without notes end on, by half a line
    feet = collections.Counter(round(max(c[-1][0] for c in p.cols), 1) for p in pages if p.cols and not p.notes_top)
    usual = feet.most_common(1)[0][0] if feet else 0
    out['below'] = sorted({p.number for p in pages for c in p.cols if c[-1][0] > usual + step / 2})
    for b, p in ends.items():
        if pages[p - 1].lines() < 4:
            out['runts'].append((b, p, pages[p - 1].lines()))
    for p in pages:
        starts = sorted(dests.get(p.number, []), key=lambda r: (rank[r[0]], r[1], r[2]))
        ref = first_ref(p.head)
        if starts and ref:
            out['judged'] += 1
            if ref != starts[0][1:]:
                out['heads'].append((p.number, p.head, '%s %d:%d' % starts[0]))
    named = said(log, r'Short page (\d+):')
    for p in pages:
        if not p.cols or p.lines() < 4:
            continue
        y0 = min(c[0][0] for c in p.cols)
        # (no more room than the closest page shows: the page builder's own allowance is already in that
        # page, and a page that misses its line by a hair of that allowance is full; the small terms only
        # absorb the positions' rounding)
        room = bottom if p.notes_top is None else min(bottom, p.notes_top - keep + 0.001)
        last = y0 + int((room - y0) / step + 0.0001) * step
        falls = [round((last - c[-1][0]) / step) for c in p.cols]
        if min(falls) >= 1:
            out['short'].append((p.number, min(falls), p.number in lastpages, p.number in named))
    told, out['reported tops'] = reported_tops(report)
    before = None  # the last row of the column before and that column's right edge
    for p in pages:
        for k, col in enumerate(p.cols):
            edge = max(x[2] for _, ws in col for x in ws)
            left = min(x[0] for _, ws in col for x in ws)
            if before and not (k == 0 and p.number in firstpages):
                ws = col[0][1]
                letters = [x for x in ws if re.search(r'[^\W\d_]', x[4])]
                bedge, bws = before
                runs = max(x[2] for x in bws) > bedge - 1.5
                centred = abs((ws[0][0] + ws[-1][2]) / 2 - (left + edge) / 2) < 6 and ws[0][0] > left + 20
                if len(letters) == 1 and len(ws) == 1 and runs and not centred:
                    out['tops'].append((p.number, 'AB'[k] if len(p.cols) == 2 else 'A', letters[0][4],
                                        p.number in told))
            before = (edge, col[-1][1])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('pdf')
    ap.add_argument('job', nargs='?')
    ap.add_argument('--list', type=int, default=8)
    a = ap.parse_args()
    read = lambda ext: open(a.job + ext, encoding='utf-8', errors='replace').read() if a.job else ''
    m = measure(a.pdf, read('.log'), read('.html'))
    n = a.list
    print(f"pages={m['pages']} line={m['step']:.2f}")
    print(f"runt last pages (fewer than 4 lines): {len(m['runts'])}" +
          ''.join(f" {b} p.{p} ({k})" for b, p, k in m['runts']))
    print(f"lines below the text block: {len(m['below'])}" + ''.join(f" p.{p}" for p in m['below'][:n]))
    print(f"wrong heads: {len(m['heads'])} of {m['judged']} pages" +
          ''.join(f"\n  p.{p}: \"{h}\", first verse {r}" for p, h, r in m['heads'][:n]))
    short, unsaid = m['short'], [s for s in m['short'] if not s[3]]
    print(f"short pages: {len(short)} ({sum(s[1] >= 3 for s in short)} by 3+ lines, {sum(s[2] for s in short)} "
          f"books' last), unsaid {len(unsaid)} ({sum(s[1] >= 3 for s in unsaid)} by 3+ lines)" +
          ''.join(f" p.{p}({k})" for p, k, _, _ in unsaid[:n]))
    tops = m['tops']
    print(f"one-word tops: {len(tops)} ({sum(t[1] == 'A' for t in tops)} at a page's top), said "
          f"{sum(t[3] for t in tops)}, the report's count {m['reported tops']}" +
          ''.join(f" p.{p}{c} {w}" for p, c, w, _ in tops[:n]))


if __name__ == '__main__':
    sys.exit(main())
