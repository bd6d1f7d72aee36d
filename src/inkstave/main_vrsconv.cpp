// The versification converter: maps USFM books from one versification to
// another (vrsconv.h).
#include "inkstave/vrsconv.h"

#include <iostream>

int main(int argc, char** argv)
{
    return inkstave::vrsconvMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
