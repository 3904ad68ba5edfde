// Directives end to end: each case writes its files into a fresh
// directory, runs the built varn-pp there and compares the output, the
// reports and the exit status exactly.  Every file gets the same
// modification time, so copies count as identical for #pragma once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "library-run.h"

namespace {

// One row of the table below: the files to create, the command line and the three results to
// compare. Rows are initialized by position, so reordering or inserting a field silently shifts or
// breaks every one of them. The text pointers refer to string literals or constant arrays that
// live as long as the program, so copying a row, as the test framework does, leaves them valid.
struct pp_case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores. That is why the rows for -std=gnu++20 are spelled gnuxx20.
  const char *name;
  // Relative path and contents; missing parent directories are created on the way. Giving
  // same-named headers different bodies shows which one was opened: in computed_includes,
  // <DIR/s.h> written directly in the directive reaches inc/DIR/s.h and prints unexpanded_dir,
  // while the same text coming from the macro ANGLED has DIR expanded to sub and prints s_header.
  // An empty file can be there just for its directory: "dir/x" makes the path "dir/../once.h"
  // resolvable.
  std::vector<std::pair<std::string, std::string>> files;
  // The target is stored as written and resolved relative to the link's own directory, so "once.h"
  // means the file beside link.h. It need not exist or be reachable: has_include links loop.h to
  // itself, which makes a name that is present but cannot be opened. Parent directories are not
  // created for links, and a name used here must not also appear in files, since symlink() refuses
  // an existing name.
  std::vector<std::pair<std::string, std::string>> links; // name, target
  // Passed in this order, one shell word per entry, so an option with a separate operand takes two
  // entries, as in "-iquote", "quote". Nothing is added to the list, so it must name the source
  // file too. Order can be the point of a row: include_next_chain gives inc/a, inc/b and inc/c,
  // and the expected output enters the three n.h files in that sequence before #include_next runs
  // out of directories.
  std::vector<std::string> args;
  // The complete standard output, blank lines included. A raw string starts right after its
  // opening parenthesis, so when the text begins on the following source line, the output is
  // expected to begin with an empty line. Reformatting these literals therefore changes what is
  // tested. Rows without -P also expect the line markers, beginning with # 1 "t.c".
  const char *out;
  const char *err;
  // In these rows 1 goes with at least one error or fatal error in err, and 0 with warnings alone
  // or no reports.
  int status;
};

// Used by the test framework to describe the parameter when a test fails; without it the row would
// be shown as a dump of its bytes. It has to stay in the namespace of pp_case, because the
// framework finds it by argument-dependent lookup.
std::ostream &operator<<(std::ostream &stream, const pp_case &c)
{
  return stream << c.name;
}

// The #elifdef and #elifndef cases: one source under each language.
const char elifdef_source[] = R"~(#define X
#ifdef Y
#elifdef X
taken
#endif
#ifndef X
#elifndef Y
taken2
#endif
#if 0
#elifdef X
taken3
#endif
#if 1
#elifdef X
#endif
)~";

// Its output where the directives are known.
const char elifdef_taken[] = R"~(


taken



taken2



taken3
)~";

// The #line range cases: one source under each language.
const char line_ranges_source[] = R"~(#line 0
#line 3
#line 32767
#line 5
#line 32768
#line 7
#line 2147483647
#line 9
#line 2147483648
#line 11
#line 4294967296
#line 13
__LINE__
)~";

// Pedantic reports where a line number may not pass 32767.
const char line_limit_32767_reports[] = R"~(t.c:1:7: warning: line number out of range
t.c:5:7: warning: line number out of range
t.c:7:7: warning: line number out of range
t.c:9:7: warning: line number out of range
t.c:11:7: warning: line number out of range
)~";

// Pedantic reports where it may not pass 2147483647.
const char line_limit_2147483647_reports[] = R"~(t.c:1:7: warning: line number out of range
t.c:9:7: warning: line number out of range
t.c:11:7: warning: line number out of range
)~";

