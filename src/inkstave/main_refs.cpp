// The reference printer: joins its arguments with spaces, reads them as one
// reference list and prints the list written back in the toolkit's
// conventions (force 1). Exit status 1, with the reason, when the list does
// not read.
#include "inkstave/reference.h"
#include "inkstave/text.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 0;
    try {
        inkstave::RefList l(inkstave::join(args, " "));
        inkstave::RefStrOptions o;
        o.force = 1;
        std::cout << l.str(o) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
