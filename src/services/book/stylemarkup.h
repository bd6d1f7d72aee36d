// What connects style sheets to the USFM toolkit: the parsing grammar made
// from a project's style sheets (createGrammar), and the marker token and
// writer hook for the stretch suffix of a marker ("\\p^95": a paragraph set
// at 95% of its natural width).
#pragma once

#include "inkstave/grammar.h"
#include "inkstave/usfmgenerate.h"
#include "inkstave/usfmlexer.h"
#include "services/styles/stylesheet.h"

#include <memory>
#include <string_view>

namespace qs {

// A grammar with the toolkit's own tables, to which every marker of the
// sheets that the toolkit does not know is added with its class and default
// attribute; the TeX command markers are "standalone". Built-in categories
// win over a style sheet.
inkstave::Grammar createGrammar(Sheets& sheets);
// createGrammar of the sheets (of no sheets when null), to share.
std::shared_ptr<inkstave::Grammar> sheetsGrammar(Sheets* sheet);

// A marker token that reads "p^95" as the marker "p" with the attribute
// stretch "0.95"; any other text makes an ordinary token.
class QSXTag : public inkstave::Tag {
public:
    QSXTag(std::string_view text, int l, int c);
};
// The tagger that makes QSXTag tokens, for the parser's options.
inkstave::Tagger qsxTagger();

// The USFM writer hook that writes an element's stretch as "^" and a whole
// percentage after its marker ("\p^95", "\tc1^90-2").
class QSXEmitter : public inkstave::Emitter {
public:
    using Emitter::Emitter;
    void tag(const inkstave::ParentElement& el, std::string_view sep = " ") override;
};
// The emitter factory for the writer's options.
inkstave::EmitterFactory qsxEmitterFactory();

} // namespace qs
