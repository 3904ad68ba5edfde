/* f(2) leaves a trailing g, which takes (9) from the following text. */
#define f(a) a*g
#define g(a) f(a)
f(2)(9)
