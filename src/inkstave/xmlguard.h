// The one rule of every XML reader of outside files: entity declarations
// are refused (no file read here has a use for them, and they are the road
// to expansion attacks), and no DTD or parameter entity is ever read, so
// nothing outside the document is loaded.
#pragma once

#include <expat.h>

#include <string>

namespace inkstave {

inline std::string entityRefusal(const XML_Char* name)
{
    return std::string("entity declarations are not accepted (\"") + name + "\")";
}

// Installs the rule on a parser whose user data is a Builder with a member
// parser (the XML_Parser) and the text member Error, which receives the
// reason when the parse is stopped.
template <class Builder, std::string Builder::*Error = &Builder::error> void refuseEntityDeclarations(XML_Parser p)
{
    XML_SetEntityDeclHandler(p, [](void* ud, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* b = static_cast<Builder*>(ud);
        b->*Error = entityRefusal(name);
        XML_StopParser(b->parser, XML_FALSE);
    });
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

} // namespace inkstave
