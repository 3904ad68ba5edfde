/* Argument x + 1 lands inside parentheses, so max compares it whole. */
#define TABSIZE 100
int table[TABSIZE];
#define max(a, b) ((a) > (b) ? (a) : (b))
int m = max(x + 1, y);
