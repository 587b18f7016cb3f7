// Loops nested, a while left by break, a do-while, a loop left by return,
// and an inner loop that ends its outer loop's body, for the page's run to
// the end of the loop that holds a line.
int Add(int a, int b)
{
    return a + b;
}

int Find(int wanted)
{
    for (int i = 0; i < 10; ++i) {
        if (i * i == wanted) {
            return i;
        }
    }
    return -1;
}

int Pairs(int n)
{
    int count = 0;
    for (int a = 0; a < n; ++a) {
        for (int b = a; b < n; ++b) {
            ++count;
        }
    }
    return count;
}

int main()
{
    int total = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            total += Add(i, j);
        }
        total += 1;
    }
    int k = 0;
    while (k < 4) {
        ++k;
        if (k == 2) {
            break;
        }
    }
    do {
        k += 10;
    } while (k < 30);
    int root = Find(9);
    int pairs = Pairs(2);
    return total == 12 && k == 32 && root == 3 && pairs == 3 ? 0 : 1;
}
