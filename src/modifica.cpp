// Passing by reference: a function changes its caller's own variable.
//
// main prints its number, hands it to Modifica, and prints it again.
// Modifica takes an `int&`, so it works on main's variable itself, not on
// a copy, and the second line shows the change.

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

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
    // sure every line has really been written before the stream is checked.
    if (!std::cout.flush()) {
        const int reason = errno;
        std::string message = "modifica: cannot write to standard output";
        if (reason != 0) {
            message += ": " + std::generic_category().message(reason);
        }
        std::cerr << message + '\n';  // one piece, so it reaches stderr in one write
        return 1;
    }
    return 0;
}
