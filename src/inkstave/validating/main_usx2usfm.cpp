// The grammar-driven writer's command line: writes the USFM of one USX file
// as the annotated grammar spells it.
#include "inkstave/validating/usxparser.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return inkstave::validating::usxToUsfmMain(args, std::cout, std::cerr);
}
