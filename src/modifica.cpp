// Passing by reference: a function changes its caller's own variable.
//
// main prints its number, hands it to Modifica, and prints it again.
// Modifica takes an `int&`, so it works on main's variable itself, not on
// a copy, and the second line shows the change.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

// Adds 2 to the caller's variable. It returns nothing: the caller sees the
// result in its own variable.
void Modifica(int& value)
{
    value += 2;
}

int CloseOutput();  // defined below main

int main()
{
    int number = 1;
    std::cout << number << std::endl;  // prints 1
    Modifica(number);
    std::cout << number << std::endl;  // prints 3
    return CloseOutput();
}

// Closes standard output and returns main's exit status: 0 if every line
// really arrived, or else 1, after a one-line report on standard error.
// Output that never arrived must not look like success.
int CloseOutput()
{
    // The flush makes sure every line has been written, and the close
    // catches a file system that reports its failure only then. Once
    // standard output is closed nothing may touch it, not even the flush of
    // the streams at exit, which passes over a stream that has no buffer.
    if (std::cout.flush()) {
        std::cout.rdbuf(nullptr);
        std::wcout.rdbuf(nullptr);
        if (std::fclose(stdout) == 0) {
            return 0;
        }
    }
    // The report needs no memory beyond these buffers, and leaves in one
    // write.
    const int reason = errno;
    constexpr std::size_t reason_size = 128;  // more than the C library's longest message
    constexpr std::size_t line_size = 256;    // the report's words around one
    char reason_text[reason_size] = "";
#ifdef _WIN32
    // Microsoft's C runtime deprecates strerror in favour of strerror_s.
    strerror_s(reason_text, sizeof reason_text, reason);
#else
    std::snprintf(reason_text, sizeof reason_text, "%s", std::strerror(reason));
#endif
    char line[line_size];
    std::snprintf(line, sizeof line, "modifica: cannot write to standard output%s%s\n",
                  reason != 0 ? ": " : "", reason != 0 ? reason_text : "");
    std::cerr << line;
    return 1;
}
