// What modifica would be with one fault, the one named by IMPOSTOR_FLAW at
// build time: the suite runs its harness on each, and the harness must
// fail it, saying what differs. Were it to pass one, a whole kind of
// fault in the real program would go unseen. But for its fault, each
// prints what modifica prints: the lines of expected-stdout.txt, which the
// build hands it in expected_lines.h.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "expected_lines.h"
#if defined(IMPOSTOR_FLAW_needs_its_name)
#include "program_name.h"
#endif

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace {

constexpr std::size_t line_count = sizeof expected_lines / sizeof expected_lines[0];

// Whether Modifica's change reached main's variable.
enum class Value { changed, unchanged };

// What ends a line, the LAST one or another.
const char* LineEnd(bool last)
{
#if defined(IMPOSTOR_FLAW_no_last_line_end)
    return last ? "" : "\n";
#else
    static_cast<void>(last);
#if defined(IMPOSTOR_FLAW_other_line_end) && !defined(_WIN32)
    // Windows' line end, where the platform's is LF.
    return "\r\n";
#elif defined(IMPOSTOR_FLAW_one_write) && defined(_WIN32)
    // Its own line end, written out in binary mode.
    return "\r\n";
#else
    // Text mode makes it CR LF on Windows, unless main set binary mode.
    return "\n";
#endif
#endif
}

// Prints modifica's lines; with an unchanged value, the first line every
// time, as a Modifica that worked on a copy would leave them.
void PrintLines(Value value)
{
    for (std::size_t index = 0; index < line_count; ++index) {
        std::fputs(value == Value::changed ? expected_lines[index] : expected_lines[0], stdout);
        std::fputs(LineEnd(index + 1 == line_count), stdout);
    }
}

}  // namespace

// The environment comes as main's third parameter, which GCC, Clang and
// Microsoft's compilers all give, rather than from getenv, which Microsoft's
// runtime deprecates.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): main's own parameters
int main(int argc, char** argv, char** environment)
{
#if defined(IMPOSTOR_FLAW_needs_its_name)
    // Wrong only where the harness did not start it under the name it was
    // to give it, program_name: its file's name, without the folder or the
    // .exe.
    const char* wanted = program_name;
    const char* name = argc > 0 ? argv[0] : "";
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    const std::string started_as(name);
    if (started_as != wanted && started_as != std::string(wanted) + ".exe") {
        std::fprintf(stderr, "impostor: started as %s, not as %s\n", name, wanted);
    }
#else
    static_cast<void>(argc);
    static_cast<void>(argv);
#endif
#if defined(IMPOSTOR_FLAW_reads_environment)
    // Wrong only where the harness left it a variable it was to clear.
    static const char seen[] = "MODIFICA_IMPOSTOR_SEES=";
    for (char** variable = environment; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, seen, sizeof seen - 1) == 0) {
            PrintLines(Value::unchanged);
            return 0;
        }
    }
#else
    static_cast<void>(environment);
#endif
#if defined(IMPOSTOR_FLAW_other_line_end) && defined(_WIN32)
    // LF alone, the line end of the other platforms.
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
        return 2;
    }
#endif
#if defined(IMPOSTOR_FLAW_one_write)
    // The lines wait in a full buffer and leave together, in one write, at
    // exit; in binary mode, as Windows' text mode writes a line at a time.
#ifdef _WIN32
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
        return 2;
    }
#endif
    if (std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ) != 0) {
        return 2;
    }
#endif
#if defined(IMPOSTOR_FLAW_by_value)
    PrintLines(Value::unchanged);
#elif defined(IMPOSTOR_FLAW_reads_input)
    // Wrong only where its standard input holds something: a case that
    // gives it none cannot show that the program leaves its input alone.
    PrintLines(std::getchar() == EOF ? Value::changed : Value::unchanged);
#else
    PrintLines(Value::changed);
#endif

#if defined(IMPOSTOR_FLAW_no_reason)
    // Wrong only where its output fails: it fails as modifica does but
    // leaves the reason out of its report, which only a case on a full
    // device shows. A write that failed may have left nothing to flush
    // (Microsoft's runtime writes each call through a buffer of the moment),
    // so the stream's error counts too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("modifica: cannot write to standard output\n", stderr);
        return 1;
    }
#endif
#if defined(IMPOSTOR_FLAW_says_something)
    std::fputs("note: all is well\n", stderr);
#elif defined(IMPOSTOR_FLAW_fails)
    return 3;
#elif defined(IMPOSTOR_FLAW_leaves_a_file)
    std::ofstream("left-behind.txt") << "left behind\n";
#elif defined(IMPOSTOR_FLAW_leaves_a_folder)
    // An empty folder: a harness that looks for files alone misses it.
#ifdef _WIN32
    _mkdir("left-behind");
#else
    mkdir("left-behind", 0777);
#endif
#endif
    return 0;
}
