// The quireset program: everything happens in runMain.
#include "core/startup.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return qs::runMain(std::vector<std::string>(argv + 1, argv + argc));
}
