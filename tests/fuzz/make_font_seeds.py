#!/usr/bin/env python3
"""Writes the seed corpus of the font-file fuzz target (corpus/ttfont/):
small handmade TrueType files and a collection, holding the tables the font
reader looks at (names, metrics, glyph boxes, a character map for FreeType,
OpenType features and language systems, Graphite feature and language
tables), plus truncations. No real font is copied.

    tests/fuzz/make_font_seeds.py [OUTPUT-FOLDER]
"""
import os
import struct
import sys


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def tag(t):
    return t.encode("ascii")


def name_table(names):
    recs, store = b"", b""
    for nid, text in sorted(names.items()):
        s = text.encode("utf-16-be")
        recs += be16(3) + be16(1) + be16(0x409) + be16(nid) + be16(len(s)) + be16(len(store))
        store += s
    # a Unicode-platform record too, and one of a language the reader skips
    s = "Uni".encode("utf-16-be")
    recs += be16(0) + be16(3) + be16(0) + be16(300) + be16(len(s)) + be16(len(store))
    store += s
    recs += be16(1) + be16(0) + be16(0) + be16(301) + be16(2) + be16(0)
    count = len(names) + 2
    return be16(0) + be16(count) + be16(6 + 12 * count) + recs + store


def head(upem=1000, loc_format=0):
    t = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0x000B) + be16(upem)
    t += b"\0" * 16  # created, modified
    t += be16(0) + be16(0) + be16(600) + be16(700)  # bounding box
    t += be16(0) + be16(8) + be16(0) + be16(loc_format) + be16(0)
    return t


def hhea(nmetrics, ascent=800, descent=-200):
    t = be32(0x00010000) + be16(ascent) + be16(descent) + be16(0) + be16(600)
    t += b"\0" * (34 - len(t))
    return t + be16(nmetrics)


def maxp(nglyphs):
    return be32(0x00010000) + be16(nglyphs) + b"\0" * 26


def hmtx(nglyphs):
    return b"".join(be16(500 + 10 * i) + be16(50) for i in range(nglyphs))


def glyph_square(x0, y0, x1, y1):
    # one contour, four on-curve points, coordinates as 16-bit deltas
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    t = be16(1) + be16(x0) + be16(y0) + be16(x1) + be16(y1)
    t += be16(3) + be16(0)  # end point of the contour, no instructions
    t += bytes([1, 1, 1, 1])  # flags: on curve, 16-bit x and y deltas
    px = py = 0
    xs = ys = b""
    for x, y in pts:
        xs += be16(x - px)
        ys += be16(y - py)
        px, py = x, y
    t += xs + ys
    while len(t) % 2:
        t += b"\0"
    return t


