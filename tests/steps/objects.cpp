// An object built by its constructor, a block held only by what a call
// returns, a block that nothing frees, and a local of a recursion whose
// last call returns before its line.
struct Counter {
    int count;
    int step;
    Counter(int start, int by)
        : count(start),
          step(by)
    {
    }
};

int* MakeBlock(int size)
{
    return new int[size]{4, 5, 6};
}

int Depth(int n)
{
    if (n == 0) {
        return 0;
    }
    int below = Depth(n - 1);
    return below + 1;
}

int main()
{
    Counter counter(1, 2);
    int* numbers = MakeBlock(3);
    numbers[0] += counter.count;
    int* lost = new int(7);
    lost = nullptr;
    int depth = Depth(1);
    delete[] numbers;
    return depth == 1 && lost == nullptr ? 0 : 1;
}