const pp_case cases[] = {
    {"nested_and_skipped_conditionals",
     {{"t.c", R"~(#if 1
a
# if 0
b
#  bogus directive in a skipped group
#  if 1
c
#  else
d
#  endif
# elif 1
e
# else
f
# endif
#elif 1
g
#else
h
#endif
#ifdef __FILE__
i
#endif
#ifndef UNDEFINED
j
#endif
#if 0
#else
k
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
a
e
i


j



k
)~",
     R"~()~",
     0},
    {"conditional_errors",
     {{"t.c", R"~(#if 1
#else
#else
#elif 1
#endif
#endif
#else
#elif 1
#elifdef X
#ifdef
#endif
#ifndef 3
#endif
#ifdef X junk
#endif
#if 1
#else junk
#endif junk
)~"}},
     {},
     {"-P", "t.c"},
     R"~()~",
     R"~(t.c:3:2: error: #else after #else
t.c:1: error: the conditional began here
t.c:4:2: error: #elif after #else
t.c:1: error: the conditional began here
t.c:6:2: error: #endif without #if
t.c:7:2: error: #else without #if
t.c:8:2: error: #elif without #if
t.c:9:2: error: #elifdef without #if
t.c:10:7: error: no macro name given in #ifdef directive
t.c:12:9: error: macro names must be identifiers
t.c:14:10: warning: extra tokens at end of #ifdef directive
t.c:17:7: warning: extra tokens at end of #else directive
t.c:18:8: warning: extra tokens at end of #endif directive
)~",
     1},
    {"elifdef_c17",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=c17", "t.c"},
     R"~()~",
     R"~(t.c:15:2: error: invalid preprocessing directive #elifdef
)~",
     1},
    {"elifdef_gnu17",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=gnu17", "t.c"},
     elifdef_taken,
     R"~()~",
     0},
    {"elifdef_gnu17_pedantic",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-pedantic", "-std=gnu17", "t.c"},
     elifdef_taken,
     R"~(t.c:3:2: warning: #elifdef before C2X is a ZAV extension
t.c:7:2: warning: #elifndef before C2X is a ZAV extension
t.c:11:2: warning: #elifdef before C2X is a ZAV extension
t.c:15:2: warning: #elifdef before C2X is a ZAV extension
)~",
     0},
    {"elifdef_c2x",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=c2x", "t.c"},
     elifdef_taken,
     R"~()~",
     0},
    {"elifdef_c2x_pedantic",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-pedantic", "-std=c2x", "t.c"},
     elifdef_taken,
     R"~()~",
     0},
    {"elifdef_cxx20",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=c++20", "t.c"},
     R"~()~",
     R"~(t.c:15:2: error: invalid preprocessing directive #elifdef
)~",
     1},
    {"elifdef_gnuxx20",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=gnu++20", "t.c"},
     elifdef_taken,
     R"~()~",
     0},
    {"elifdef_gnuxx20_pedantic",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-pedantic", "-std=gnu++20", "t.c"},
     elifdef_taken,
     R"~(t.c:3:2: warning: #elifdef before C++23 is a ZAV extension
t.c:7:2: warning: #elifndef before C++23 is a ZAV extension
t.c:11:2: warning: #elifdef before C++23 is a ZAV extension
t.c:15:2: warning: #elifdef before C++23 is a ZAV extension
)~",
     0},
    {"elifdef_cxx23",
     {{"t.c", elifdef_source}},
     {},
     {"-P", "-std=c++23", "t.c"},
     elifdef_taken,
     R"~()~",
     0},
    {"if_arithmetic",
     {{"t.c", R"~(#if -1 > 0u
t1
#endif
#if -1 < 0u
t2
#endif
#if 0u - 1 == 18446744073709551615u && 0u - 1 > 0
t3
#endif
#if (-1 >> 63) == -1 && (1 << 62) == 4611686018427387904 && 7 % -3 == 1 && -7 / 2 == -3
t4
#endif
#if 'a' == 97 && '0' + 1 == '1' && 'z' - 'a' == 25
t5
#endif
#if (2 + 3) * 4 == 20 && 2 + 3 * 4 == 14 && 1 ? 0 : 1
t6
#endif
#if (1, 0) || !0 && ~0 == -1
t7
#endif
#if UNDEFINED_NAME == 0 && defined t5 == 0 && defined(__FILE__) && defined __LINE__
t8
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
t1





t3


t4


t5





t7


t8
)~",
     R"~()~",
     0},
    {"if_division_by_zero",
     {{"t.c", R"~(#if 1 / 0
a
#endif
#if 1 % 0
b
#endif
#if 0 && (1 / 0)
c
#else
d
#endif
#if 1 || (1 / 0)
e
#endif
#if 1 ? 2 : (1 / 0)
f
#endif
#if 0 ? (1 / 0) : 3
g
#endif
#if 0 ? 2 : (1 / 0)
h
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~(d


e


f


g
)~",
     R"~(t.c:1:7: error: division by zero in #if
t.c:4:7: error: division by zero in #if
t.c:21:16: error: division by zero in #if
)~",
     1},
    {"if_overflow",
     {{"t.c", R"~(#if 0x7fffffffffffffff + 1
a
#endif
#if -9223372036854775807 - 2 > 0
b
#endif
#if (-9223372036854775807 - 1) / -1
c
#endif
#if 1 << 63
d
#endif
#if - (-9223372036854775807 - 1)
e
#endif
#if 4611686018427387904 * 2
f
#endif
#if (-9223372036854775807 - 1) * 1 < 0 && 0xffffffffffffffffu * 2u == 0xfffffffffffffffeu
g
#endif
#if 18446744073709551615 == -1
h
#endif
#if 18446744073709551616 == 0
i
#endif
#if 0 && 0x7fffffffffffffff + 1
#elif 0x7fffffffffffffff + 1
j
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
a


b


c


d


e


f


g


h


i



j
)~",
     R"~(t.c:1:24: warning: integer overflow in preprocessor expression
t.c:4:26: warning: integer overflow in preprocessor expression
t.c:7:32: warning: integer overflow in preprocessor expression
t.c:10:7: warning: integer overflow in preprocessor expression
t.c:13:5: warning: integer overflow in preprocessor expression
t.c:16:25: warning: integer overflow in preprocessor expression
t.c:22:5: warning: integer constant is so large that it is unsigned
t.c:25:5: warning: integer constant is too large for its type
t.c:29:26: warning: integer overflow in preprocessor expression
)~",
     0},
    {"if_syntax_errors",
     {{"t.c", R"~(#if (
#endif
#if )
#endif
#if 1 )
#endif
#if
#elif
#endif
#if ()
#endif
#if 1 2
#endif
#if +
#endif
#if * 2
#endif
#if 1 ? 2
#endif
#if 1 : 2
#endif
#if 1 = 1
#endif
#if "string"
#endif
#if 1e10
#endif
#if 0x1p
#endif
#if 0b102
#endif
#if 1z
#endif
#if defined
#endif
#if defined(X
#endif
#if 1.0f16 && 1.0f96
#endif
a
)~"}},
     {},
     {"-P", "t.c"},
     R"~(a
)~",
     R"~(t.c:1:5: error: missing ')' in expression
t.c:3:5: error: missing '(' in expression
t.c:5:7: error: missing '(' in expression
t.c:7:4: error: #if with no expression
t.c:8:6: error: #elif with no expression
t.c:10:6: error: missing expression between '(' and ')'
t.c:12:7: error: missing binary operator before token "2"
t.c:14:5: error: operator '+' has no right operand
t.c:16:5: error: operator '*' has no left operand
t.c:18:7: error: '?' without following ':'
t.c:20:7: error:  ':' without preceding '?'
t.c:22:7: error: token "=" is not valid in preprocessor expressions
t.c:24:5: error: token ""string"" is not valid in preprocessor expressions
t.c:26:5: error: floating constant in preprocessor expression
t.c:28:5: error: exponent has no digits
t.c:30:5: error: invalid digit "2" in binary constant
t.c:32:5: error: invalid suffix "z" on integer constant
t.c:34:12: error: operator "defined" requires an identifier
t.c:36:14: error: missing ')' after "defined"
t.c:38:5: error: floating constant in preprocessor expression
)~",
     1},
    {"if_spaceship_cxx",
     {{"t.cc", R"~(#if 1 <=> 2
#endif
#if <=> 2
#endif
#if 1z == 1 && 1uz == 1u
sizes
#endif
#if true && !false
bools
#endif
)~"}},
     {},
     {"-P", "-std=c++23", "t.cc"},
     R"~(




sizes


bools
)~",
     R"~(t.cc:1:7: error: token "<=>" is not valid in preprocessor expressions
t.cc:3:5: error: token "<=>" is not valid in preprocessor expressions
)~",
     1},
    {"line_ranges_c89",
     {{"t.c", line_ranges_source}},
     {},
     {"-P", "-pedantic", "-std=c89", "t.c"},
     R"~(13
)~",
     line_limit_32767_reports,
     0},
    {"line_ranges_c99",
     {{"t.c", line_ranges_source}},
     {},
     {"-P", "-pedantic", "-std=c99", "t.c"},
     R"~(13
)~",
     line_limit_2147483647_reports,
     0},
    {"line_ranges_cxx98",
     {{"t.c", line_ranges_source}},
     {},
     {"-P", "-pedantic", "-std=c++98", "t.c"},
     R"~(13
)~",
     line_limit_32767_reports,
     0},
    {"line_ranges_cxx11",
     {{"t.c", line_ranges_source}},
     {},
     {"-P", "-pedantic", "-std=c++11", "t.c"},
     R"~(13
)~",
     line_limit_2147483647_reports,
     0},
    {"line_ranges_not_pedantic",
     {{"t.c", line_ranges_source}},
     {},
     {"-P", "t.c"},
     R"~(13
)~",
     R"~(t.c:11:7: warning: line number out of range
)~",
     0},
    {"line_directive_forms",
     {{"t.cc", R"~(#line 20 "renamed.c"
__LINE__ __FILE__
#define L 40
#define F "macro.c"
#line L F
__LINE__ __FILE__
#line 1'0
__LINE__ __FILE__
#line x
#line
#line 5 foo
#line 0x10
#line 7 "a.c" extra
__LINE__ __FILE__
)~"}},
     {},
     {"-std=c++14", "t.cc"},
     R"~(# 1 "t.cc"
# 20 "renamed.c"
20 "renamed.c"
# 40 "macro.c"
40 "macro.c"
# 10 "macro.c"
10 "macro.c"
# 7 "a.c"
7 "a.c"
)~",
     R"~(macro.c:11:7: error: "x" after #line is not a positive integer
macro.c:12:6: error: unexpected end of file after #line
macro.c:13:9: error: "foo" is not a valid filename
macro.c:14:7: error: "0x10" after #line is not a positive integer
macro.c:15:15: warning: extra tokens at end of #line directive
)~",
     1},
    {"line_markers_with_flags",
     {{"t.c", R"~(a
# 33 "sys.h" 3 4
b
# 1 "inner.h" 1 3
c
# 34 "sys.h" 2 3 4
d
# 10 "user.h" 1
e
# 35 "sys.h" 2
f
# 40 "zzz.h" 2
# 50 "sys.h" 4
# 51 "sys.h" 3 3
# 52 "sys.h" 5
# 53 "sys.h" 1 2
# x
g
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"
a
# 33 "sys.h" 3 4
b
# 1 "inner.h" 1 3
c
# 34 "sys.h" 2 3 4
d
# 10 "user.h" 1
e
# 35 "sys.h" 2
f






g
)~",
     R"~(sys.h:36:15: warning: file "zzz.h" linemarker ignored due to incorrect nesting
sys.h:37:14: error: invalid flag "4" in line directive
sys.h:38:16: error: invalid flag "3" in line directive
sys.h:39:14: error: invalid flag "5" in line directive
sys.h:40:16: error: invalid flag "2" in line directive
sys.h:41:3: error: invalid preprocessing directive #x
)~",
     1},
    {"unterminated_conditionals",
     {{"t.c", R"~(#include "h.h"
after
#if 1
#ifdef X
#else
)~"}, {"h.h", R"~(#ifndef H
#define H
in_header
#if 0
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"
# 1 "h.h" 1


in_header
# 2 "t.c" 2
after
)~",
     R"~(h.h:4: error: unterminated #if
h.h:1: error: unterminated #ifndef
t.c:4: error: unterminated #else
t.c:3: error: unterminated #if
)~",
     1},
    {"include_missing_quoted",
     {{"t.c", R"~(before
#include "missing.h"
after
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"
before

)~",
     R"~(t.c:2: fatal error: missing.h: No such file or directory
)~",
     1},
    {"include_missing_angled",
     {{"t.c", R"~(#include <missing.h>
after
)~"}},
     {},
     {"-Iinc", "t.c"},
     R"~(# 1 "t.c"

)~",
     R"~(t.c:1: fatal error: missing.h: No such file or directory
)~",
     1},
    {"include_forms",
     {{"t.c", R"~(#include ""
#include
#include foo
#include "q.h" extra
#define EMPTY
#include EMPTY
#include_next <q.h>
#include <q.h
)~"}, {"q.h", R"~(q
)~"}},
     {},
     {"-P", "-I.", "t.c"},
     R"~(q
q
q
)~",
     R"~(t.c:1:10: error: empty filename in #include
t.c:2:9: error: #include expects "FILENAME" or <FILENAME>
t.c:3:10: error: #include expects "FILENAME" or <FILENAME>
t.c:4:16: warning: extra tokens at end of #include directive
t.c:6:15: error: #include expects "FILENAME" or <FILENAME>
t.c:7:2: warning: #include_next in primary source file
t.c:8:14: error: missing terminating > character
)~",
     1},
    {"computed_includes",
     {{"t.c", R"~(#define HDR <n.h>
#include HDR
#define Q "q.h"
#include Q
#define STR(x) #x
#define XSTR(x) STR(x)
#include XSTR(sub/s.h)
#define DIR sub
#include <DIR/s.h>
#define ANGLED <DIR/s.h>
#include ANGLED
)~"}, {"inc/n.h", R"~(n_header
)~"}, {"q.h", R"~(q_header
)~"}, {"inc/sub/s.h", R"~(s_header
)~"}, {"sub/s.h", R"~(local_s_header
)~"}, {"inc/DIR/s.h", R"~(unexpanded_dir
)~"}},
     {},
     {"-Iinc", "t.c"},
     R"~(# 1 "t.c"
# 1 "inc/n.h" 1
n_header
# 3 "t.c" 2
# 1 "q.h" 1
q_header
# 5 "t.c" 2
# 1 "sub/s.h" 1
local_s_header
# 8 "t.c" 2
# 1 "inc/DIR/s.h" 1
unexpanded_dir
# 10 "t.c" 2
# 1 "inc/sub/s.h" 1
s_header
# 12 "t.c" 2
)~",
     R"~()~",
     0},
    {"has_include",
     {{"t.c", R"~(#if __has_include("q.h") && __has_include(<n.h>)
present
#endif
#if !__has_include(<nope.h>) && !__has_include("nope.h")
absent
#endif
#if defined __has_include && defined(__has_include_next)
defined
#endif
#define NAME <n.h>
#if __has_include(NAME)
macro_operand
#endif
#if __has_include("loop.h")
loop_counts_as_present
#endif
#include "nope.h"
unreached
)~"}, {"q.h", R"~()~"}, {"inc/n.h", R"~()~"}},
     {{"loop.h", "loop.h"}},
     {"-P", "-Iinc", "t.c"},
     R"~(
present


absent


defined



macro_operand


loop_counts_as_present


)~",
     R"~(t.c:17: fatal error: nope.h: No such file or directory
)~",
     1},
    {"include_next_chain",
     {{"t.c", R"~(#include <n.h>
#include "n.h"
)~"}, {"inc/a/n.h", R"~(a
#include_next <n.h>
)~"}, {"inc/b/n.h", R"~(b
#include_next "n.h"
)~"}, {"inc/c/n.h", R"~(c
#if __has_include_next(<n.h>)
more
#endif
#include_next <n.h>
)~"}, {"n.h", R"~(local
)~"}},
     {},
     {"-Iinc/a", "-Iinc/b", "-Iinc/c", "t.c"},
     R"~(# 1 "t.c"
# 1 "inc/a/n.h" 1
a
# 1 "inc/b/n.h" 1
b
# 1 "inc/c/n.h" 1
c
# 3 "inc/b/n.h" 2
# 3 "inc/a/n.h" 2
# 2 "t.c" 2
# 1 "n.h" 1
local
# 3 "t.c" 2
)~",
     R"~(inc/c/n.h:2:24: error: no include path in which to search for n.h
inc/c/n.h:5:20: error: no include path in which to search for n.h
)~",
     1},
    {"pragma_once_two_names",
     {{"t.c", R"~(#include "once.h"
#include "./once.h"
#include "link.h"
#include "copy.h"
#include "dir/../once.h"
#pragma once
end
)~"}, {"once.h", R"~(#pragma once
once_body
)~"}, {"copy.h", R"~(#pragma once
once_body
)~"}, {"dir/x", R"~()~"}},
     {{"link.h", "once.h"}},
     {"t.c"},
     R"~(# 1 "t.c"
# 1 "once.h" 1

once_body
# 2 "t.c" 2





end
)~",
     R"~(t.c:6:9: warning: #pragma once in main file
)~",
     0},
    {"import",
     {{"t.c", R"~(#include "a.h"
#import "a.h"
#import "b.h"
#include "b.h"
#import "b.h"
)~"}, {"a.h", R"~(a_body
)~"}, {"b.h", R"~(b_body
)~"}},
     {},
     {"-P", "t.c"},
     R"~(a_body
b_body
)~",
     R"~(t.c:2:2: warning: #import is a deprecated ZAV extension
t.c:3:2: warning: #import is a deprecated ZAV extension
t.c:5:2: warning: #import is a deprecated ZAV extension
)~",
     0},
    {"guard_detection",
     {{"t.c", R"~(#include "g.h"
#include "g.h"
#include "notfirst.h"
#include "notfirst.h"
#include "ifnotdefined.h"
#include "ifnotdefined.h"
#include "trailing.h"
#include "trailing.h"
#include "withelse.h"
#include "withelse.h"
)~"}, {"g.h", R"~(/* comment */
#ifndef G
#define G
guarded
#endif
/* comment */
)~"}, {"notfirst.h", R"~(#define Z
#ifndef NF
#define NF
notfirst
#endif
)~"}, {"ifnotdefined.h", R"~(#if !defined(IND)
#define IND
ifnotdefined
#endif
)~"}, {"trailing.h", R"~(#ifndef TR
#define TR
#endif
trailing
)~"}, {"withelse.h", R"~(#ifndef WE
#define WE
#else
#endif
withelse
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"
# 1 "g.h" 1



guarded
# 2 "t.c" 2
# 1 "notfirst.h" 1



notfirst
# 4 "t.c" 2
# 1 "notfirst.h" 1
# 5 "t.c" 2
# 1 "ifnotdefined.h" 1


ifnotdefined
# 6 "t.c" 2
# 1 "trailing.h" 1



trailing
# 8 "t.c" 2
# 1 "trailing.h" 1



trailing
# 9 "t.c" 2
# 1 "withelse.h" 1




withelse
# 10 "t.c" 2
# 1 "withelse.h" 1




withelse
# 11 "t.c" 2
)~",
     R"~()~",
     0},
    {"pragma_push_pop_macro",
     {{"t.c", R"~(#define X 1
#pragma push_macro("X")
#undef X
#define X 2
X
#pragma pop_macro("X")
X
#pragma push_macro("Y")
#define Y 3
Y
#pragma pop_macro("Y")
Y
#define F(a, b) a + b
#pragma push_macro("F")
#undef F
F(1, 2)
#pragma pop_macro("F")
F(1, 2)
#define T first
#pragma push_macro("T")
#undef T
#define T second
#pragma push_macro("T")
#undef T
T
#pragma pop_macro("T")
T
#pragma pop_macro("T")
T
#pragma pop_macro("T")
T
#pragma push_macro("__LINE__")
#undef __LINE__
__LINE__
#pragma pop_macro("__LINE__")
__LINE__
#pragma push_macro(X)
#pragma push_macro("X" junk)
#pragma pop_macro()
)~"}},
     {},
     {"-P", "t.c"},
     R"~(



2

1


3

Y



F(1, 2)

1 + 2






T

second

first

first


__LINE__

36


)~",
     R"~(t.c:33:8: warning: undefining "__LINE__"
t.c:37:20: error: invalid #pragma push_macro directive
t.c:38:24: error: invalid #pragma push_macro directive
t.c:39:19: error: invalid #pragma pop_macro directive
)~",
     1},
    {"pragma_operator",
     {{"t.c", R"~(#define DO_PRAGMA(x) _Pragma(#x) after_pragma
DO_PRAGMA(ZAV warning "from a macro")
#define PRAGMA(x) _Pragma(#x)
PRAGMA(ZAV poison gone)
gone
_Pragma(L"ZAV warning \"wide\"") _Pragma(u8"ZAV warning \"utf-8\"")
_Pragma(U"ZAV error \"error\"") tail
_Pragma(1)
#include "p.h"
#include "p.h"
)~"}, {"p.h", R"~(_Pragma("once")
once_by_operator
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
after_pragma


gone

tail
_Pragma)

once_by_operator
)~",
     R"~(t.c:2:13: warning: from a macro
t.c:5:1: error: attempt to use poisoned "gone"
t.c:6:13: warning: wide
t.c:6:13: warning: utf-8
t.c:7:11: error: error
t.c:8:9: error: _Pragma takes a parenthesized string literal
)~",
     1},
    {"pragmas",
     {{"t.c", R"~(#pragma ZAV warning "a warning"
#pragma ZAV error "an error"
#pragma ZAV warning 1
#pragma ZAV error
#pragma ZAV poison p1 p2
#ifdef p1
#endif
#define m1 1
#pragma ZAV poison m1 3 p3
p3
#pragma once
#pragma ZAV system_header
#pragma unknown pragma line
#pragma ZAV unknown
#include "sys.h"
)~"}, {"sys.h", R"~(before
#pragma ZAV system_header
after
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"









p3

# 1 "sys.h" 1
before
# 3 "sys.h" 3
after
# 16 "t.c" 2
)~",
     R"~(t.c:1:21: warning: a warning
t.c:2:19: error: an error
t.c:3:21: error: invalid "#pragma ZAV warning" directive
t.c:4:18: error: invalid "#pragma ZAV error" directive
t.c:6:8: error: attempt to use poisoned "p1"
t.c:9:20: warning: poisoning existing macro "m1"
t.c:9:23: error: invalid #pragma ZAV poison directive
t.c:11:9: warning: #pragma once in main file
t.c:12:13: warning: #pragma system_header ignored outside include file
)~",
     1},
    {"error_and_warning_directives",
     {{"t.c", R"~(#error   spaced    out   text
#warning a "string" 'c' 1.5 x+y
#define E expanded
#error E
#if 0
#error skipped
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~()~",
     R"~(t.c:1:2: error: #error spaced out text
t.c:2:2: warning: #warning a "string" 'c' 1.5 x+y
t.c:4:2: error: #error E
)~",
     1},
    {"error_and_warning_pedantic",
     {{"t.c", R"~(#warning w
#ident "i"
#assert a(b)
#if #a(b)
#endif
# 5 "t.c"
)~"}},
     {},
     {"-P", "-pedantic", "-std=c17", "-I.", "t.c"},
     R"~()~",
     R"~(t.c:1:2: warning: #warning before C2X is a ZAV extension
t.c:1:2: warning: #warning w
t.c:2:2: warning: #ident is a ZAV extension
t.c:3:2: warning: #assert is a ZAV extension
t.c:4:5: warning: assertions are a ZAV extension
t.c:6:3: warning: style of line directive is a ZAV extension
)~",
     0},
    {"assertions",
     {{"t.c", R"~(#assert machine(x86 64)
#assert machine(x86 64)
#assert machine(other)
#if #machine(x86 64) && #machine(other) && #machine && !#machine(arm)
asserted
#endif
#unassert machine(other)
#if #machine(x86 64) && !#machine(other)
one_left
#endif
#unassert machine
#if !#machine
none_left
#endif
#assert
#assert 3
#assert m
#assert m(
#assert m()
#unassert m junk
)~"}},
     {},
     {"-P", "t.c"},
     R"~(



asserted



one_left



none_left
)~",
     R"~(t.c:1:2: warning: #assert is a deprecated ZAV extension
t.c:2:2: warning: #assert is a deprecated ZAV extension
t.c:2:23: warning: "machine" re-asserted
t.c:3:2: warning: #assert is a deprecated ZAV extension
t.c:4:5: warning: assertions are a deprecated extension
t.c:4:25: warning: assertions are a deprecated extension
t.c:4:44: warning: assertions are a deprecated extension
t.c:4:57: warning: assertions are a deprecated extension
t.c:7:2: warning: #unassert is a deprecated ZAV extension
t.c:8:5: warning: assertions are a deprecated extension
t.c:8:26: warning: assertions are a deprecated extension
t.c:11:2: warning: #unassert is a deprecated ZAV extension
t.c:12:6: warning: assertions are a deprecated extension
t.c:15:2: warning: #assert is a deprecated ZAV extension
t.c:15:8: error: assertion without predicate
t.c:16:2: warning: #assert is a deprecated ZAV extension
t.c:16:9: error: predicate must be an identifier
t.c:17:2: warning: #assert is a deprecated ZAV extension
t.c:17:9: error: missing '(' after predicate
t.c:18:2: warning: #assert is a deprecated ZAV extension
t.c:18:11: error: missing ')' to complete answer
t.c:19:2: warning: #assert is a deprecated ZAV extension
t.c:19:11: error: predicate's answer is empty
t.c:20:2: warning: #unassert is a deprecated ZAV extension
t.c:20:11: error: missing '(' after predicate
)~",
     1},
    {"define_and_undef_names",
     {{"t.cc", R"~(#define defined
#define 3
#define
#define and 1
#undef or
#undef X junk
#if defined and
#endif
#undef __FILE__
#define __LINE__ 1
__LINE__
#ident "v1"
#ident v1
#sccs "s"
)~"}},
     {},
     {"-P", "t.cc"},
     R"~(1
)~",
     R"~(t.cc:1:9: error: "defined" cannot be used as a macro name
t.cc:2:9: error: macro names must be identifiers
t.cc:3:8: error: no macro name given in #define directive
t.cc:4:9: error: "and" cannot be used as a macro name as it is an operator in C++
t.cc:5:8: error: "or" cannot be used as a macro name as it is an operator in C++
t.cc:6:10: warning: extra tokens at end of #undef directive
t.cc:7:13: error: operator "defined" requires an identifier
t.cc:7:13: error: ("and" is an alternative token for "&&" in C++)
t.cc:9: warning: undefining "__FILE__"
t.cc:10: warning: "__LINE__" redefined
t.cc:13:8: error: invalid #ident directive
)~",
     1},
    {"self_include",
     {{"t.c", R"~(#include "self.h"
end
)~"}, {"self.h", R"~(self __INCLUDE_LEVEL__
#if __INCLUDE_LEVEL__ < 4
#include "self.h"
#endif
back __INCLUDE_LEVEL__
)~"}},
     {},
     {"t.c"},
     R"~(# 1 "t.c"
# 1 "self.h" 1
self 1
# 1 "self.h" 1
self 2
# 1 "self.h" 1
self 3
# 1 "self.h" 1
self 4



back 4
# 4 "self.h" 2

back 3
# 4 "self.h" 2

back 2
# 4 "self.h" 2

back 1
# 2 "t.c" 2
end
)~",
     R"~()~",
     0},
    {"include_depth_limit",
     {{"t.c", R"~(#include "loop.h"
end
)~"}, {"loop.h", R"~(#include "loop.h"
)~"}},
     {},
     {"-P", "t.c"},
     R"~(end
)~",
     R"~(loop.h:1:18: error: #include nested depth 200 exceeds maximum of 200 (use -fmax-include-depth=DEPTH to increase the maximum)
)~",
     1},
    {"long_definitions",
     {{"t.c", R"~(#define LONG t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 t17 t18 t19 t20 t21 t22 t23 t24 t25 t26 t27 t28 t29 t30 t31 t32 t33 t34 t35 t36 t37 t38 t39 t40 t41 t42 t43 t44 t45 t46 t47 t48 t49 t50 t51 t52 t53 t54 t55 t56 t57 t58 t59 t60 t61 t62 t63 t64 t65 t66 t67 t68 t69 t70 t71 t72 t73 t74 t75 t76 t77 t78 t79 t80 t81 t82 t83 t84 t85 t86 t87 t88 t89 t90 t91 t92 t93 t94 t95 t96 t97 t98 t99 t100 t101 t102 t103 t104 t105 t106 t107 t108 t109 t110 t111 t112 t113 t114 t115 t116 t117 t118 t119 t120 t121 t122 t123 t124 t125 t126 t127 t128 t129 t130 t131 t132 t133 t134 t135 t136 t137 t138 t139 t140 t141 t142 t143 t144 t145 t146 t147 t148 t149 t150 t151 t152 t153 t154 t155 t156 t157 t158 t159 t160 t161 t162 t163 t164 t165 t166 t167 t168 t169 t170 t171 t172 t173 t174 t175 t176 t177 t178 t179 t180 t181 t182 t183 t184 t185 t186 t187 t188 t189 t190 t191 t192 t193 t194 t195 t196 t197 t198 t199 t200 t201 t202 t203 t204 t205 t206 t207 t208 t209 t210 t211 t212 t213 t214 t215 t216 t217 t218 t219 t220 t221 t222 t223 t224 t225 t226 t227 t228 t229 t230 t231 t232 t233 t234 t235 t236 t237 t238 t239 t240 t241 t242 t243 t244 t245 t246 t247 t248 t249 t250 t251 t252 t253 t254 t255 t256 t257 t258 t259 t260 t261 t262 t263 t264 t265 t266 t267 t268 t269 t270 t271 t272 t273 t274 t275 t276 t277 t278 t279 t280 t281 t282 t283 t284 t285 t286 t287 t288 t289 t290 t291 t292 t293 t294 t295 t296 t297 t298 t299
LONG
#define F(a) a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a end
F(q)
#define G(a, b) a b a b
G(x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20 x21 x22 x23 x24 x25 x26 x27 x28 x29 x30 x31 x32 x33 x34 x35 x36 x37 x38 x39 x40 x41 x42 x43 x44 x45 x46 x47 x48 x49 x50 x51 x52 x53 x54 x55 x56 x57 x58 x59 x60 x61 x62 x63 x64 x65 x66 x67 x68 x69 x70 x71 x72 x73 x74 x75 x76 x77 x78 x79 x80 x81 x82 x83 x84 x85 x86 x87 x88 x89 x90 x91 x92 x93 x94 x95 x96 x97 x98 x99 x100 x101 x102 x103 x104 x105 x106 x107 x108 x109 x110 x111 x112 x113 x114 x115 x116 x117 x118 x119 x120 x121 x122 x123 x124 x125 x126 x127 x128 x129 x130 x131 x132 x133 x134 x135 x136 x137 x138 x139 x140 x141 x142 x143 x144 x145 x146 x147 x148 x149 x150 x151 x152 x153 x154 x155 x156 x157 x158 x159 x160 x161 x162 x163 x164 x165 x166 x167 x168 x169 x170 x171 x172 x173 x174 x175 x176 x177 x178 x179 x180 x181 x182 x183 x184 x185 x186 x187 x188 x189 x190 x191 x192 x193 x194 x195 x196 x197 x198 x199 x200 x201 x202 x203 x204 x205 x206 x207 x208 x209 x210 x211 x212 x213 x214 x215 x216 x217 x218 x219 x220 x221 x222 x223 x224 x225 x226 x227 x228 x229 x230 x231 x232 x233 x234 x235 x236 x237 x238 x239 x240 x241 x242 x243 x244 x245 x246 x247 x248 x249 x250 x251 x252 x253 x254 x255 x256 x257 x258 x259 x260 x261 x262 x263 x264 x265 x266 x267 x268 x269, y)
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 t13 t14 t15 t16 t17 t18 t19 t20 t21 t22 t23 t24 t25 t26 t27 t28 t29 t30 t31 t32 t33 t34 t35 t36 t37 t38 t39 t40 t41 t42 t43 t44 t45 t46 t47 t48 t49 t50 t51 t52 t53 t54 t55 t56 t57 t58 t59 t60 t61 t62 t63 t64 t65 t66 t67 t68 t69 t70 t71 t72 t73 t74 t75 t76 t77 t78 t79 t80 t81 t82 t83 t84 t85 t86 t87 t88 t89 t90 t91 t92 t93 t94 t95 t96 t97 t98 t99 t100 t101 t102 t103 t104 t105 t106 t107 t108 t109 t110 t111 t112 t113 t114 t115 t116 t117 t118 t119 t120 t121 t122 t123 t124 t125 t126 t127 t128 t129 t130 t131 t132 t133 t134 t135 t136 t137 t138 t139 t140 t141 t142 t143 t144 t145 t146 t147 t148 t149 t150 t151 t152 t153 t154 t155 t156 t157 t158 t159 t160 t161 t162 t163 t164 t165 t166 t167 t168 t169 t170 t171 t172 t173 t174 t175 t176 t177 t178 t179 t180 t181 t182 t183 t184 t185 t186 t187 t188 t189 t190 t191 t192 t193 t194 t195 t196 t197 t198 t199 t200 t201 t202 t203 t204 t205 t206 t207 t208 t209 t210 t211 t212 t213 t214 t215 t216 t217 t218 t219 t220 t221 t222 t223 t224 t225 t226 t227 t228 t229 t230 t231 t232 t233 t234 t235 t236 t237 t238 t239 t240 t241 t242 t243 t244 t245 t246 t247 t248 t249 t250 t251 t252 t253 t254 t255 t256 t257 t258 t259 t260 t261 t262 t263 t264 t265 t266 t267 t268 t269 t270 t271 t272 t273 t274 t275 t276 t277 t278 t279 t280 t281 t282 t283 t284 t285 t286 t287 t288 t289 t290 t291 t292 t293 t294 t295 t296 t297 t298 t299

q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q end

x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20 x21 x22 x23 x24 x25 x26 x27 x28 x29 x30 x31 x32 x33 x34 x35 x36 x37 x38 x39 x40 x41 x42 x43 x44 x45 x46 x47 x48 x49 x50 x51 x52 x53 x54 x55 x56 x57 x58 x59 x60 x61 x62 x63 x64 x65 x66 x67 x68 x69 x70 x71 x72 x73 x74 x75 x76 x77 x78 x79 x80 x81 x82 x83 x84 x85 x86 x87 x88 x89 x90 x91 x92 x93 x94 x95 x96 x97 x98 x99 x100 x101 x102 x103 x104 x105 x106 x107 x108 x109 x110 x111 x112 x113 x114 x115 x116 x117 x118 x119 x120 x121 x122 x123 x124 x125 x126 x127 x128 x129 x130 x131 x132 x133 x134 x135 x136 x137 x138 x139 x140 x141 x142 x143 x144 x145 x146 x147 x148 x149 x150 x151 x152 x153 x154 x155 x156 x157 x158 x159 x160 x161 x162 x163 x164 x165 x166 x167 x168 x169 x170 x171 x172 x173 x174 x175 x176 x177 x178 x179 x180 x181 x182 x183 x184 x185 x186 x187 x188 x189 x190 x191 x192 x193 x194 x195 x196 x197 x198 x199 x200 x201 x202 x203 x204 x205 x206 x207 x208 x209 x210 x211 x212 x213 x214 x215 x216 x217 x218 x219 x220 x221 x222 x223 x224 x225 x226 x227 x228 x229 x230 x231 x232 x233 x234 x235 x236 x237 x238 x239 x240 x241 x242 x243 x244 x245 x246 x247 x248 x249 x250 x251 x252 x253 x254 x255 x256 x257 x258 x259 x260 x261 x262 x263 x264 x265 x266 x267 x268 x269 y x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20 x21 x22 x23 x24 x25 x26 x27 x28 x29 x30 x31 x32 x33 x34 x35 x36 x37 x38 x39 x40 x41 x42 x43 x44 x45 x46 x47 x48 x49 x50 x51 x52 x53 x54 x55 x56 x57 x58 x59 x60 x61 x62 x63 x64 x65 x66 x67 x68 x69 x70 x71 x72 x73 x74 x75 x76 x77 x78 x79 x80 x81 x82 x83 x84 x85 x86 x87 x88 x89 x90 x91 x92 x93 x94 x95 x96 x97 x98 x99 x100 x101 x102 x103 x104 x105 x106 x107 x108 x109 x110 x111 x112 x113 x114 x115 x116 x117 x118 x119 x120 x121 x122 x123 x124 x125 x126 x127 x128 x129 x130 x131 x132 x133 x134 x135 x136 x137 x138 x139 x140 x141 x142 x143 x144 x145 x146 x147 x148 x149 x150 x151 x152 x153 x154 x155 x156 x157 x158 x159 x160 x161 x162 x163 x164 x165 x166 x167 x168 x169 x170 x171 x172 x173 x174 x175 x176 x177 x178 x179 x180 x181 x182 x183 x184 x185 x186 x187 x188 x189 x190 x191 x192 x193 x194 x195 x196 x197 x198 x199 x200 x201 x202 x203 x204 x205 x206 x207 x208 x209 x210 x211 x212 x213 x214 x215 x216 x217 x218 x219 x220 x221 x222 x223 x224 x225 x226 x227 x228 x229 x230 x231 x232 x233 x234 x235 x236 x237 x238 x239 x240 x241 x242 x243 x244 x245 x246 x247 x248 x249 x250 x251 x252 x253 x254 x255 x256 x257 x258 x259 x260 x261 x262 x263 x264 x265 x266 x267 x268 x269 y
)~",
     R"~()~",
     0},
    {"include_search_chains",
     {{"t.c", R"~(#include "q.h"
#include <q.h>
#include "sysq.h"
#include <s.h>
)~"}, {"quote/q.h", R"~(quote_q
)~"}, {"inc/q.h", R"~(bracket_q
)~"}, {"quote/sysq.h", R"~(#include <s.h>
)~"}, {"sys/s.h", R"~(#include "s2.h"
system_s
)~"}, {"sys/s2.h", R"~(system_s2
)~"}},
     {},
     {"-iquote", "quote", "-Iinc", "-isystem", "sys", "t.c"},
     R"~(# 1 "t.c"
# 1 "quote/q.h" 1
quote_q
# 2 "t.c" 2
# 1 "inc/q.h" 1
bracket_q
# 3 "t.c" 2
# 1 "quote/sysq.h" 1
# 1 "sys/s.h" 1 3
# 1 "sys/s2.h" 1 3
system_s2
# 2 "sys/s.h" 2 3
system_s
# 2 "quote/sysq.h" 2
# 4 "t.c" 2
# 1 "sys/s.h" 1 3
# 1 "sys/s2.h" 1 3
system_s2
# 2 "sys/s.h" 2 3
system_s
# 5 "t.c" 2
)~",
     R"~()~",
     0},
    {"command_line_includes_in_order",
     {{"t.c", R"~(main_file
)~"}, {"pre1.h", R"~(#define PRE 1
pre1
)~"}, {"pre2.h", R"~(pre2 PRE
)~"}},
     {},
     {"-include", "pre1.h", "-include", "pre2.h", "t.c"},
     R"~(# 1 "t.c"
# 1 "./pre1.h" 1

pre1
# 1 "t.c" 2
# 1 "./pre2.h" 1
pre2 1
# 1 "t.c" 2
main_file
)~",
     R"~()~",
     0},
    {"directive_inside_macro_arguments",
     {{"t.c", R"~(#define F(x) [x]
F(a
#undef F
b)
F(c)
)~"}},
     {},
     {"-P", "-pedantic", "t.c"},
     R"~(
[a b]


F(c)
)~",
     R"~(t.c:3:1: warning: embedding a directive within macro arguments is not portable
)~",
     0},
    {"end_of_file_inside_operands",
     {{"t.c", R"~(x __has_include(<mapped.h)~"}},
     {},
     {"-P", "t.c"},
     R"~(x 0
)~",
     R"~(t.c:1:3: error: "__has_include" used outside of preprocessing directive
