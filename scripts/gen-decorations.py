#!/usr/bin/env python3
# Writes the default decoration PDFs of the data folder (page border,
# section-head band, end-of-book ornament, verse-number star): small
# vector drawings of our own. Run from the data folder.
# Minimal vector PDFs: one page each, drawn with PDF path operators.
import sys
def pdf(path, w, h, content):
    objs = []
    objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    objs.append(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    objs.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %s %s] /Contents 4 0 R /Resources << >> >>" % (w, h)).encode())
    c = content.encode()
    objs.append(b"<< /Length %d >>\nstream\n" % len(c) + c + b"\nendstream")
    out = b"%PDF-1.4\n"
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offs:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    open(path, "wb").write(out)

W, H = 419.53, 595.28  # A5 in points
m = 18
border = ("0.35 0.2 0.1 RG 2 w %.2f %.2f %.2f %.2f re S 0.6 w %.2f %.2f %.2f %.2f re S "
          % (m, m, W - 2*m, H - 2*m, m + 5, m + 5, W - 2*m - 10, H - 2*m - 10))
# corner diamonds
for cx, cy in [(m, m), (W - m, m), (m, H - m), (W - m, H - m)]:
    border += "0.35 0.2 0.1 rg %.2f %.2f m %.2f %.2f l %.2f %.2f l %.2f %.2f l f " % (cx - 6, cy, cx, cy + 6, cx + 6, cy, cx, cy - 6)
pdf("A5 page border.pdf", W, H, border)
# a section-head band: a thin rule above the heading and one below it, each
# with a small diamond at its middle, the space between them left clear for
# the heading's text (the band is centred on the heading's capitals)
sw, sh = 300, 32
head = "0.35 0.2 0.1 RG 0.8 w 0 4 m %d 4 l S 0 28 m %d 28 l S 0.35 0.2 0.1 rg" % (sw, sw)
for cy in (4, 28):
    head += " %d %d m %d %d l %d %d l %d %d l f" % (sw/2 - 6, cy, sw/2, cy + 3, sw/2 + 6, cy, sw/2, cy - 3)
pdf("A5 section head border.pdf", sw, sh, head)
# an end-of-book ornament: three diamonds on a rule
ow, oh = 120, 20
orn = "0.35 0.2 0.1 RG 0.6 w 0 10 m 120 10 l S 0.35 0.2 0.1 rg "
for cx in (40, 60, 80):
    orn += "%d 10 m %d 16 l %d 10 l %d 4 l f " % (cx - 6, cx, cx + 6, cx)
pdf("decoration.pdf", ow, oh, orn)
# a star behind verse numbers: it stands on the line's baseline, its middle
# about where a raised verse number's middle is, and no higher than a
# line of 11 pt type on 13.5 pt leaves clear under the line above
import math
pts = []
for i in range(10):
    r = 5 if i % 2 == 0 else 2.2
    a = math.pi / 2 + i * math.pi / 5
    pts.append((5.5 + r * math.cos(a), 5.5 + r * math.sin(a)))
star = "0.85 0.75 0.55 rg %.2f %.2f m " % pts[0] + " ".join("%.2f %.2f l" % p for p in pts[1:]) + " h f"
pdf("Verse number star.pdf", 11, 11, star)
