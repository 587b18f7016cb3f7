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

int main()
{
    int number = 1;
    std::cout << number << std::endl;  // prints 1
    Modifica(number);
    std::cout << number << std::endl;  // prints 3

    // Output that never arrived must not look like success. The flush makes
    // sure every line has really been written, and the close catches a file
    // system that reports its failure only then. Once standard output is
    // closed nothing may touch it, not even the flush of the streams at
    // exit, which passes over a stream that has no buffer.
    if (std::cout.flush()) {
        std::cout.rdbuf(nullptr);
        std::wcout.rdbuf(nullptr);
        if (std::fclose(stdout) == 0) {
            return 0;
        }
    }
    // The report needs no memory beyond this line, and leaves in one write.
    const int reason = errno;
    constexpr std::size_t line_size = 256;
    char line[line_size];
    std::snprintf(line, line_size, "modifica: cannot write to standard output%s%s\n",
                  reason != 0 ? ": " : "", reason != 0 ? std::strerror(reason) : "");
    std::cerr << line;
    return 1;
}
