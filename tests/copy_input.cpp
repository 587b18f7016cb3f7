// Copies standard input to standard output byte for byte: the reading end
// of the pipe in the test of output to a pipe, where CMake has no command
// of its own that reads a pipe.

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main()
{
#ifdef _WIN32
    // Text mode would turn the program's CR LF into LF, and hide it.
    if (_setmode(_fileno(stdin), _O_BINARY) == -1 || _setmode(_fileno(stdout), _O_BINARY) == -1) {
        return 2;
    }
#endif
    constexpr std::size_t buffer_size = 4096;
    char buffer[buffer_size];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (std::fwrite(buffer, 1, count, stdout) != count) {
            return 1;
        }
    }
    if (std::ferror(stdin) != 0 || std::fclose(stdout) != 0) {
        return 1;
    }
    return 0;
}
