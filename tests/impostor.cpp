// What modifica would be with one fault, the one named by IMPOSTOR_FLAW at
// build time: the suite runs its harness on each, and the harness must
// fail it, saying what differs. Were it to pass one, a whole kind of
// fault in the real program would go unseen.

#include <cstdio>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// The environment comes as main's third parameter, which GCC, Clang and
// Microsoft's compilers all give, rather than from getenv, which Microsoft's
// runtime deprecates.
int main(int /*argc*/, char** /*argv*/, char** environment)
{
#if defined(IMPOSTOR_FLAW_reads_environment)
    // Wrong only where the harness left it a variable it was to clear.
    static const char seen[] = "MODIFICA_IMPOSTOR_SEES=";
    for (char** variable = environment; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, seen, sizeof seen - 1) == 0) {
            std::fputs("1\n1\n", stdout);
            return 0;
        }
    }
#else
    static_cast<void>(environment);
#endif
#if defined(IMPOSTOR_FLAW_by_value)
    std::fputs("1\n1\n", stdout);
#elif defined(IMPOSTOR_FLAW_other_line_end)
    // The line end of the other platforms: LF on Windows, CR LF elsewhere.
#ifdef _WIN32
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
        return 2;
    }
    std::fputs("1\n3\n", stdout);
#else
    std::fputs("1\r\n3\r\n", stdout);
#endif
#elif defined(IMPOSTOR_FLAW_no_last_line_end)
    std::fputs("1\n3", stdout);
#else
    std::fputs("1\n3\n", stdout);
#endif

#if defined(IMPOSTOR_FLAW_says_something)
    std::fputs("note: all is well\n", stderr);
#elif defined(IMPOSTOR_FLAW_fails)
    return 3;
#elif defined(IMPOSTOR_FLAW_leaves_a_file)
    std::ofstream("left-behind.txt") << "1\n";
#endif
    return 0;
}
