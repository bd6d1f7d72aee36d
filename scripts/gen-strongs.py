#!/usr/bin/env python3
"""Makes the program's small Strong's data from the repository's own public
domain English text (tests/data/bsb):

  data/xrefs/strongs_info.xml  one <strong> per term of the table below
  data/xrefs/strongs.xml       per verse that uses a term's English words,
                               an <xref> whose <ref strongs="..."> items
                               point to the next two verses using the term

The term table (number, term id, lemma, transliteration, English gloss and
the English words searched for) is written here by hand; the numbers are
those of Strong's public-domain concordance. This is sample data for tests
and demonstrations, not a lexicon.

    scripts/gen-strongs.py [BSBDIR [OUTDIR]]
"""
import os
import re
import sys
from xml.sax.saxutils import escape, quoteattr

TERMS = [
    # number, btid, lemma, translit, gloss, words
    ("H430", "אֱלֹהִים", "אֱלֹהִים", "elohim", "God", ["God"]),
    ("H3068", "יְהוָה", "יְהוָה", "YHWH", "the LORD", ["LORD"]),
    ("H7307", "רוּחַ", "רוּחַ", "ruach", "spirit, wind", ["Spirit", "wind"]),
    ("H157", "אָהַב", "אָהַב", "ahab", "to love", ["love", "loves", "loved"]),
    ("H2617", "חֶסֶד", "חֶסֶד", "chesed", "loving devotion", ["devotion", "kindness"]),
    ("H1697", "דָּבָר", "דָּבָר", "dabar", "word, matter", ["word", "words"]),
    ("H5030", "נָבִיא", "נָבִיא", "nabi", "prophet", ["prophet", "prophets"]),
    ("H2403", "חַטָּאת", "חַטָּאת", "chattath", "sin", ["sin", "sins"]),
    ("H7965", "שָׁלוֹם", "שָׁלוֹם", "shalom", "peace", ["peace"]),
    ("H8064", "שָׁמַיִם", "שָׁמַיִם", "shamayim", "heavens", ["heavens", "sky"]),
    ("H776", "אֶרֶץ", "אֶרֶץ", "erets", "earth, land", ["earth", "land"]),
    ("H6944", "קֹדֶשׁ", "קֹדֶשׁ", "qodesh", "holiness", ["holy"]),
    ("H4428", "מֶלֶךְ", "מֶלֶךְ", "melek", "king", ["king", "kings"]),
    ("H1121", "בֵּן", "בֵּן", "ben", "son", ["son", "sons"]),
    ("H1", "אָב", "אָב", "ab", "father", ["father", "fathers"]),
    ("H4397", "מַלְאָךְ", "מַלְאָךְ", "malak", "messenger, angel", ["angel", "messenger"]),
    ("H3519", "כָּבוֹד", "כָּבוֹד", "kabod", "glory", ["glory"]),
    ("H3444", "יְשׁוּעָה", "יְשׁוּעָה", "yeshuah", "salvation", ["salvation"]),
    ("H571", "אֱמֶת", "אֱמֶת", "emeth", "faithfulness, truth", ["faithfulness"]),
    ("H1350", "גָּאַל", "גָּאַל", "gaal", "to redeem", ["redeem", "redeemer", "kinsman-redeemer"]),
    ("H3220", "יָם", "יָם", "yam", "sea", ["sea"]),
    ("H1709", "דָּג", "דָּג", "dag", "fish", ["fish"]),
    ("H5210", "נִינְוֵה", "נִינְוֵה", "Nineveh", "Nineveh", ["Nineveh"]),
    ("H7327", "רוּת", "רוּת", "Ruth", "Ruth", ["Ruth"]),
    ("H5281", "נָעֳמִי", "נָעֳמִי", "Naomi", "Naomi", ["Naomi"]),
    ("H1162", "בֹּעַז", "בֹּעַז", "Boaz", "Boaz", ["Boaz"]),
    ("G2316", "θεός", "θεός", "theos", "God", ["God"]),
    ("G2962", "κύριος", "κύριος", "kyrios", "Lord", ["Lord"]),
    ("G2424", "Ἰησοῦς", "Ἰησοῦς", "Iēsous", "Jesus", ["Jesus"]),
    ("G5547", "Χριστός", "Χριστός", "Christos", "Christ", ["Christ"]),
    ("G4151", "πνεῦμα", "πνεῦμα", "pneuma", "spirit", ["Spirit", "spirit"]),
    ("G26", "ἀγάπη", "ἀγάπη", "agapē", "love", ["love"]),
    ("G25", "ἀγαπάω", "ἀγαπάω", "agapaō", "to love", ["loved", "loves", "beloved"]),
    ("G4102", "πίστις", "πίστις", "pistis", "faith", ["faith"]),
    ("G5485", "χάρις", "χάρις", "charis", "grace", ["grace"]),
    ("G3056", "λόγος", "λόγος", "logos", "word", ["word", "message"]),
    ("G932", "βασιλεία", "βασιλεία", "basileia", "kingdom", ["kingdom"]),
    ("G3101", "μαθητής", "μαθητής", "mathētēs", "disciple", ["disciples", "disciple"]),
    ("G4396", "προφήτης", "προφήτης", "prophētēs", "prophet", ["prophet", "prophets"]),
    ("G266", "ἁμαρτία", "ἁμαρτία", "hamartia", "sin", ["sin", "sins"]),
    ("G1515", "εἰρήνη", "εἰρήνη", "eirēnē", "peace", ["peace"]),
    ("G2222", "ζωή", "ζωή", "zōē", "life", ["life"]),
    ("G4990", "σωτήρ", "σωτήρ", "sōtēr", "saviour", ["Savior"]),
    ("G3772", "οὐρανός", "οὐρανός", "ouranos", "heaven", ["heaven"]),
    ("G40", "ἅγιος", "ἅγιος", "hagios", "holy", ["holy", "saints"]),
    ("G5207", "υἱός", "υἱός", "huios", "son", ["Son", "son"]),
    ("G3962", "πατήρ", "πατήρ", "patēr", "father", ["Father", "father"]),
    ("G32", "ἄγγελος", "ἄγγελος", "angelos", "angel, messenger", ["angel", "angels"]),
    ("G1391", "δόξα", "δόξα", "doxa", "glory", ["glory"]),
    ("G4991", "σωτηρία", "σωτηρία", "sōtēria", "salvation", ["salvation"]),
    ("G1680", "ἐλπίς", "ἐλπίς", "elpis", "hope", ["hope"]),
    ("G225", "ἀλήθεια", "ἀλήθεια", "alētheia", "truth", ["truth"]),
    ("G2281", "θάλασσα", "θάλασσα", "thalassa", "sea", ["sea"]),
]

