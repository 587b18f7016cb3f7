// Variables that outlive every call: globals, and the static ones of a
// function, which keep their box from call to call.
int total = 0;
int* last = nullptr;

int& Counter()
{
    static int count = 0;
    count += 1;
    return count;
}

int main()
{
    static int start = 5;
    int* block = new int(start);
    int& c = Counter();
    Counter();
    last = &total;
    *last += c;
    delete block;
    return total == 2 ? 0 : 1;
}
