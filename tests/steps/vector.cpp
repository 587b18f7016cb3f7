// A vector passed by reference, changed through an auto& loop, then read
// by a loop whose body declares a variable anew in each round; and a
// string, which says its size.
#include <string>
#include <vector>

void Double(std::vector<int>& values)
{
    for (auto& element : values) {
        element *= 2;
    }
}

int main()
{
    std::vector<int> v{1, 2, 3};
    Double(v);
    v.push_back(4);
    int total = 0;
    for (int i = 0; i < 2; ++i) {
        int element = v[i];
        total += element;
    }
    std::string name = "ab";
    name += 'c';
    return total == 6 && name.size() == 3 ? 0 : 1;
}
