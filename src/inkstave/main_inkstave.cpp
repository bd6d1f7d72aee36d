// The converter: scripture books between USFM, USX and USJ.
#include "inkstave/converter.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return inkstave::converterMain(args, std::cin, std::cout, std::cerr);
}
