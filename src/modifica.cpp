// Passing by reference: the function changes the caller's own variable.
//
// main prints its number, lends it to Modifica, and prints it again.
// Because Modifica takes an `int&`, it works on main's variable itself,
// not on a copy, so the second line shows the change.

#include <cerrno>
#include <cstring>
#include <iostream>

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
    // program at once, before the next step runs.
    std::cout << number << std::endl;

    Modifica(number);

    std::cout << number << std::endl;

    // A stream that failed to write stays failed, so one check at the end
    // catches a failure on either line. Reporting it keeps a caller from
    // taking missing output for success.
    if (!std::cout) {
        const int reason = errno;  // left by the failed write
        std::cerr << "modifica: cannot write to standard output";
        if (reason != 0) {
            std::cerr << ": " << std::strerror(reason);
        }
        std::cerr << std::endl;
        return 1;
    }
    return 0;
}
