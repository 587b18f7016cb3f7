// Constructors whose initialiser list is on one line, where gdb stops only
// once: two objects declared on one line, an object of objects, one made
// by new, and an object declared anew in each round of a loop.
struct Point {
    int x;
    int y;
    Point(int x, int y) : x(x), y(y) {}
};

struct Segment {
    Point from;
    Point to;
    Segment(int a, int b) : from(a, b), to(b, a) {}
};

int main()
{
    Point p(1, 2), q(3, 4);
    Segment s(5, 6);
    Point* far = new Point(7, 8);
    int total = 0;
    for (int i = 1; i < 3; ++i) {
        Point r(i, i + 1);
        total += r.x;
    }
    int sum = p.x + q.y + s.to.x + far->y + total;
    delete far;
    return sum == 22 ? 0 : 1;
}