def glyf_loca(glyphs):
    glyf, loca = b"", b""
    for g in glyphs:
        loca += be16(len(glyf) // 2)
        glyf += g
    loca += be16(len(glyf) // 2)
    return glyf, loca


def cmap(mapping):
    # format 4: one segment per code point plus the final 0xFFFF segment
    codes = sorted(mapping)
    segs = [(c, c, mapping[c]) for c in codes] + [(0xFFFF, 0xFFFF, 0)]
    n = len(segs)
    ends = b"".join(be16(e) for _, e, _ in segs)
    starts = b"".join(be16(s) for s, _, _ in segs)
    deltas = b"".join(be16((g - s) if s != 0xFFFF else 1) for s, _, g in segs)
    ranges = be16(0) * n
    body = be16(2 * n) + be16(2) + be16(0) + be16(0) + ends + be16(0) + starts + deltas + ranges
    sub = be16(4) + be16(6 + len(body)) + be16(0) + body
    return be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + sub


def post(glyph_names):
    # version 2 with custom names for glyphs past .notdef
    t = be32(0x00020000) + b"\0" * 28 + be16(len(glyph_names))
    extra = b""
    custom = 0
    for n in glyph_names:
        if n == ".notdef":
            t += be16(0)
        else:
            t += be16(258 + custom)
            custom += 1
            extra += bytes([len(n)]) + n.encode("ascii")
    return t + extra


def layout(langs, features):
    """GSUB with one latn script holding langs and the given features:
    (tag, params) where params is b"" or feature parameter bytes."""
    langsys = be16(0) + be16(0xFFFF) + be16(len(features)) + b"".join(be16(i) for i in range(len(features)))
    # every language system points at one shared LangSys after the records
    script = be16(0) + be16(len(langs))
    for lt in langs:
        script += tag((lt + "    ")[:4]) + be16(4 + 6 * len(langs))
    script += langsys
    script_list = be16(1) + tag("latn") + be16(8) + script
    recs, bodies = b"", b""
    rec_end = 2 + 6 * len(features)
    for ft, params in features:
        at = rec_end + len(bodies)
        recs += tag(ft) + be16(at)
        if params:
            bodies += be16(4) + be16(0) + params
        else:
            bodies += be16(0) + be16(0)
    feature_list = be16(len(features)) + recs + bodies
    lookup_list = be16(0)
    off_scripts = 10
    off_features = off_scripts + len(script_list)
    off_lookups = off_features + len(feature_list)
    return be32(0x00010000) + be16(off_scripts) + be16(off_features) + be16(off_lookups) + script_list + \
        feature_list + lookup_list


def feat(features):
    """Graphite Feat version 2: (id, label name id, [(value, name id)])."""
    n = len(features)
    t = be32(0x00020000) + be16(n) + be16(0) + be32(0)
    settings_at = 12 + 16 * n
    recs, sets = b"", b""
    for fid, label, settings in features:
        recs += be32(fid) + be16(len(settings)) + be16(0) + be32(settings_at + len(sets)) + be16(0) + be16(label)
        for value, nid in settings:
            sets += be16(value) + be16(nid)
    return t + recs + sets


def sill(langs):
    """Graphite Sill: (language code, [(feature id, value)])."""
    n = len(langs)
    t = be32(0x00010000) + be16(n) + be16(0) + be16(0) + be16(0)
    at = 12 + 8 * (n + 1)
    recs, sets = b"", b""
    for code, settings in langs:
        recs += tag((code + "    ")[:4]) + be16(len(settings)) + be16(at + len(sets))
        for fid, value in settings:
            sets += be32(fid) + be16(value) + be16(0)
    recs += tag("    ") + be16(0) + be16(at + len(sets))  # the closing record
    return t + recs + sets


def font_file(tables, sfnt=0x00010000):
    tags = sorted(tables)
    n = len(tags)
    out = be32(sfnt) + be16(n) + be16(16) + be16(0) + be16(0)
    offset = 12 + 16 * n
    dirs, data = b"", b""
    for t in tags:
        body = tables[t]
        dirs += tag(t) + be32(0) + be32(offset + len(data)) + be32(len(body))
        data += body
        while len(data) % 4:
            data += b"\0"
    return out + dirs + data


def base_tables(family, style="Regular", extra_names=None):
    glyph_names = [".notdef", "A", "uni4E00"]
    glyf, loca = glyf_loca([b"", glyph_square(50, 0, 450, 700), glyph_square(0, -100, 900, 800)])
    names = {1: family, 2: style, 4: family + " " + style, 6: family.replace(" ", "") + "-" + style}
    names.update(extra_names or {})
    return {
        "head": head(),
        "hhea": hhea(len(glyph_names)),
        "maxp": maxp(len(glyph_names)),
        "hmtx": hmtx(len(glyph_names)),
        "cmap": cmap({0x41: 1, 0x4E00: 2}),
        "loca": loca,
        "glyf": glyf,
        "post": post(glyph_names),
        "name": name_table(names),
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "ttfont")
    os.makedirs(out, exist_ok=True)
    files = {}

    t = base_tables("Face")
    files["plain.ttf"] = font_file(t)

    cv_params = be16(0) + be16(256) + be16(257) + be16(258) + be16(2) + be16(259)
    ss_params = be16(0) + be16(260)
    t = base_tables("Face", "Bold Italic", {256: "Alternate a", 257: "Tip", 258: "aa", 259: "One", 260: "Set one"})
    t["GSUB"] = layout(["DEU", "ROM", "ZZZ"], [("liga", b""), ("cv01", cv_params), ("ss01", ss_params),
                                               ("ccmp", b""), ("zzzz", b"")])
    t["GPOS"] = layout(["TRK"], [("kern", b"")])
    files["opentype.ttf"] = font_file(t)

    t = base_tables("Graph", extra_names={256: "Serifs", 257: "On", 258: "Off"})
    t["Feat"] = feat([(tag_num("sers"), 256, [(1, 257), (0, 258)]), (1024, 256, [(0, 258)])])
    t["Sill"] = sill([("en", [(tag_num("sers"), 0)]), ("fr", [(1024, 0)])])
    t["Silf"] = be32(0x00050000)
    files["graphite.ttf"] = font_file(t)

    # a collection of two faces sharing the glyph tables
    a = font_file(base_tables("Other"))
    b = font_file(base_tables("Face", "Italic"))
    hdr = tag("ttcf") + be32(0x00010000) + be32(2)
    off_a = len(hdr) + 8
    off_b = off_a + len(a)
    files["collection.ttc"] = hdr + be32(off_a) + be32(off_b) + rebase(a, off_a) + rebase(b, off_b)

    # truncations and a table past the end
    plain = files["plain.ttf"]
    for n in (11, 40, 200, len(plain) - 10):
        files["plain-cut%d.ttf" % n] = plain[:n]
    bad = bytearray(plain)
    bad[12 + 8:12 + 12] = be32(0x7FFFFFF0)  # first table's offset far past the end
    files["badoffset.ttf"] = bytes(bad)

    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def tag_num(t):
    return struct.unpack(">I", tag(t))[0]


def rebase(font, base):
    """Moves a font file's table offsets by base (for a collection)."""
    n = struct.unpack(">H", font[4:6])[0]
    f = bytearray(font)
    for i in range(n):
        at = 12 + 16 * i + 8
        f[at:at + 4] = be32(struct.unpack(">I", font[at:at + 4])[0] + base)
    return bytes(f)


if __name__ == "__main__":
    main()
