// A pointer made to point at another int, and a vector whose buffer moves
// while its size stays the same.
#include <vector>

int main()
{
    int first = 1;
    int second = 2;
    int* where = &first;
    where = &second;
    *where += 1;
    std::vector<int> v{1, 2};
    v.reserve(16);
    return second == 3 && v.size() == 2 ? 0 : 1;
}
