// A struct with one field written and the other not yet.
struct Pair {
    int set;
    int later;
};

int main()
{
    Pair pair;
    pair.set = 1;
    int copy = pair.set;
    pair.later = 2;
    return copy + pair.later - 3;
}
