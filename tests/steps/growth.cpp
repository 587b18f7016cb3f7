// A vector's buffer moved by each growth, and blocks that new hands out
// where a freed one was, to another pointer and to the same one: malloc
// gives a freed address again.
#include <vector>

int main()
{
    std::vector<int> v;
    v.push_back(10);
    int& first = v[0];
    first += 1;
    v.push_back(20);
    v.push_back(30);
    int* p = &v[1];
    *p += 1;
    int* old = new int(1);
    delete old;
    int* again = new int(2);
    *again += 1;
    delete again;
    again = new int(4);
    delete again;
    return v[1] == 21 ? 0 : 1;
}
