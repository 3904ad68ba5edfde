// LPAREN() supplies a parenthesis that F's last one closes, so rescanning gives 42.
#define LPAREN() (
#define G(Q) 42
#define F(R, X, ...) __VA_OPT__(G R X) )
int x = F(LPAREN(), 0, <:-);
