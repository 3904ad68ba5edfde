/* Pastes a ## that is no operator, then stringifies it. */
#define hash_hash # ## #
#define mkstr(a) # a
/* This extra level expands hash_hash before mkstr quotes it. */
#define in_between(a) mkstr(a)
#define join(c, d) in_between(c hash_hash d)
char p[] = join(x, y);