BOOKS = ["GEN", "EXO", "LEV", "NUM", "DEU", "JOS", "JDG", "RUT", "1SA", "2SA", "1KI", "2KI", "1CH", "2CH", "EZR",
         "NEH", "EST", "JOB", "PSA", "PRO", "ECC", "SNG", "ISA", "JER", "LAM", "EZK", "DAN", "HOS", "JOL", "AMO",
         "OBA", "JON", "MIC", "NAM", "HAB", "ZEP", "HAG", "ZEC", "MAL", "MAT", "MRK", "LUK", "JHN", "ACT", "ROM",
         "1CO", "2CO", "GAL", "EPH", "PHP", "COL", "1TH", "2TH", "1TI", "2TI", "TIT", "PHM", "HEB", "JAS", "1PE",
         "2PE", "1JN", "2JN", "3JN", "JUD", "REV"]
NT = set(BOOKS[BOOKS.index("MAT"):])


def readbook(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"\\f .*?\\f\*|\\x .*?\\x\*", " ", text, flags=re.S)
    chap, out = 0, []
    for m in re.finditer(r"\\c (\d+)|\\v (\d+)\S*\s([^\\]*(?:\\(?![cv] )[^\\]*)*)", text):
        if m.group(1):
            chap = int(m.group(1))
        else:
            out.append((chap, int(m.group(2)), re.sub(r"\\\S+", " ", m.group(3))))
    return out


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bsb = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "tests", "data", "bsb")
    outdir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "data", "xrefs")
    os.makedirs(outdir, exist_ok=True)
    res = [(t, re.compile(r"\b(?:" + "|".join(map(re.escape, t[5])) + r")\b")) for t in TERMS]
    occ = {t[0]: [] for t in TERMS}   # number -> [(bk, c, v)]
    perverse = []                      # (bk, c, v, [numbers])
    for bk in BOOKS:
        path = os.path.join(bsb, bk + ".usfm")
        if not os.path.exists(path):
            continue
        nt = bk in NT
        for c, v, txt in readbook(path):
            nums = []
            for t, rx in res:
                if (t[0][0] == "G") != nt:
                    continue
                if rx.search(txt):
                    nums.append(t[0])
                    occ[t[0]].append((bk, c, v))
            if nums:
                perverse.append((bk, c, v, nums))
    index = {n: {r: i for i, r in enumerate(lst)} for n, lst in occ.items()}

    with open(os.path.join(outdir, "strongs_info.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<strongs>\n')
        for num, btid, lemma, translit, gloss, words in TERMS:
            head = occ[num][0] if occ[num] else None
            headattr = ' head="%s %d:%d"' % head if head else ""
            f.write('  <strong ref="%s" btid=%s lemma=%s translit=%s%s>\n' %
                    (num, quoteattr(btid), quoteattr(lemma), quoteattr(translit), headattr))
            f.write('    <trans xml:lang="en" gloss=%s>%s</trans>\n' % (quoteattr(gloss), escape(gloss)))
            f.write('  </strong>\n')
        f.write('</strongs>\n')

    with open(os.path.join(outdir, "strongs.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<xrefs>\n')
        for bk, c, v, nums in perverse:
            f.write('<xref ref="%s %d:%d">' % (bk, c, v))
            for n in nums:
                lst = occ[n]
                i = index[n][(bk, c, v)]
                others = [r for r in lst[i + 1:i + 3]] or [r for r in lst[max(0, i - 2):i]]
                refs = "; ".join("%s %d:%d" % r for r in others)
                f.write('<ref strongs="%s">%s</ref>' % (n, refs))
            f.write('</xref>\n')
        f.write('</xrefs>\n')
    print("%d terms, %d verses" % (len(TERMS), len(perverse)))


if __name__ == "__main__":
    main()
