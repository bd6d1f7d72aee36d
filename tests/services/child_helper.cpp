// A tiny program the runner tests start: each argument pair is an action.
//   out TEXT   write TEXT to the output stream
//   err TEXT   write TEXT to the error stream
//   env NAME   write the value of NAME (or "<unset>")
//   pwd -      write the working folder
//   bad -      write bytes that are not UTF-8 around "ok"
//   exit N     end with status N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* a = argv[i];
        const char* v = argv[i + 1];
        if (!std::strcmp(a, "out"))
            std::fputs(v, stdout);
        else if (!std::strcmp(a, "err"))
            std::fputs(v, stderr);
        else if (!std::strcmp(a, "env")) {
            const char* e = std::getenv(v);
            std::fputs(e ? e : "<unset>", stdout);
        } else if (!std::strcmp(a, "pwd")) {
            char buf[4096];
            if (getcwd(buf, sizeof buf))
                std::fputs(buf, stdout);
        } else if (!std::strcmp(a, "bad"))
            std::fputs("\xff"
                       "o\xc3"
                       "k\xe2\x82",
                       stdout);
        else if (!std::strcmp(a, "exit")) {
            std::fflush(stdout);
            std::fflush(stderr);
            return std::atoi(v);
        }
        std::fflush(stdout);
        std::fflush(stderr);
    }
    return 0;
}
