#define f(x) x
f(f)(1)
#define g(x) x(1)
g(g)
#define a a b
#define b a
a
b
#define NIL(x) x
#define G_0(arg) NIL(G_1)(arg)
#define G_1(arg) NIL(arg)
G_0(42)
#define h(x) h(x
h(h(1)))
