// A 2-D array of 3 rows of 4, drawn as a grid, passed as a pointer to its
// first row, and a pointer to another of its rows, in a call of four
// arguments: the fourth is the last that either calling convention passes
// in a register.
int Scale(int m[3][4], int row, int column, int factor)
{
    int (*picked)[4] = m + row;
    (*picked)[column] *= factor;
    return m[row][column];
}

int main()
{
    int grid[3][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
    int scaled = Scale(grid, 1, 2, 10);
    return scaled == 60 ? 0 : 1;
}
