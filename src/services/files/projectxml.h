// The small XML files of a project folder (its settings, book names and
// language data) read into a minimal element tree, with a path lookup of
// element names and [@attr="value"] filters.
//
// Project files come from outside, so the reader is closed: no DTD is read,
// no external entity is loaded, nothing is fetched from the network, and a
// document that declares entities of its own is refused.
#pragma once

#include "services/base/error.h"
#include "services/serviceserror.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// A file that is not well-formed XML, or one that declares entities.
class ProjectXmlError : public ServicesError {
public:
    ProjectXmlError(const std::string& file, long line, long column, const std::string& what);
    std::string file;
    long line;   // from 1
    long column; // from 1
};

struct XmlNode {
    std::string ns;                                        // namespace URI, empty for none
    std::string name;                                      // local name
    std::map<std::string, std::string, std::less<>> attrs; // unqualified names
    std::string text;                                      // the character data directly inside, concatenated
    long line = 0;                                         // source line of the start tag, from 1
    XmlNode* parent = nullptr;
    std::vector<std::unique_ptr<XmlNode>> children;

    // "{uri}name" or "name".
    std::string qname() const;
    // The attribute's value, or dflt.
    std::string attr(std::string_view key, std::string_view dflt = {}) const;
    bool hasAttr(std::string_view key) const { return attrs.find(key) != attrs.end(); }

    // Elements matching a path below this one, in document order. Steps are
    // separated by "/"; a step is a name, "{uri}name" or "*", with any number
    // of [@attr="value"] (or [@attr]) filters. A leading ".//" searches all
    // descendants for the first step.
    std::vector<const XmlNode*> findall(std::string_view path) const;
    // The first of findall, or nullptr.
    const XmlNode* find(std::string_view path) const;
    // Every element below this one (not itself) in document order that has
    // the name (and the namespace, when ns is given).
    std::vector<const XmlNode*> descendants(std::string_view name, const std::string* ns = nullptr) const;
};

// Parses a file (any encoding expat knows from its declaration or byte-order
// mark). Throws XmlError naming the file, line and column, and
// std::filesystem::filesystem_error when it cannot be read.
std::unique_ptr<XmlNode> parseXmlFile(const std::filesystem::path& file);
// Parses a document held in memory; name is used in error messages.
std::unique_ptr<XmlNode> parseXml(std::string_view bytes, const std::string& name = "<text>");

} // namespace qs
