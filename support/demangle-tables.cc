// The demangler's fixed tables: builtin types, operators and the
// standard-library abbreviations.
#include "support/demangle-internal.h"

// Holds the demangler's constant data in three arrays. A builtin type is found by position: letter
// 'i' is row 8, so the unused letters k, p, q, r and u need their null rows to keep later letters
// in place. Operator rows carry a two-letter code, the text, its length and the operand count. T
// turns one string literal into two initialisers, the text and its length without the NUL, so
// T("bool") gives "bool", 4. It needs a literal or an array, as sizeof on a pointer would measure
// the pointer. The array bounds are written out, so a new row needs a new bound too.
#define T(s) s, (int)(sizeof(s) - 1)

// Rows 0-25 are indexed by the code letter; 26-35 by the two-letter codes.
const demangle_builtin_type demangle_builtin_types[36] = {
  {T("signed char"), T("signed char"), DL_DEFAULT},
  {T("bool"), T("boolean"), DL_BOOL},
  {T("char"), T("byte"), DL_DEFAULT},
  {T("double"), T("double"), DL_FLOAT},
  {T("long double"), T("long double"), DL_FLOAT},
  {T("float"), T("float"), DL_FLOAT},
  {T("__float128"), T("__float128"), DL_FLOAT},
  {T("unsigned char"), T("unsigned char"), DL_DEFAULT},
  {T("int"), T("int"), DL_INT},
  {T("unsigned int"), T("unsigned"), DL_UNSIGNED},
  {nullptr, 0, nullptr, 0, DL_DEFAULT},
  {T("long"), T("long"), DL_LONG},
  {T("unsigned long"), T("unsigned long"), DL_UNSIGNED_LONG},
  {T("__int128"), T("__int128"), DL_DEFAULT},
  {T("unsigned __int128"), T("unsigned __int128"), DL_DEFAULT},
  {nullptr, 0, nullptr, 0, DL_DEFAULT},
  {nullptr, 0, nullptr, 0, DL_DEFAULT},
  {nullptr, 0, nullptr, 0, DL_DEFAULT},
  {T("short"), T("short"), DL_DEFAULT},
  {T("unsigned short"), T("unsigned short"), DL_DEFAULT},
  {nullptr, 0, nullptr, 0, DL_DEFAULT},
  {T("void"), T("void"), DL_VOID},
  {T("wchar_t"), T("char"), DL_DEFAULT},
  {T("long long"), T("long"), DL_LONG_LONG},
  {T("unsigned long long"), T("unsigned long long"), DL_UNSIGNED_LONG_LONG},
  {T("..."), T("..."), DL_DEFAULT},
  // Dd, De, Df: the common ABI gives them 64, 128 and 32 bits.
  {T("decimal64"), T("decimal64"), DL_DEFAULT},
  {T("decimal128"), T("decimal128"), DL_DEFAULT},
  {T("decimal32"), T("decimal32"), DL_DEFAULT},
  {T("half"), T("half"), DL_FLOAT},
  {T("char8_t"), T("char8_t"), DL_DEFAULT},
  {T("char16_t"), T("char16_t"), DL_DEFAULT},
  {T("char32_t"), T("char32_t"), DL_DEFAULT},
  {T("decltype(nullptr)"), T("decltype(nullptr)"), DL_DEFAULT},
  {T("_Float"), T("_Float"), DL_FLOAT},
  {T("std::bfloat16_t"), T("std::bfloat16_t"), DL_FLOAT},
};

// Sorted by code in byte order for the binary search; ends with a null row.
const demangle_operator demangle_operator_table[73] = {
  {"aN", T("&="), 2}, {"aS", T("="), 2}, {"aa", T("&&"), 2}, {"ad", T("&"), 1},
  {"an", T("&"), 2}, {"at", T("alignof "), 1}, {"aw", T("co_await "), 1},
  {"az", T("alignof "), 1}, {"cc", T("const_cast"), 2}, {"cl", T("()"), 2},
  {"cm", T(","), 2}, {"co", T("~"), 1}, {"dV", T("/="), 2}, {"dX", T("[...]="), 3},
  {"da", T("delete[] "), 1}, {"dc", T("dynamic_cast"), 2}, {"de", T("*"), 1},
  {"di", T("="), 2}, {"dl", T("delete "), 1}, {"ds", T(".*"), 2}, {"dt", T("."), 2},
  {"dv", T("/"), 2}, {"dx", T("]="), 2}, {"eO", T("^="), 2}, {"eo", T("^"), 2},
  {"eq", T("=="), 2}, {"fL", T("..."), 3}, {"fR", T("..."), 3}, {"fl", T("..."), 2},
  {"fr", T("..."), 2}, {"ge", T(">="), 2}, {"gs", T("::"), 1}, {"gt", T(">"), 2},
  {"ix", T("[]"), 2}, {"lS", T("<<="), 2}, {"le", T("<="), 2},
  {"li", T("operator\"\" "), 1}, {"ls", T("<<"), 2}, {"lt", T("<"), 2},
  {"mI", T("-="), 2}, {"mL", T("*="), 2}, {"mi", T("-"), 2}, {"ml", T("*"), 2},
  {"mm", T("--"), 1}, {"na", T("new[]"), 3}, {"ne", T("!="), 2}, {"ng", T("-"), 1},
  {"nt", T("!"), 1}, {"nw", T("new"), 3}, {"oR", T("|="), 2}, {"oo", T("||"), 2},
  {"or", T("|"), 2}, {"pL", T("+="), 2}, {"pl", T("+"), 2}, {"pm", T("->*"), 2},
  {"pp", T("++"), 1}, {"ps", T("+"), 1}, {"pt", T("->"), 2}, {"qu", T("?"), 3},
  {"rM", T("%="), 2}, {"rS", T(">>="), 2}, {"rc", T("reinterpret_cast"), 2},
  {"rm", T("%"), 2}, {"rs", T(">>"), 2}, {"sP", T("sizeof..."), 1},
  {"sZ", T("sizeof..."), 1}, {"sc", T("static_cast"), 2}, {"ss", T("<=>"), 2},
  {"st", T("sizeof "), 1}, {"sz", T("sizeof "), 1}, {"tr", T("throw"), 0},
  {"tw", T("throw "), 1}, {nullptr, nullptr, 0, 0},
};

// Each row gives the code letter, the short text, the full text and the last component of the
// name. Rows t, a and b have the same short and full text; the other four abbreviate a template
// instance, so s reads std::string or, in full, std::basic_string with its three arguments. The
// last component is the template's own name, because C++ names a constructor after its class:
// basic_string, not string. Row t is a namespace without constructors, hence its null and 0. The
// letters are unsorted and no null row ends the table, so a search has to count the 7 rows.
const demangle_standard_sub demangle_standard_substitutions[7] = {
  {'t', T("std"), T("std"), nullptr, 0},
  {'a', T("std::allocator"), T("std::allocator"), T("allocator")},
  {'b', T("std::basic_string"), T("std::basic_string"), T("basic_string")},
  {'s', T("std::string"),
   T("std::basic_string<char, std::char_traits<char>, std::allocator<char> >"),
   T("basic_string")},
  {'i', T("std::istream"), T("std::basic_istream<char, std::char_traits<char> >"),
   T("basic_istream")},
  {'o', T("std::ostream"), T("std::basic_ostream<char, std::char_traits<char> >"),
   T("basic_ostream")},
  {'d', T("std::iostream"), T("std::basic_iostream<char, std::char_traits<char> >"),
   T("basic_iostream")},
};
