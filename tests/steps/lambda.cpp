// Lambdas, one capturing by reference and one by copy, each called and
// stepped into; and a struct that holds a reference.
struct Tally {
    int& count;
    int step;
};

int main()
{
    int total = 0;
    int step = 2;
    auto addTo = [&total](int n) {
        total += n;
    };
    auto plusStep = [step](int n) { return n + step; };
    addTo(3);
    int more = plusStep(4);
    Tally tally{total, 5};
    tally.count += tally.step;
    return total == 8 && more == 6 ? 0 : 1;
}
