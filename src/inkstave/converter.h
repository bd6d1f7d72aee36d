// The toolkit's converter command line: scripture books between USFM, USX
// and USJ, optionally cut down to a list of references.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace inkstave {

class USX;

// One command-line option: its names ("-o", "--outfile"), the key it is
// stored under, whether it takes a value and its help text.
struct ConvOption {
    std::vector<std::string> names;
    std::string key;
    bool takesValue = false;
    std::string help;
};

// The parsed command line: key -> values (a flag holds one empty value per
// use); "infile" holds the positional arguments.
struct ConvArgs {
    std::map<std::string, std::vector<std::string>> values;
    bool has(const std::string& k) const { return values.count(k) > 0; }
    std::string get(const std::string& k, const std::string& def = {}) const
    {
        auto it = values.find(k);
        return it == values.end() || it->second.empty() ? def : it->second.back();
    }
    const std::vector<std::string>& all(const std::string& k) const;
};

struct ConvHooks {
    // May add options before the command line is read.
    std::function<void(std::vector<ConvOption>&)> cli;
    // Receives each document (null when it could not be read) after reading
    // and reference extraction.
    std::function<void(USX*, const ConvArgs&)> usx;
};

// Runs the converter; returns the exit status. in/out/err stand for the
// standard streams ("-" as input or output).
int converterMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                  const ConvHooks& hooks = {});

} // namespace inkstave
