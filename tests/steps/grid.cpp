// A 2-D array passed as a pointer to its first row, and a pointer to
// another of its rows, in a call of four arguments: the fourth is the last
// that either calling convention passes in a register.
int Scale(int m[3][3], int row, int column, int factor)
{
    int (*picked)[3] = m + row;
    (*picked)[column] *= factor;
    return m[row][column];
}

int main()
{
    int grid[3][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
    int scaled = Scale(grid, 1, 2, 10);
    return scaled == 50 ? 0 : 1;
}
