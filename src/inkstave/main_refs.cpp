// The reference printer: reads its arguments as one reference list and
// prints the list written back in the toolkit's conventions.
#include "inkstave/reference.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return inkstave::referenceMain(args, std::cout, std::cerr);
}