t.c:2: error: missing terminating > character
t.c:1:25: error: no include path in which to search for mapped.h
t.c:1:25: error: missing ')' after "__has_include" operand
)~",
     1},
    {"end_of_file_inside_pragma_operator",
     {{"p.c", R"~(y _Pragma("ZAV poison q")~"}},
     {},
     {"-P", "p.c"},
     R"~(y _Pragma
)~",
     R"~(p.c:1:11: error: _Pragma takes a parenthesized string literal
)~",
     1},
    {"end_of_file_inside_push_macro",
     {{"q.c", R"~(#pragma push_macro("Q")~"}},
     {},
     {"-P", "q.c"},
     R"~()~",
     R"~(q.c:1:20: error: invalid #pragma push_macro directive
)~",
     1},
    {"pragma_operator_in_main_file",
     {{"t.c", R"~(_Pragma("once")
_Pragma("ZAV system_header")
#include "t.c"
once
)~"}},
     {},
     {"-P", "t.c"},
     R"~(


once
)~",
     R"~(t.c:1:1: warning: #pragma once in main file
t.c:2:5: warning: #pragma system_header ignored outside include file
)~",
     0},
    {"if_character_constants",
     {{"t.c", R"~(#if '\377' < 0 && '\377' == -1 && '\xff' == -1
signed_char
#endif
#if 'ab' == 24930
multichar
#endif
#if u'\xffff' > 0 && U'\xffffffff' > 0 && L'a' == 97
unsigned_kinds
#endif
#if u8'a' == 97 && '\0' == 0 && '\n' == 10 && 'z' - 'a' == 25
plain
#endif
)~"}},
     {},
     {"-P", "-std=c2x", "t.c"},
     R"~(
signed_char


multichar


unsigned_kinds


plain
)~",
     R"~(t.c:4:5: warning: multi-character character constant
)~",
     0},
    {"elif_after_a_taken_group_is_not_evaluated",
     {{"t.c", R"~(#if 1
a
#elif 1 / 0
b
#elif (
#else
c
#endif
)~"}},
     {},
     {"-P", "t.c"},
     R"~(
a
)~",
     R"~()~",
     0},
    {"size_suffixes_before_cxx23",
     {{"t.cc", R"~(#if 1z == 1 && 2uz == 2u
sizes
#endif
)~"}},
     {},
     {"-P", "-std=c++17", "t.cc"},
     R"~(
sizes
)~",
     R"~(t.cc:1:5: warning: use of C++23 'make_signed_t<size_t>' integer constant
t.cc:1:16: warning: use of C++23 'size_t' integer constant
)~",
     0},
};

