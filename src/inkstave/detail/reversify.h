// Renumbering a book from one versification to another: verse numbers
// remapped, verses that the target counts as one merged, chapter markers (with
// everything between them and their first verse paragraph) moved to where the
// target's chapters begin.
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/versification.h"
#include "inkstave/xmlutils.h"

#include <optional>
#include <string>

namespace inkstave {

struct ReversifyOptions {
    bool reverse = false; // map from the base numbering into src's
    bool keep = false;    // old numbers kept as pubnumber
    bool chnums = false;  // with keep: "chapter:verse" when the chapter changed
};

// Renumbers the tree of book `book` in place from src to tgt (null: the base
// numbering). Nothing is lost: material between a chapter marker and its
// first verse paragraph travels with the chapter, or stays where it was when
// no target chapter of that number begins. Verse numbers that do not read as
// references raise RefSyntaxError; a chapter number that is not a whole
// number std::invalid_argument.
void reversify(ParentElement& root, const std::string& book, const Grammar& grammar, const Versification& src,
               const Versification* tgt, const ReversifyOptions& opts = {});

} // namespace inkstave
