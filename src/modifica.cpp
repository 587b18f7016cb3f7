// Passing by reference: the function changes the caller's own variable.
//
// main prints its number, lends it to Modifica, and prints it again.
// Because Modifica takes an `int&`, it works on main's variable itself,
// not on a copy, so the second line shows the change.

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

// Adds 2 to the caller's variable in place. Nothing is returned: the
// caller sees the result in its own variable.
// The plain addition is kept even near the top of int's range, where it
// would overflow; the program only ever calls this with 1.
void Modifica(int& value)
{
    value += 2;
}

int main()
{
    int number = 1;
    // std::endl writes the newline and flushes, so each line leaves the
    // program at once, before the next step runs, and a failed write
    // shows in the stream's state before the check below.
    std::cout << number << std::endl;

    Modifica(number);

    std::cout << number << std::endl;

    // A stream that failed to write stays failed, so one check at the end
    // catches a failure on either line. Reporting it keeps a caller from
    // taking missing output for success.
    if (!std::cout) {
        // The stream library does not promise to keep the reason, but the C
        // libraries underneath it that this was checked with (glibc, and the
        // msvcrt that Wine provides) leave the failed write's errno in place.
        const int reason = errno;
        std::string message = "modifica: cannot write to standard output";
        if (reason != 0) {
            message += ": " + std::generic_category().message(reason);
        }
        message += '\n';
        // One insertion is one write, so the line cannot be interleaved
        // with another program's output on a shared standard error.
        std::cerr << message;
        return 1;
    }
    return 0;
}