// Returns the whole file as one string. A file that is missing or unreadable gives an empty
// string, not an error, so it looks the same as a program that printed nothing; the exit status
// comparison is what tells the two apart.
std::string read_file(const std::string &name)
{
  // Binary mode keeps the bytes exactly as written, with no newline translation before the exact
  // comparison.
  std::ifstream stream(name, std::ios::binary);
  std::stringstream text;
  // Inserting a stream buffer that delivers no characters sets the fail bit on text. That happens
  // for every empty output and does no harm, because str() returns the buffer whatever the stream
  // state is.
  text << stream.rdbuf();
  return text.str();
}

// Makes text a single word for a POSIX shell. Inside single quotes the shell leaves spaces, dollar
// signs, backslashes and newlines alone, so just the single quote itself needs treatment. An empty
// text becomes '' and so survives as an empty argument instead of vanishing.
std::string shell_quoted(const std::string &text)
{
  std::string result = "'";
  // A quote cannot be escaped inside single quotes, so the quoting is closed, an escaped quote is
  // added and the quoting is opened again: it's becomes 'it'\''s'. Both arms are made std::string
  // because a char and a string literal have no common type for the conditional.
  for (char c : text)
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Empty on purpose: it ties the parameter type to the test, and its name becomes part of each test
// name. The framework builds a new object for each row, so no state passes between rows.
class varn_pp_cases : public testing::TestWithParam<pp_case> {};

// Sets up the scratch directory, runs the program through the shell with both outputs captured in
// files, then compares. Setup steps use ASSERT, which returns at once, because results from a
// half-built directory would mean nothing. The three comparisons use EXPECT, so one failing row
// shows its output, its reports and its status together.
TEST_P(varn_pp_cases, output_reports_and_status)
{
  const pp_case &c = GetParam();
  // Being a local object, the directory is removed on each way out of the test, including the
  // early return of a failed ASSERT. Since each row has its own, many rows can use the name t.c
  // without seeing each other's files.
  scratch_dir dir;
  // Has to come before the first write: with an empty path, dir / "t.c" would be "/t.c", and the
  // files would land in the root directory.
  ASSERT_FALSE(dir.path.empty());
  // The returned paths are not needed. A file that could not be created is noticed in the next
  // loop, where setting the times of a missing path fails.
  for (const auto &file : c.files)
    dir.write(file.first, file.second);
  for (const auto &file : c.files) {
    // The first entry is the access time and the second the modification time, each as seconds and
    // nanoseconds. What matters is that the value is the same for each file; no row prints it.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // The path is absolute, so AT_FDCWD has no influence here; the final 0 asks for no special
    // flags.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / file.first).c_str(), times, 0), 0);
  }
  // symlink() takes the target first and the new name second, the reverse of how the pair is
  // stored. Only the name gets the scratch directory in front; the target goes in unchanged, which
  // keeps it relative.
  for (const auto &link : c.links)
    ASSERT_EQ(symlink(link.second.c_str(), (dir / link.first).c_str()), 0);

  // Changing directory first lets the rows use short names such as t.c, so the expected text never
  // contains the random part of the scratch path. It also means VARN_PP_PATH has to be absolute,
  // since a relative path would be looked up from the scratch directory. With && the program is
  // not started if cd fails. A finished command looks like cd '/tmp/varn-directives-ab12CD' &&
  // 'PROGRAM' '-P' 't.c', followed by the two redirections.
  std::string command = "cd " + shell_quoted(dir.path) + " && " + shell_quoted(VARN_PP_PATH);
  // Each argument is quoted by itself, so the shell neither splits nor expands it, and the program
  // receives the strings just as the row lists them.
  for (const std::string &arg : c.args)
    command += " " + shell_quoted(arg);
  // Separate files keep the two streams apart, so how they interleave does not matter. The
  // redirections belong to the program and not to cd, whose own complaint would go to the test's
  // standard error. The captures lie beside the row's sources, so no row may have a file called
  // stdout or stderr.
  command += " >" + shell_quoted(dir / "stdout") + " 2>" + shell_quoted(dir / "stderr");
  // Waits for the shell to end and returns a wait status, not an exit code, so it has to be
  // decoded with the macros used below.
  int status = system(command.c_str());
  // WEXITSTATUS has a meaning only after a normal exit. If the program dies from a signal, either
  // this check fails, or the shell exits normally with 128 plus the signal number, for example 139
  // for signal 11, and the status comparison fails instead.
  ASSERT_TRUE(WIFEXITED(status));
  // A std::string against a const char * compares contents, not addresses. The match covers the
  // whole text, so an extra blank line or a missing final newline is a failure too.
  EXPECT_EQ(read_file(dir / "stdout"), c.out);
  // Since everything on standard error is captured, an unexpected extra line fails the row just as
  // a missing or reordered report does.
  EXPECT_EQ(read_file(dir / "stderr"), c.err);
  // Extracts the exit code from the wait status; a program that exits with 1 usually leaves 256 in
  // status, so comparing status directly would not work.
  EXPECT_EQ(WEXITSTATUS(status), c.status);
}

// Creates one test per row, so a row added to cases runs without any further registration. Full
// names have the form directives/varn_pp_cases.output_reports_and_status/elifdef_c17, which lets a
// filter such as *elifdef* pick a group of related rows.
INSTANTIATE_TEST_SUITE_P(directives, varn_pp_cases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<pp_case> &info) {
                           // Replaces the default suffix, which is the row's index and would shift
                           // whenever a row is inserted. The framework rejects duplicate names and
                           // characters other than letters, digits and underscores when it
                           // registers the tests, so a bad name stops the whole program and not
                           // just its own row.
                           return std::string(info.param.name);
                         });

} // namespace
