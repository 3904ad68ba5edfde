// Demangler tests: mangled names and the text they must print, grouped by
// the part of the grammar or the printer rule they exercise.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/demangle-internal.h"
#include "support/demangle.h"

namespace {

// The options the driver's backtrace uses.
const int kDriver = DEMANGLE_BACKTRACE_OPTIONS;

// The tables below fill a row by position, as in {"_Z3foov", "foo", 0}, so a field put before
// options would shift what the rows mean. The options go to the demangler as they stand; the same
// mangled name often appears in several rows with different bits and a different expected text.
struct Case {
  const char *mangled;
  const char *expected;  // null: must fail
  int options;
};

// Constructing a std::string from a null pointer is undefined, so a failed demangling is turned
// into the text "(null)" first. A row that expects null and a call that returns null then compare
// equal as ordinary strings, and a mismatch prints readably on either side.
std::string Show(const char *s) { return s ? std::string(s) : std::string("(null)"); }

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The result
// belongs to the caller and is freed on each turn; free accepts the null of a row that fails as
// expected.
void RunTable(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    char *got = demangle_symbol_name(c.mangled, c.options);
    // Show copies the text before the free below. The options are part of the message because the
    // mangled name alone does not identify a row: _Z3foov, for one, is listed twice, with and
    // without parameters.
    EXPECT_EQ(Show(c.expected), Show(got)) << c.mangled << " options 0x" << std::hex << c.options;
    free(got);
  }
}

// Numbers in the mangled form start one lower than the printed ones: Ut_ prints as #1 and Ut0_ as
// #2, and the same holds for the default arguments d_ and d0_. Discriminators such as _0 or __12_
// only keep equal local names apart and are read but not printed.
TEST(DemangleNames, NestedLocalAndTemplateNames) {
  // For the template template parameter rows, S_ is f, S0_ is A, S1_ is T_ and S2_ is T_<int>. So
  // S2_ repeats A<int> while S0_ gives the bare A. The rows with an empty pack J E check that no
  // comma is left behind, and nested argument lists close as "> >" with a blank.
  RunTable({
      {"_Z3foov", "foo()", kDriver},
      {"_Z3foov", "foo", 0},
      {"_ZN1A1B1fEv", "A::B::f()", kDriver},
      {"_ZN1A1BIiE1fEv", "A::B<int>::f()", kDriver},
      {"_ZNK1A1fEv", "A::f() const", kDriver},
      {"_ZNVK1A1fEv", "A::f() const volatile", kDriver},
      {"_ZNKR1A1fEv", "A::f() const &", kDriver},
      {"_ZNO1A1fEv", "A::f() &&", kDriver},
      {"_ZNK1A1fEv", "A::f", 0},
      {"_ZGVZ4mainE1x", "guard variable for main::x", kDriver},
      {"_ZZ1fvE1x_0", "f()::x", kDriver},
      {"_ZZ1fvE1x__12_", "f()::x", kDriver},
      {"_ZZ1fvEs", "f()::string literal", kDriver},
      {"_ZZ1fvEs_0", "f()::string literal", kDriver},
      {"_ZZ1fvEd_1x", "f()::{default arg#1}::x", kDriver},
      {"_ZZ1fvEd0_1x", "f()::{default arg#2}::x", kDriver},
      // The enclosing function's return type is not shown.
      {"_ZZ1fIiEivE1x", "f<int>()::x", kDriver},
      {"_ZZN1A1fEvENK1B1gEv", "A::f()::B::g() const", kDriver},
      {"_ZN12_GLOBAL__N_13fooEv", "(anonymous namespace)::foo()", kDriver},
      {"_Z1fI1AIiEEvv", "void f<A<int> >()", kDriver},
      {"_Z1fIiiEvT_T0_", "void f<int, int>(int, int)", kDriver},
      {"_Z1fIiEvv", "void f<int>()", kDriver},
      {"_ZN1AIiE1fIcEEvT_", "void A<int>::f<char>(char)", kDriver},
      {"_ZN1AIiEC1Ev", "A<int>::A()", kDriver},
      {"_ZN1AIiEcvT_Ev", "A<int>::operator int()", kDriver},
      // The template's T_ applies inside its own arguments too.
      {"_Z1fIiEvN1AIT_EE", "void f<int>(A<int>)", kDriver},
      {"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)", kDriver},
      {"_Z1fIJEEvDpT_", "void f<>()", kDriver},
      {"_Z1fIiJEEvv", "void f<int>()", kDriver},
      {"_Z1fI1AIiEJEEvv", "void f<A<int> >()", kDriver},
      {"_Z1fIiEvPT_", "void f<int>(int*)", kDriver},
      // A template template parameter with arguments; the substitution
      // candidates are f, A, T_ and T_<int>, in that order.
      {"_Z1fI1AEvT_IiES2_", "void f<A>(A<int>, A<int>)", kDriver},
      {"_Z1fI1AEvT_IiES0_", "void f<A>(A<int>, A)", kDriver},
      // Template parameters and decltype as prefixes of nested names.
      {"_Z1fIiEvN1BIT_E1cE", "void f<int>(B<int>::c)", kDriver},
      {"_Z1fI1BEvNT_1cE", "void f<B>(B::c)", kDriver},
      {"_Z1fIiEvNDtfp_E1xE", "void f<int>(decltype ({parm#1})::x)", kDriver},
      {"_ZW3foo1fv", "f@foo()", kDriver},
      {"_ZN1AW3foo1fEv", "A::f@foo()", kDriver},
      {"_ZW3fooWP3bar1fv", "f@foo:bar()", kDriver},
      {"_ZW3fooW3bar1fv", "f@foo.bar()", kDriver},
      {"_ZDC1a1bE", "[a, b]", kDriver},
      {"_ZN1ADC1a1bEE", "A::[a, b]", kDriver},
      {"_Z1fB5cxx11v", "f[abi:cxx11]()", kDriver},
      {"_ZN1AB5cxx11B3foo1fEv", "A[abi:cxx11][abi:foo]::f()", kDriver},
      {"_ZN1AUt_E", "A::{unnamed type#1}", kDriver},
      {"_ZN1AUt0_E", "A::{unnamed type#2}", kDriver},
      {"_ZL1xv", "x()", kDriver},
      {"_ZL1x_1v", "x()", kDriver},
  });
}

// A candidate's number is written in base 36 and shifted by one: S_ is the first, S0_ the second,
// S9_ the eleventh and SA_ the twelfth. In the row with the types A to L, L is the twelfth type
// recorded, so SA_ prints L again. The plain function name f takes no number there.
TEST(DemangleNames, Substitutions) {
  // A qualified or pointed-to type is recorded from the inside out: in PKi the first candidate is
  // "int const" and the second the pointer to it. The standard abbreviations such as Ss take no
  // number themselves, but one with an ABI tag does, which is why S_ after SsB5cxx11 repeats the
  // tagged string. The rows with kDriver expect the long forms of the library names, those with
  // DEMANGLE_PARAMS alone the short ones.
  RunTable({
      {"_Z1fN1A1BES0_", "f(A::B, A::B)", kDriver},
      {"_Z1fN1A1BES_", "f(A::B, A)", kDriver},
      {"_Z1fPiS_", "f(int*, int*)", kDriver},
      {"_Z1fPKiS_S0_", "f(int const*, int const, int const*)", kDriver},
      // An unnamed type is a candidate only as the prefix or type it ends.
      {"_Z1fN1AUt_ES0_", "f(A::{unnamed type#1}, A::{unnamed type#1})", kDriver},
      {"_Z1fUlvE_S_", "f({lambda()#1}, {lambda()#1})", kDriver},
      {"_Z1gIN1AUt_EEvT_", "void g<A::{unnamed type#1}>(A::{unnamed type#1})", kDriver},
      {"_Z1f1AS_S_S_S_S_S_S_S_S_S_S_", "f(A, A, A, A, A, A, A, A, A, A, A, A)", kDriver},
      {"_Z1f1A1B1C1D1E1F1G1H1I1J1K1LSA_", "f(A, B, C, D, E, F, G, H, I, J, K, L, L)", kDriver},
      {"_ZSt4cout", "std::cout", kDriver},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi",
       "std::vector<int, std::allocator<int> >::push_back(int const&)", kDriver},
      {"_ZNSt3__16vectorIiEE", "std::__1::vector<int>", kDriver},
      {"_ZSt1fIiEvv", "void std::f<int>()", kDriver},
      {"_ZNSs4sizeEv", "std::string::size()", DEMANGLE_PARAMS},
      {"_ZNSs4sizeEv",
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()", kDriver},
      {"_Z1fSs", "f(std::string)", DEMANGLE_PARAMS},
      {"_Z1fSaIcE", "f(std::allocator<char>)", DEMANGLE_PARAMS},
      {"_Z1fSbIcE", "f(std::basic_string<char>)", DEMANGLE_PARAMS},
      {"_Z1fSi", "f(std::istream)", DEMANGLE_PARAMS},
      {"_Z1fSo", "f(std::ostream)", DEMANGLE_PARAMS},
      {"_Z1fSd", "f(std::iostream)", DEMANGLE_PARAMS},
      {"_Z1fSi", "f(std::basic_istream<char, std::char_traits<char> >)", kDriver},
      {"_Z1fSo", "f(std::basic_ostream<char, std::char_traits<char> >)", kDriver},
      {"_Z1fSd", "f(std::basic_iostream<char, std::char_traits<char> >)", kDriver},
      // Before a constructor or destructor the full name is used anyway.
      {"_ZNSsC1Ev",
       "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()",
       DEMANGLE_PARAMS},
      {"_ZNSdD0Ev", "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()",
       DEMANGLE_PARAMS},
      {"_ZNSaIcEC1Ev", "std::allocator<char>::allocator()", DEMANGLE_PARAMS},
      {"_ZNSsB5cxx114sizeEv", "std::string[abi:cxx11]::size()", DEMANGLE_PARAMS},
      {"_Z1fSsB5cxx11S_", "f(std::string[abi:cxx11], std::string[abi:cxx11])", DEMANGLE_PARAMS},
  });
}

// The digit after C or D picks a variant of the constructor or destructor and leaves no trace in
// the text, so all the variants here print alike; the query functions tested further down are what
// tells them apart. For an inheriting constructor, CI1 followed by a type, the base type is read
// but not printed.
TEST(DemangleNames, ConstructorsDestructorsOperators) {
  RunTable({
      {"_ZN1AC1Ev", "A::A()", kDriver},
      {"_ZN1AC2Ev", "A::A()", kDriver},
      {"_ZN1AC3Ev", "A::A()", kDriver},
      {"_ZN1AC4Ev", "A::A()", kDriver},
      {"_ZN1AC5Ev", "A::A()", kDriver},
      {"_ZN1BCI11AEi", "B::B(int)", kDriver},
      {"_ZN1AD0Ev", "A::~A()", kDriver},
      {"_ZN1AD1Ev", "A::~A()", kDriver},
      {"_ZN1AD2Ev", "A::~A()", kDriver},
      {"_ZN1AD4Ev", "A::~A()", kDriver},
      {"_ZN1AD5Ev", "A::~A()", kDriver},
      {"_ZN1AplERKS_", "A::operator+(A const&)", kDriver},
      {"_ZN1AaSERKS_", "A::operator=(A const&)", kDriver},
      {"_ZN1AnwEm", "A::operator new(unsigned long)", kDriver},
      {"_ZN1AdaEPv", "A::operator delete[](void*)", kDriver},
      {"_ZN1AixEi", "A::operator[](int)", kDriver},
      {"_ZN1AclEv", "A::operator()()", kDriver},
      {"_ZN1AssERKS_", "A::operator<=>(A const&)", kDriver},
      {"_ZN1AawEv", "A::operator co_await()", kDriver},
      {"_ZN1AntEv", "A::operator!()", kDriver},
      {"_ZN1AptEv", "A::operator->()", kDriver},
      {"_ZN1AcviEv", "A::operator int()", kDriver},
      {"_ZN1AcvPFvvEEv", "A::operator void (*)()()", kDriver},
      {"_ZN1Av13fooEv", "A::operator foo()", kDriver},
      {"_Zli2_wPKc", "operator\"\" _w(char const*)", kDriver},
      {"_ZltI1AEvv", "void operator< <A>()", kDriver},
      {"_ZN1AcvT_IiEEv", "A::operator int<int>()", kDriver},
      // A conversion operator's T_ names its own template's parameter when
      // it is a template, else the innermost enclosing class template's.
      {"_ZN1AIiEcvT_IcEEv", "A<int>::operator char<char>()", kDriver},
      {"_ZN1AIiE1BcvT_Ev", "A<int>::B::operator int()", kDriver},
      {"_ZN1AIiE1BIcEcvT_Ev", "A<int>::B<char>::operator char()", kDriver},
      {"_ZN1AcvNS_1BIT_EEIiEEv", "A::operator A::B<int><int>()", kDriver},
      {"_ZN1XI1AIiEEcvSt4pairIT_T0_EIccEEv",
       "X<A<int> >::operator std::pair<char, char><char, char>()", kDriver},
  });
}

// One parameter prints in two ways here. Within the signature of a generic lambda T_ is shown as
// auto:1 or as $T0, because the closure itself has no arguments for it; in the parameter list of
// its operator() the same T_, reached through S_, is replaced by the call's argument and prints as
// int.
TEST(DemangleNames, LambdasAndClones) {
  // A clone suffix is split at each dot that starts a word, and numbers stay with what precedes
  // them: ".constprop.0.isra.0" gives two bracketed parts, ".part.3.7" a single one. A suffix that
  // starts with an upper-case letter, as in ".Cold", is not accepted, and the leftover text makes
  // the whole name fail when parameters are read.
  RunTable({
      {"_ZZ4mainENKUlvE_clEv", "main::{lambda()#1}::operator()() const", kDriver},
      {"_ZZ4mainENKUlvE0_clEv", "main::{lambda()#2}::operator()() const", kDriver},
      {"_ZZ4mainENKUliE_clEi", "main::{lambda(int)#1}::operator()(int) const", kDriver},
      {"_ZZ1fvEd_NKUlvE_clEv", "f()::{default arg#1}::{lambda()#1}::operator()() const", kDriver},
      {"_ZZ4mainENKUlT_E_clIiEEDaS_",
       "auto main::{lambda(auto:1)#1}::operator()<int>(int) const", kDriver},
      {"_ZZ4mainENKUlTyT_E_clIiEEDaS_",
       "auto main::{lambda<typename $T0>($T0)#1}::operator()<int>(int) const", kDriver},
      {"_ZZ4mainENKUlTyTnT_vE_clIiLi1EEEDav",
       "auto main::{lambda<typename $T0, $T0 $N1>()#1}::operator()<int, 1>() const", kDriver},
      {"_ZZ4mainENKUlTtTyEvE_clIiEEDav",
       "auto main::{lambda<template<typename> class $TT0>()#1}::operator()<int>() const", kDriver},
      {"_ZZ4mainENKUlTpTyDpT_E_clIJiEEEDaS0_",
       "auto main::{lambda<typename... $T0>(($T0)...)#1}::operator()<int>(int) const", kDriver},
      // A local entity's function in a lambda's parameters keeps its own
      // template arguments.
      {"_ZZ4mainENKUlZ1fIiEvT_E1xT_E_clIiEEDav",
       "auto main::{lambda(f<int>(int)::x, auto:1)#1}::operator()<int>() const", kDriver},
      {"_Z1fv.constprop.0.isra.0", "f() [clone .constprop.0] [clone .isra.0]", kDriver},
      {"_Z1fv.cold", "f() [clone .cold]", kDriver},
      {"_Z1fv.part.3.7", "f() [clone .part.3.7]", kDriver},
      {"_Z1fv.123", "f() [clone .123]", kDriver},
      // Without parameters nothing after the name is read.
      {"_Z1fv.cold", "f", 0},
      {"_Z1fv.Cold", nullptr, kDriver},
  });
}

// The offsets in the thunk names are parsed for their syntax and dropped from the text. A
// construction vtable names the complete class first and prints it last: B, the offset 0, then A
// gives "A-in-B". The rows that expect null sit next to valid names that differ from them by
// little.
TEST(DemangleSpecialNames, EverySpecialName) {
  // The number of a reference temporary is base 36 plus one: a lone underscore is #0, 0_ is #1,
  // and A_ is 10 + 1 = #11. Digits without the closing underscore, as in _ZGR1x2, are refused. In
  // a java resource the length counts the leading underscore, so 5 covers "_a$Sb", and $S, $_ and
  // $$ stand for a slash, a dot and a dollar sign.
  RunTable({
      {"_ZTV1A", "vtable for A", kDriver},
      {"_ZTT1A", "VTT for A", kDriver},
      {"_ZTI1A", "typeinfo for A", kDriver},
      {"_ZTS1A", "typeinfo name for A", kDriver},
      {"_ZTFi", "typeinfo fn for int", kDriver},
      {"_ZTJ1A", "java Class for A", kDriver},
      {"_ZTH1x", "TLS init function for x", kDriver},
      {"_ZTW1x", "TLS wrapper function for x", kDriver},
      {"_ZTAXtl1ALi1EEE", "template parameter object for A{1}", kDriver},
      {"_ZThn8_N1B1fEv", "non-virtual thunk to B::f()", kDriver},
      {"_ZTv0_n24_N1B1fEv", "virtual thunk to B::f()", kDriver},
      {"_ZTch0_h4_N1B1fEv", "covariant return thunk to B::f()", kDriver},
      {"_ZTcv0_n8_h4_N1B1fEv", "covariant return thunk to B::f()", kDriver},
      {"_ZTC1B0_1A", "construction vtable for A-in-B", kDriver},
      {"_ZGVZ4mainE1x", "guard variable for main::x", kDriver},
      {"_ZGR1x", "reference temporary #0 for x", kDriver},
      {"_ZGR1x_", "reference temporary #0 for x", kDriver},
      {"_ZGR1bIvE0_", "reference temporary #1 for b<void>", kDriver},
      {"_ZGR1bIvEA_", "reference temporary #11 for b<void>", kDriver},
      {"_ZGR1x2", nullptr, kDriver},
      {"_ZGA1fv", "hidden alias for f()", kDriver},
      {"_ZGTt1fv", "transaction clone for f()", kDriver},
      {"_ZGTn1fv", "non-transaction clone for f()", kDriver},
      {"_ZGIW3foo", "initializer for module foo", kDriver},
      {"_ZGIW3fooWP3bar", "initializer for module foo:bar", kDriver},
      {"_ZGr5_a$Sb", "java resource a/b", kDriver},
      {"_ZGr8_a$_b$$c", "java resource a.b$c", kDriver},
      {"_ZGr1_", nullptr, kDriver},
      {"_ZGr5_a$Xb", nullptr, kDriver},
      {"_GLOBAL__I_main", "global constructors keyed to main", kDriver},
      {"_GLOBAL__D__Z3foov", "global destructors keyed to foo()", kDriver},
      {"_GLOBAL_.I_x", "global constructors keyed to x", kDriver},
      {"_GLOBAL_$D_x", "global destructors keyed to x", kDriver},
      {"_GLOBAL__I_", nullptr, kDriver},
      {"_GLOBAL__X_main", nullptr, kDriver},
  });
}

// The parameter lists string the one-letter codes together, so each code is checked by its
// position in the printed list, and a code that took too many or too few characters would upset
// those after it. The letters k and q name no builtin type and must fail.
TEST(DemangleTypes, BuiltinAndVendorTypes) {
  // After DF and the width, the next character decides the family: an underscore gives _Float16, x
  // the extended _Float32x, and b the bfloat type, which is accepted for width 16 and refused for
  // 32. A vendor qualifier is printed behind the type it applies to, hence "int foo*" for a
  // pointer to the qualified int.
  RunTable({
      {"_Z1fabcdefg", "f(signed char, bool, char, double, long double, float, __float128)", kDriver},
      {"_Z1fhijlmno", "f(unsigned char, int, unsigned int, long, unsigned long, __int128, unsigned __int128)", kDriver},
      {"_Z1fstwxyz", "f(short, unsigned short, wchar_t, long long, unsigned long long, ...)", kDriver},
      // Dd, De and Df are the 64-, 128- and 32-bit decimal types.
      {"_Z1fDdDeDfDh", "f(decimal64, decimal128, decimal32, half)", kDriver},
      {"_Z1fDuDsDiDn", "f(char8_t, char16_t, char32_t, decltype(nullptr))", kDriver},
      {"_Z1fDF16_DF32xDF16b", "f(_Float16, _Float32x, std::bfloat16_t)", kDriver},
      {"_Z1fDF32b", nullptr, kDriver},
      {"_Z1fDa", "f(auto)", kDriver},
      {"_Z1fDc", "f(decltype(auto))", kDriver},
      {"_Z1fu3foo", "f(foo)", kDriver},
      {"_Z1fU3fooi", "f(int foo)", kDriver},
      {"_Z1fPU3fooi", "f(int foo*)", kDriver},
      {"_Z1fk", nullptr, kDriver},
      {"_Z1fq", nullptr, kDriver},
  });
}

// Mangled types are prefix forms while C++ declarators wrap around their middle, so a pointer to a
// function or an array has to be printed inside the type it points to. PFPFivEvE is a pointer to a
// function that returns a pointer to a function returning int, and comes out as int (*(*)())().
TEST(DemangleTypes, ModifiersAndLayout) {
  // Function parameters are numbered from one in the text: fp_ is {parm#1} and fp0_ is {parm#2},
  // whatever nesting level or qualifiers the reference carries, and fpT is this. In the collapsing
  // rows an lvalue reference wins: with T_ as int&&, adding & leaves int&, and only && upon &&
  // stays int&&. The rows with DEMANGLE_TYPES hand over a type without the _Z prefix.
  RunTable({
      {"_Z1fPKc", "f(char const*)", kDriver},
      {"_Z1fRVi", "f(int volatile&)", kDriver},
      {"_Z1fPrKi", "f(int const restrict*)", kDriver},
      {"_Z1fPVKi", "f(int const volatile*)", kDriver},
      {"_Z1fOi", "f(int&&)", kDriver},
      {"_Z1fCf", "f(float _Complex)", kDriver},
      {"_Z1fGd", "f(double _Imaginary)", kDriver},
      {"_Z1fDv4_f", "f(float __vector(4))", kDriver},
      {"_Z1fIiEvDv_Li4E_T_", "void f<int>(int __vector(4))", kDriver},
      {"_Z1fPFviE", "f(void (*)(int))", kDriver},
      {"_Z1fRFvvE", "f(void (&)())", kDriver},
      {"_Z1fOFvvE", "f(void (&&)())", kDriver},
      {"_Z1fPFPFivEvE", "f(int (*(*)())())", kDriver},
      // Qualifiers right before a function type qualify its "this".
      {"_Z1fPKFvvE", "f(void (*)() const)", kDriver},
      {"_Z1fFvvE", "f(void ())", kDriver},
      {"_Z1fPFYvvE", "f(void (*)())", kDriver},
      {"_Z1fRA10_i", "f(int (&) [10])", kDriver},
      {"_Z1fPA5_i", "f(int (*) [5])", kDriver},
      {"_Z1fA5_A6_i", "f(int [5][6])", kDriver},
      {"_Z1fRKA3_i", "f(int const (&) [3])", kDriver},
      {"_Z1fPA_i", "f(int (*) [])", kDriver},
      {"_Z1fIiEvRAstT__i", "void f<int>(int (&) [sizeof (int)])", kDriver},
      {"_Z1fM1Ai", "f(int A::*)", kDriver},
      {"_Z1fM1AFviE", "f(void (A::*)(int))", kDriver},
      {"_Z1fM1AKFviE", "f(void (A::*)(int) const)", kDriver},
      {"_Z1fM1AFviRE", "f(void (A::*)(int) &)", kDriver},
      {"_Z1fM1AFviOE", "f(void (A::*)(int) &&)", kDriver},
      {"_Z1fPDoFvvE", "f(void (*)() noexcept)", kDriver},
      {"_Z1fPDOLb1EEFvvE", "f(void (*)() noexcept(true))", kDriver},
      {"_Z1fPDwiEFvvE", "f(void (*)() throw(int))", kDriver},
      {"_Z1fPDxFvvE", "f(void (*)() transaction_safe)", kDriver},
      {"_Z1fIiEvDtfp_E", "void f<int>(decltype ({parm#1}))", kDriver},
      {"_Z1fIiEvDTfpTE", "void f<int>(decltype (this))", kDriver},
      {"_Z1fIiEvDTfp0_E", "void f<int>(decltype ({parm#2}))", kDriver},
      {"_Z1fIiEvT_PDtfL0pK_E", "void f<int>(int, decltype ({parm#1})*)", kDriver},
      {"_Z1fIiEvDTfpK_E", "void f<int>(decltype ({parm#1}))", kDriver},
      // Reference collapsing through template arguments.
      {"_Z1fIRiEvOT_", "void f<int&>(int&)", kDriver},
      {"_Z1fIOiEvOT_", "void f<int&&>(int&&)", kDriver},
      {"_Z1fIOiEvRT_", "void f<int&&>(int&)", kDriver},
      {"_Z1fIRiEvRT_", "void f<int&>(int&)", kDriver},
      // A lone void is the empty parameter list; void among others is not.
      {"_Z1fv", "f()", kDriver},
      {"_Z1fvi", "f(void, int)", kDriver},
      // Bare types.
      {"i", "int", DEMANGLE_TYPES},
      {"PFivE", "int (*)()", DEMANGLE_TYPES},
      {"A10_i", "int [10]", DEMANGLE_TYPES},
      {"M1AKFvvE", "void (A::*)() const", DEMANGLE_TYPES},
      {"DoFvvE", "void () noexcept", DEMANGLE_TYPES},
      {"N1A1BE", "A::B", DEMANGLE_TYPES},
  });
}

// Nearly all rows share one frame: f<int> returning void, with a parameter of type decltype whose
// expression, between DT and E, is the thing under test. T_ therefore reads as int throughout, and
// {parm#1} is the function's own first parameter.
TEST(DemangleExpressions, OperatorsAndOperands) {
  // An operand that is not a plain name or parameter gets parentheses, so a literal prints as (1)
  // next to an operator but as a bare 1 in an argument or brace list. A whole comparison with >
  // gets a second pair, since the sign could otherwise be taken for the end of a template argument
  // list. For ++ an underscore after pp marks the prefix form, its absence the postfix one. In the
  // vendor operator v13foo the digit 1 is the operand count and 3 the length of the name; a count
  // of 2 is refused.
  RunTable({
      {"_Z1fIiEvDTplfp_Li1EE", "void f<int>(decltype ({parm#1}+(1)))", kDriver},
      {"_Z1fIiEvDTgtfp_Li1EE", "void f<int>(decltype (({parm#1}>(1))))", kDriver},
      {"_Z1fIiEvDTixfp_Li1EE", "void f<int>(decltype ({parm#1}[1]))", kDriver},
      {"_Z1fIiEvDTcl1gfp_EE", "void f<int>(decltype (g({parm#1})))", kDriver},
      {"_Z1fIiEvDTcl1gEE", "void f<int>(decltype (g()))", kDriver},
      {"_Z1fIiEvDTclL_Z1giEfp_EE", "void f<int>(decltype (g({parm#1})))", kDriver},
      {"_Z1fIiEvDTscifp_E", "void f<int>(decltype (static_cast<int>({parm#1})))", kDriver},
      {"_Z1fIiEvDTdcPT_fp_E", "void f<int>(decltype (dynamic_cast<int*>({parm#1})))", kDriver},
      {"_Z1fIiEvDTcvifp_E", "void f<int>(decltype ((int){parm#1}))", kDriver},
      {"_Z1fIiEvDTcvi_Li1ELi2EEE", "void f<int>(decltype ((int)(1, 2)))", kDriver},
      {"_Z1fIiEvDTppfp_E", "void f<int>(decltype ({parm#1}++))", kDriver},
      {"_Z1fIiEvDTpp_fp_E", "void f<int>(decltype (++{parm#1}))", kDriver},
      {"_Z1fIiEvDTmmfp_E", "void f<int>(decltype ({parm#1}--))", kDriver},
      {"_Z1fIiEvDTngfp_E", "void f<int>(decltype (-{parm#1}))", kDriver},
      {"_Z1fIiEvDTdefp_E", "void f<int>(decltype (*{parm#1}))", kDriver},
      {"_Z1fIiEvDTstT_E", "void f<int>(decltype (sizeof (int)))", kDriver},
      {"_Z1fIiEvDTszfp_E", "void f<int>(decltype (sizeof {parm#1}))", kDriver},
      {"_Z1fIiEvDTatT_E", "void f<int>(decltype (alignof (int)))", kDriver},
      {"_Z1fIiEvDTdtfp_1xE", "void f<int>(decltype ({parm#1}.x))", kDriver},
      {"_Z1fIiEvDTptfp_1xE", "void f<int>(decltype ({parm#1}->x))", kDriver},
      {"_Z1fIiEvDTdtfp_srT_1xE", "void f<int>(decltype ({parm#1}.int::x))", kDriver},
      {"_Z1fIiEvDTqufp_Li1ELi2EE", "void f<int>(decltype ({parm#1}?(1) : (2)))", kDriver},
      {"_Z1fIiEvDTnw_T_EE", "void f<int>(decltype (new int))", kDriver},
      {"_Z1fIiEvDTnw_T_piLi1EEE", "void f<int>(decltype (new int(1)))", kDriver},
      {"_Z1fIiEvDTnwfp__T_EE", "void f<int>(decltype (new ({parm#1}) int))", kDriver},
      {"_Z1fIiEvDTna_T_ilLi1EEE", "void f<int>(decltype (new int{1}))", kDriver},
      {"_Z1fIiEvDTgsnw_iEE", "void f<int>(decltype (::new int))", kDriver},
      {"_Z1fIiEvDTdlfp_E", "void f<int>(decltype (delete {parm#1}))", kDriver},
      {"_Z1fIiEvDTtwLi1EE", "void f<int>(decltype (throw (1)))", kDriver},
      {"_Z1fIiEvDTtrE", "void f<int>(decltype (throw))", kDriver},
      {"_Z1fIiEvDTu3fooiEE", "void f<int>(decltype (foo(int)))", kDriver},
      {"_Z1fIiEvDTonplE", "void f<int>(decltype (operator+))", kDriver},
      {"_Z1fIiEvDTadsr1A1fE", "void f<int>(decltype (&A::f))", kDriver},
      {"_Z1fIiEvDTadL_ZN1A1fEvEE", "void f<int>(decltype (&A::f))", kDriver},
      {"_Z1fIiEvDTsr1A1xE", "void f<int>(decltype (A::x))", kDriver},
      {"_Z1fIiEvDTsr1AE1xE", "void f<int>(decltype (A::x))", kDriver},
      {"_Z1fIiEvDTsrT_1xE", "void f<int>(decltype (int::x))", kDriver},
      {"_Z1fIiEvDTsr1A1xIiEE", "void f<int>(decltype (A::x<int>))", kDriver},
      {"_Z1fIiEvDTtlT_EE", "void f<int>(decltype (int{}))", kDriver},
      {"_Z1fIiEvDTilLi1ELi2EEE", "void f<int>(decltype ({1, 2}))", kDriver},
      {"_Z1fIiEvDTtlT_di1aLi1EEE", "void f<int>(decltype (int{.a=(1)}))", kDriver},
      {"_Z1fIiEvDTtlT_di1adi1bLi1EEE", "void f<int>(decltype (int{.a.b=(1)}))", kDriver},
      {"_Z1fIiEvDTtlT_dxLi0ELi1EEE", "void f<int>(decltype (int{[0]=(1)}))", kDriver},
      {"_Z1fIiEvDTtlT_dXLi0ELi1ELi2EEE", "void f<int>(decltype (int{[0 ... 1]=(2)}))", kDriver},
      {"_Z1fIiEvDTv13foofp_E", "void f<int>(decltype (operator foo{parm#1}))", kDriver},
      {"_Z1fIiEvDTv23foofp_fp_E", nullptr, kDriver},
  });
}

// The sizes of packs are worked out and printed as numbers: for the pack int, int both sZ and sP
// give 2, and a plain int in front of the expansion gives 1 + 2 = 3. A fold keeps its dots and
// gets a pair of parentheses of its own. An expansion of a function parameter, spfp_, is printed
// with dots rather than once per element.
TEST(DemangleExpressions, PacksAndFolds) {
  RunTable({
      {"_Z1fIJiiEEvDTsZT_E", "void f<int, int>(decltype (2))", kDriver},
      {"_Z1fIJiiEEvDTsPDpT_EE", "void f<int, int>(decltype (2))", kDriver},
      {"_Z1fIJiiEEvDTsPiDpT_EE", "void f<int, int>(decltype (3))", kDriver},
      {"_Z1fIJiEEvDTflplT_E", "void f<int>(decltype ((...+(int))))", kDriver},
      {"_Z1fIJiEEvDTfrplT_E", "void f<int>(decltype (((int)+...)))", kDriver},
      {"_Z1fIJiEEvDTfLplLi1ET_E", "void f<int>(decltype (((1)+...+(int))))", kDriver},
      {"_Z1fIJiEEvDTfRplT_Li1EE", "void f<int>(decltype (((int)+...+(1))))", kDriver},
      {"_Z1fIJicEEvDTcl1gspfp_EE", "void f<int, char>(decltype (g({parm#1}...)))", kDriver},
  });
}

// The type decides the spelling. int prints as a bare number; unsigned and the long types add a
// suffix; bool turns 0 and 1 into words and falls back to a cast for other values, so 2 gives
// (bool)2. Types without a suffix of their own, such as char and short, get the cast with the
// number left as it is: c65 is (char)65, not a letter.
TEST(DemangleExpressions, Literals) {
  // A leading n is the minus sign. A floating value is not converted; its hex digits are shown in
  // square brackets. A literal may also be a whole mangled name, with or without the underscore
  // before the Z. The type of a null pointer literal suffices without a value, whereas LiE, an int
  // without digits, is refused.
  RunTable({
      {"_Z1fILb0EEvv", "void f<false>()", kDriver},
      {"_Z1fILb1EEvv", "void f<true>()", kDriver},
      {"_Z1fILb2EEvv", "void f<(bool)2>()", kDriver},
      {"_Z1fILi5EEvv", "void f<5>()", kDriver},
      {"_Z1fILin5EEvv", "void f<-5>()", kDriver},
      {"_Z1fILj5EEvv", "void f<5u>()", kDriver},
      {"_Z1fILl5EEvv", "void f<5l>()", kDriver},
      {"_Z1fILm5EEvv", "void f<5ul>()", kDriver},
      {"_Z1fILx5EEvv", "void f<5ll>()", kDriver},
      {"_Z1fILy5EEvv", "void f<5ull>()", kDriver},
      {"_Z1fILc65EEvv", "void f<(char)65>()", kDriver},
      {"_Z1fILsn3EEvv", "void f<(short)-3>()", kDriver},
      {"_Z1fILd3ff00000EEvv", "void f<(double)[3ff00000]>()", kDriver},
      {"_Z1fIL1E3EEvv", "void f<(E)3>()", kDriver},
      {"_Z1fIL_Z1gvEEvv", "void f<g()>()", kDriver},
      {"_Z1fILZ1gvEEvv", "void f<g()>()", kDriver},
      {"_Z1fILDnEEvv", "void f<decltype(nullptr)>()", kDriver},
      {"_Z1fILiEEvv", nullptr, kDriver},
      {"_Z1fILi5", nullptr, kDriver},
  });
}

// Examples that the ABI document itself gives, with the meaning it states.
TEST(DemangleNames, AbiDocumentExamples) {
  // The row with PiPT_S2_ prints int* three times from separate candidates: S_ is f, S0_ is Pi,
  // S1_ is T_ and S2_ is PT_. In _ZZ1giEN1S1fE_2i the _2 is a discriminator and the i after it the
  // parameter of S::f, so the digit must not be swallowed as part of the type. Ut1_ is the third
  // unnamed type, as the count runs _, 0_, 1_.
  RunTable({
      {"_ZN1DCI11AEi", "D::D(int)", kDriver},
      {"_ZN1CCI21AEi", "C::C(int)", kDriver},
      {"_Z1fSsB1XS_", "f(std::string[abi:X], std::string[abi:X])", DEMANGLE_PARAMS},
      {"_ZN1BIiE2gaE1AB3foo", "B<int>::ga(A[abi:foo])", kDriver},
      {"_ZN1BIiE2gvB3fooEv", "B<int>::gv[abi:foo]()", kDriver},
      {"_Z1pB3Foo", "p[abi:Foo]", kDriver},
      {"_Z1gN3Foo1AE", "g(Foo::A)", kDriver},
      {"_Z1fN1SUt_E", "f(S::{unnamed type#1})", kDriver},
      {"_Z3fooILi2EEvRAplT_Li1E_i", "void foo<2>(int (&) [(2)+(1)])", kDriver},
      {"_Z1fM1AKFvvRE", "f(void (A::*)() const &)", kDriver},
      {"_Z1fIiEvPiPT_S2_", "void f<int>(int*, int*, int*)", kDriver},
      {"_ZN1AIiE1fIfEEviT_", "void A<int>::f<float>(int, float)", kDriver},
      {"2CBIL_Z3foocEE", "CB<foo(char)>", DEMANGLE_TYPES | DEMANGLE_PARAMS},
      {"_ZZ1giEN1S1fE_2i", "g(int)::S::f(int)", kDriver},
      {"_ZZZ1giEN1S1fE_2iEUt1_", "g(int)::S::f(int)::{unnamed type#3}", kDriver},
      {"_ZZZ1giEN1S1fE_2iENUt1_2fxEv", "g(int)::S::f(int)::{unnamed type#3}::fx()", kDriver},
      {"_ZZ1gvEN1SC1Ev", "g()::S::S()", kDriver},
      {"_ZZZ1gvEN1SC1EvEs", "g()::S::S()::string literal", kDriver},
      {"_ZZ1gvEs_1", "g()::string literal", kDriver},
      {"_ZZ1giENKUlvE_clEv", "g(int)::{lambda()#1}::operator()() const", kDriver},
      {"_Z4algoIZ1giEUlvE0_EiT_", "int algo<g(int)::{lambda()#2}>(g(int)::{lambda()#2})", kDriver},
      {"_ZZN1S1fEiiEd0_NKUlvE_clEv",
       "S::f(int, int)::{default arg#2}::{lambda()#1}::operator()() const", kDriver},
      {"_ZNK1SIiE1xMUlvE_clEv", "S<int>::x::{lambda()#1}::operator()() const", kDriver},
      {"_ZZZ1fILb0EJiiEEvvENKUlvE0_clEvE1n",
       "f<false, int, int>()::{lambda()#2}::operator()() const::n", kDriver},
      {"_Z1fPFvvEM1SFvvE", "f(void (*)(), void (S::*)())", kDriver},
      {"_ZN1N1TIiiE2mfES0_IddE", "N::T<int, int>::mf(N::T<double, double>)", kDriver},
      {"_ZSt5state", "std::state", kDriver},
      {"_ZNSt3_In4wardE", "std::_In::ward", kDriver},
      {"_ZGR1bIvE2_", "reference temporary #3 for b<void>", kDriver},
  });
}

// Some rows that succeed are mixed in to mark the border: a name without any parameter types, such
// as _Z3foo or _ZN1A1fE, is complete and prints as an entity, while the same name with text cut
// off or left over is refused.
TEST(DemangleFailures, MalformedInputsGiveNull) {
  // The kinds of refusal covered include lengths that run past the end (5abcv has only four
  // characters after the 5), a zero length, substitutions and template parameters with nothing to
  // refer to, unknown operator or constructor codes, and lists that are never closed. The lone i
  // is a valid type, but is refused here as kDriver does not ask for bare types.
  RunTable({
      {"main", nullptr, kDriver},
      {"", nullptr, kDriver},
      {"_Z", nullptr, kDriver},
      {"_Z1", nullptr, kDriver},
      {"_Z0v", nullptr, kDriver},
      {"_Z5abcv", nullptr, kDriver},
      {"_Z3foo", "foo", kDriver},
      {"_Z3foovX", nullptr, kDriver},
      {"_Z1fI", nullptr, kDriver},
      {"_Z1fIiE", "f<int>", kDriver},
      {"_ZN1A1fE", "A::f", kDriver},
      {"_ZN1A1f", nullptr, kDriver},
      {"_Z1fS_", nullptr, kDriver},
      {"_Z1fiS0_", nullptr, kDriver},
      {"_Z1fiS", nullptr, kDriver},
      {"_Z1fiSZ", nullptr, kDriver},
      {"_Z1fSzzzzzzzzzzz_", nullptr, kDriver},
      {"_Z1fiSx", nullptr, kDriver},
      {"_Z1fT_", nullptr, kDriver},
      {"_Z1fIiEvT0_", nullptr, kDriver},
      {"_Z9999999999f", nullptr, kDriver},
      {"_Zn1f", nullptr, kDriver},
      {"_ZN1AD3Ev", nullptr, kDriver},
      {"_ZN1AC6Ev", nullptr, kDriver},
      {"_ZN1ACI31BEv", nullptr, kDriver},
      {"_ZC1v", nullptr, kDriver},
      {"_ZN1AqqEv", nullptr, kDriver},
      {"_ZTX1A", nullptr, kDriver},
      {"_ZGX1A", nullptr, kDriver},
      {"_Z1fA5", nullptr, kDriver},
      {"_Z1fFvv", nullptr, kDriver},
      {"_Z1fPFvE", nullptr, kDriver},
      {"_ZZ1fvE", nullptr, kDriver},
      {"_Z1fDv4", nullptr, kDriver},
      {"_ZN1AUt", nullptr, kDriver},
      {"_ZN1AUlE_E", nullptr, kDriver},
      {"_Z1fDTE", nullptr, kDriver},
      {"i", nullptr, kDriver},
      {"_ZGr0_", nullptr, kDriver},
  });
}

// Gives an empty string for a count of zero or less, so callers can pass a count reduced by one,
// as the parameter list tests do with 2999 for 3000 parameters.
std::string Repeat(const char *s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The limit applies to the mangled text as a whole, not to the identifier in it. The prefix _Z1019
// takes 6 bytes, so an identifier of 1019 gives 1025 bytes and one of 1018 gives exactly 1024.
TEST(DemangleLimits, InputLengthLimitAndItsLifting) {
  // 1024 bytes are accepted, 1025 refused unless the limit is lifted.
  std::string name = "_Z1019" + std::string(1019, 'a');
  // Guards the arithmetic of the test itself: were the name one byte off, the refusal below would
  // no longer show where the border lies.
  ASSERT_EQ(1025u, name.size());
  EXPECT_EQ(nullptr, demangle_symbol_name(name.c_str(), 0));
  char *lifted = demangle_symbol_name(name.c_str(), DEMANGLE_NO_RECURSE_LIMIT);
  // Stops the test here on null, because the comparison on the next line builds on a valid C
  // string and would be undefined with a null pointer. The same order is kept wherever a returned
  // text is compared directly.
  ASSERT_NE(nullptr, lifted);
  EXPECT_EQ(std::string(1019, 'a'), lifted);
  free(lifted);

  std::string fits = "_Z1018" + std::string(1018, 'a');
  ASSERT_EQ(1024u, fits.size());
  char *ok = demangle_symbol_name(fits.c_str(), 0);
  ASSERT_NE(nullptr, ok);
  free(ok);

  // Long real-looking names demangle once the limit is lifted.
  std::string many = "_Z1f" + Repeat("i", 3000);
  // The name has 4 + 3000 = 3004 bytes, so with the plain driver options its length alone is
  // enough to refuse it; the second call lifts the limit and has to get through all the
  // parameters.
  EXPECT_EQ(nullptr, demangle_symbol_name(many.c_str(), kDriver));
  char *long_list = demangle_symbol_name(many.c_str(), kDriver | DEMANGLE_NO_RECURSE_LIMIT);
  ASSERT_NE(nullptr, long_list);
  // The first int has no comma in front, which leaves 2999 repetitions of ", int" for 3000
  // parameters.
  EXPECT_EQ("f(int" + Repeat(", int", 2999) + ")", long_list);
  free(long_list);
}

// If the depth were not bounded, this test would not report a mismatch but bring down the whole
// test program by a stack overflow. The units lead through different recursive rules: pointers,
// qualifiers, function types, arrays, nested names with arguments and tags. A new recursive rule
// in the parser or printer deserves a unit of its own here.
TEST(DemangleLimits, DeepNestingFailsWithoutExhaustingTheStack) {
  // With the limits lifted, nesting grows with the input; the parse and
  // the print refuse it rather than run off the stack.
  for (const char *unit : {"P", "K", "r", "Dx", "FP", "A1_", "N1aI", "PFv", "B1t"}) {
    // A run of P before the final i is a well-formed type, so its refusal has to come from the
    // depth and not from a syntax error. Units such as FP or N1aI open something that is never
    // closed, which the parser could notice only after descending through the repetitions.
    std::string deep = "_Z1f" + Repeat(unit, 200000) + "i";
    // Lifting the input-length limit must leave the refusal of excessive depth in force; this call
    // is the one that exercises it. The next one, with the limit in place, is already refused for
    // its length of more than 200000 bytes.
    EXPECT_EQ(nullptr, demangle_symbol_name(deep.c_str(), kDriver | DEMANGLE_NO_RECURSE_LIMIT)) << unit;
    EXPECT_EQ(nullptr, demangle_symbol_name(deep.c_str(), kDriver)) << unit;
  }
  // Repeats the check for bare types, which enter the parser without the _Z prefix and the
  // function name and so need a depth bound on that path as well.
  for (const char *unit : {"P", "r", "VK"}) {
    std::string types = Repeat(unit, 100000) + "i";
    EXPECT_EQ(nullptr, demangle_symbol_name(types.c_str(), DEMANGLE_TYPES | DEMANGLE_NO_RECURSE_LIMIT));
  }
  // Moderate nesting within the limits still prints.
  std::string ptrs = "_Z1f" + Repeat("P", 500) + "i";
  // The name is 4 + 500 + 1 = 505 bytes long, below the length limit, and its 500 levels must
  // print in full. It keeps the depth bound from being set so low that plausible names are
  // refused.
  char *s = demangle_symbol_name(ptrs.c_str(), kDriver);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("f(int" + Repeat("*", 500) + ")", s);
  free(s);
}

// Guards against a small tree with a huge text. Substitutions let parameters share nodes, so the
// parse stays small while the printer would walk each shared part again and again; the refusal
// thus has to come from a bound on the printing work or output and not from the input's size.
TEST(DemangleLimits, SharedSubtreesCannotBlowUpTheOutput) {
  // Each parameter is A<previous, previous>, doubling the text each time:
  // a short name would print as 2^60 copies of "A".
  auto seq = [](int i) {
    // Turns a candidate's index, counted from zero, into its mangled reference: 0 gives S_, 1
    // gives S0_, 11 gives SA_, and 37 gives S10_. Index 0 has no digits at all, so it is handled
    // apart from the shifted base-36 numbers.
    if (i == 0) return std::string("S_");
    std::string digits;
    // Starts from i - 1 and puts digits in front, lowest first. For i = 37, n is 36: the first
    // turn writes 0 and leaves 1, the second writes 1 before it. The test for an empty string
    // forces one turn when n is 0, so that index 1 becomes S0_ and not S_.
    for (int n = i - 1; digits.empty() || n; n /= 36) digits.insert(0, 1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
    return "S" + digits + "_";
  };
  // Sets up candidate 0 as A and candidate 1 as A<A, A>. Each turn of the loop below then uses
  // candidate i twice and so creates candidate i + 1, which is why the references fit without
  // keeping a separate count.
  std::string name = "_Z1f1AS_IS_S_E";
  for (int i = 1; i <= 60; i++) name += "S_I" + seq(i) + seq(i) + "E";
  // Makes sure that the refusal below cannot be due to the length limit. The name has 14 bytes to
  // start with, 36 turns of 10 bytes and 24 turns of 12, in all 662.
  ASSERT_LT(name.size(), 1024u);
  EXPECT_EQ(nullptr, demangle_symbol_name(name.c_str(), kDriver));
  // The first few levels are ordinary and print.
  char *s = demangle_symbol_name("_Z1f1AS_IS_S_ES_IS0_S0_E", kDriver);
  ASSERT_NE(nullptr, s);
  // S_ is A, S0_ is A<A, A>, and the last parameter S_IS0_S0_E puts that second type in twice. It
  // shows that sharing as such is accepted and only its unbounded growth is not.
  EXPECT_STREQ("f(A, A<A, A>, A<A<A, A>, A<A, A> >)", s);
  free(s);
}

// Most rows come in pairs or groups with the same mangled name and different bits, so that each
// expected text shows the effect of a bit and not of the name. When adding a bit, add the row
// without it too.
TEST(DemangleOptions, BitsThatChangeTheOutput) {
  // With options 0 the trailing X of _Z3fooiX does no harm, since reading stops after the name;
  // with parameters the whole text has to be consumed and the same name fails. The types bit also
  // admits bare types such as Pi, yet text that begins with _Z is still read as a mangled name. A
  // postfix return type follows the closing parenthesis without a blank, and a function pointer as
  // return type is wrapped around the name and its parameters.
  RunTable({
      // Parameters.
      {"_Z3fooi", "foo(int)", DEMANGLE_PARAMS},
      {"_Z3fooi", "foo", 0},
      {"_ZNK1A1fEv", "A::f", 0},
      {"_Z3fooiX", "foo", 0},
      {"_Z3fooiX", nullptr, DEMANGLE_PARAMS},
      // The accepted-and-ignored bit and the scheme bit.
      {"_Z3fooi", "foo(int)", DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_SCHEME},
      // Verbose.
      {"_Z1fSs", "f(std::string)", DEMANGLE_PARAMS},
      {"_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)",
       DEMANGLE_PARAMS | DEMANGLE_VERBOSE},
      // Types.
      {"Pi", nullptr, DEMANGLE_PARAMS},
      {"Pi", "int*", DEMANGLE_TYPES},
      {"_Z1fv", "f()", DEMANGLE_TYPES | DEMANGLE_PARAMS},
      // Return type placement.
      {"_Z1fIiEvv", "void f<int>()", DEMANGLE_PARAMS},
      {"_Z1fIiEvv", "f<int>()void", DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX},
      {"_Z1fIiEvv", "f<int>()", DEMANGLE_PARAMS | DEMANGLE_RET_DROP},
      {"_Z1fIiEPFivEv", "int (*f<int>())()", DEMANGLE_PARAMS},
      // Java style.
      {"_ZN4java4lang6Object8toStringEJPNS0_6StringEv",
       "java.lang.Object.toString()java.lang.String",
       DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX},
      {"_ZN4java4lang6Object8toStringEJPNS0_6StringEv",
       "java::lang::String* java::lang::Object::toString()", DEMANGLE_PARAMS},
      {"_Z1fP6JArrayIiE", "f(int[])", DEMANGLE_JAVA | DEMANGLE_PARAMS},
      {"_Z1fP6JArrayIiE", "f(JArray<int>*)", DEMANGLE_PARAMS},
      {"_ZN3foo6__U41_Ev", "foo.A()", DEMANGLE_JAVA | DEMANGLE_PARAMS},
      {"_ZN3foo6__U41_Ev", "foo::__U41_()", DEMANGLE_PARAMS},
      {"_ZN3foo9__U1234_xEv", "foo.__U1234_x()", DEMANGLE_JAVA | DEMANGLE_PARAMS},
      {"_Z1fbwx", "f(boolean, char, long)", DEMANGLE_JAVA | DEMANGLE_PARAMS},
      {"_ZN1A1f$Ev", "A.f()", DEMANGLE_JAVA | DEMANGLE_PARAMS},
      {"_ZN1A1f$Ev", nullptr, DEMANGLE_PARAMS},
  });
}

// The Java entry points take no options: their output uses dots between names, omits the pointer
// sign of object types and puts the return type behind the parameters. The J in the first name
// announces a return type although the function is no template.
TEST(DemangleEntryPoints, JavaNames) {
  char *s = demangle_java_name("_ZN4java4lang6Object8toStringEJPNS0_6StringEv");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("java.lang.Object.toString()java.lang.String", s);
  free(s);
  std::string out;
  // The lambda captures nothing, so it converts to the plain function pointer the callback
  // interface takes, and the target string travels through the opaque pointer. It appends instead
  // of assigning because a long text may arrive in several calls.
  auto collect = [](const char *text, size_t len, void *opaque) {
    static_cast<std::string *>(opaque)->append(text, len);
  };
  EXPECT_EQ(1, demangle_java_name_with_callback("_ZN1A1fEv", collect, &out));
  // This encoding has no J and thus carries no return type, so nothing follows the parentheses,
  // unlike in the name above.
  EXPECT_EQ("A.f()", out);
  EXPECT_EQ(nullptr, demangle_java_name("x"));
}

// The queries return a kind, with 0 for "neither". Constructor kinds equal the digit after C, but
// destructor kinds do not equal the digit after D: D0, D1 and D2 give 1, 2 and 3, while D4 and D5
// give 4 and 5, so that D0 does not collide with the answer "no".
TEST(DemangleEntryPoints, ConstructorAndDestructorQueries) {
  struct {
    const char *mangled;
    int ctor, dtor;
  } cases[] = {
      {"_ZN1AC1Ev", 1, 0}, {"_ZN1AC2Ev", 2, 0}, {"_ZN1AC3Ev", 3, 0}, {"_ZN1AC4Ev", 4, 0},
      {"_ZN1AC5Ev", 5, 0}, {"_ZN1AD0Ev", 0, 1}, {"_ZN1AD1Ev", 0, 2}, {"_ZN1AD2Ev", 0, 3},
      {"_ZN1AD4Ev", 0, 4}, {"_ZN1AD5Ev", 0, 5}, {"_ZN1AIiEC1Ev", 1, 0},
      {"_ZZ1fvEN1BD2Ev", 0, 3}, {"_ZN1A1fEv", 0, 0}, {"_ZNK1AC1Ev", 1, 0},
      {"main", 0, 0}, {"_ZTV1A", 0, 0}, {"_ZN1AC1", 0, 0},
  };
  // Both queries run on each name, so a constructor must also be denied as a destructor and the
  // reverse. The list includes members of templates and of local classes, where the special name
  // is found below other parts of the tree, and the unfinished _ZN1AC1, which must give 0 for
  // both.
  for (const auto &c : cases) {
    EXPECT_EQ(c.ctor, is_mangled_constructor(c.mangled)) << c.mangled;
    EXPECT_EQ(c.dtor, is_mangled_destructor(c.mangled)) << c.mangled;
  }
  // Both start at 9, a value outside the kinds tested, so the checks for 0 show that the function
  // writes its outputs even when it returns 0 for finding neither.
  int ctor = 9, dtor = 9;
  EXPECT_EQ(0, demangle_find_ctor_or_dtor("_Z1fv", &ctor, &dtor));
  EXPECT_EQ(0, ctor);
  EXPECT_EQ(0, dtor);
}

// Keeps one entry per callback call and not the joined text, since the tests below check where the
// output is cut as well as what it says.
struct Chunks {
  std::vector<std::string> calls;
};

// Checks, on each call, what a callback may rely on: the text is terminated at text[len], and a
// chunk holds at most 255 bytes. The text is copied with its explicit length, so an entry stays
// valid after the call returns.
void CollectChunks(const char *text, size_t len, void *opaque) {
  EXPECT_EQ('\0', text[len]);
  EXPECT_LE(len, 255u);
  static_cast<Chunks *>(opaque)->calls.emplace_back(text, len);
}

// The sizes lie on both sides of one and two full chunks. The longest name has 5 + 700 bytes, so
// the input-length limit does not interfere with options 0.
TEST(DemangleEntryPoints, CallbackReceivesChunksOf255Bytes) {
  for (int n : {1, 254, 255, 256, 510, 511, 700}) {
    std::string name = "_Z" + std::to_string(n) + std::string((size_t)n, 'x');
    Chunks p;
    EXPECT_EQ(1, demangle_with_callback(name.c_str(), 0, CollectChunks, &p));
    // Rounds n / 255 up: 255 gives one call, 256 two, 510 still two and 511 three. An exact
    // multiple must not lead to an extra empty call at the end.
    size_t expected_calls = (size_t)n / 255 + ((size_t)n % 255 ? 1 : 0);
    // The buffer flushes when it holds 255 bytes and a new one comes, and
    // once more at the end, so 255 bytes arrive in one call.
    EXPECT_EQ(expected_calls, p.calls.size()) << n;
    // Joining the pieces shows that no byte is lost or doubled at a cut, which the number of calls
    // alone would not reveal.
    std::string joined;
    for (const std::string &s : p.calls) joined += s;
    EXPECT_EQ(std::string((size_t)n, 'x'), joined);
  }
  Chunks two;
  std::string name = "_Z256" + std::string(256, 'y');
  ASSERT_EQ(1, demangle_with_callback(name.c_str(), 0, CollectChunks, &two));
  // Must stop the test if the count is off, because the two lines below index the entries
  // directly.
  ASSERT_EQ(2u, two.calls.size());
  EXPECT_EQ(255u, two.calls[0].size());
  EXPECT_EQ(1u, two.calls[1].size());
}

// A callback may be called although the result is 0, so a caller must judge by the return value
// and discard what it has collected on failure.
TEST(DemangleEntryPoints, FailureStillFlushesAndReportsZero) {
  Chunks p;
  EXPECT_EQ(0, demangle_with_callback("_Z1fT_", kDriver, CollectChunks, &p));
  // _Z1fT_ refers to a template parameter that f does not have, and still exactly one chunk
  // arrives. The later calls reuse the same collector, so this count has to be checked before
  // them.
  ASSERT_EQ(1u, p.calls.size());
  EXPECT_EQ(0, demangle_with_callback("main", kDriver, CollectChunks, &p));
  EXPECT_EQ(0, demangle_with_callback(nullptr, kDriver, CollectChunks, &p));
  // A null name is a failure for both interfaces: 0 from the callback form, a null pointer from
  // the one that returns a string.
  EXPECT_EQ(nullptr, demangle_symbol_name(nullptr, kDriver));
}

// A parser over TEXT with arrays of the test's own.
struct TreeFixture {
  // The parser keeps plain pointers to the elements of these two vectors. They must not be resized
  // after the constructor, and a copy of the fixture would have a parser that still points into
  // the arrays of the one it was copied from.
  std::vector<demangle_node> nodes;
  std::vector<demangle_node *> subs;
  demangle_parser p;
  // Fills in by hand what the parser needs besides its initial state. The arrays hold two nodes
  // and one substitution slot per byte of the text, the same amounts that the parser reports as
  // its capacities; a change of either must be made in both places.
  explicit TreeFixture(const char *text, int options) {
    size_t len = strlen(text);
    init_demangle_parser(text, options, len, &p);
    nodes.resize(2 * len);
    subs.resize(len);
    // Set after init_demangle_parser, so that nothing done there can overwrite the pointers, and
    // after the resizes, which may move the elements.
    p.nodes = nodes.data();
    p.subs = subs.data();
  }
};

// Goes through the steps singly: set up, parse to a tree, print the tree. The text has 14 bytes,
// which gives the capacities 2 * 14 = 28 nodes and 14 substitutions.
TEST(DemangleTree, ParserSetupAndPrintingATree) {
  TreeFixture t("_ZN1A1fIiEEvT_", kDriver);
  EXPECT_EQ(28, t.p.node_capacity);
  EXPECT_EQ(14, t.p.sub_capacity);
  EXPECT_EQ(1, t.p.unresolved_state);
  demangle_node *root = demangle_parse_mangled_name(&t.p, 1);
  ASSERT_NE(nullptr, root);
  size_t allocated = 0;
  // The 5 is only a size estimate for the first allocation and may be too small. The result has 19
  // characters and needs 20 bytes with its terminator, so 8 and 16 do not suffice and 32 is the
  // size reported.
  char *s = print_demangle_tree(kDriver, root, 5, &allocated);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("void A::f<int>(int)", s);
  EXPECT_EQ(32u, allocated);  // grown from 8 by doubling
  free(s);
}

// Lowers only the capacity fields and leaves the arrays at full size, so the check tests the
// parser's own bookkeeping and memory stays valid whatever it does. Raising a capacity above the
// size of its array would break that.
TEST(DemangleTree, FullNodeArrayFailsTheParse) {
  TreeFixture t("_ZN1A1B1C1DEv", kDriver);
  t.p.node_capacity = 4;
  EXPECT_EQ(nullptr, demangle_parse_mangled_name(&t.p, 1));
  TreeFixture u("_Z1fN1A1BES0_", kDriver);
  // The parameter A::B yields two candidates, A and then A::B. With room for one the second cannot
  // be recorded, and the parse must fail instead of going on with numbers that no longer fit.
  u.p.sub_capacity = 1;
  EXPECT_EQ(nullptr, demangle_parse_mangled_name(&u.p, 1));
}

// These trees are built by hand, as they are meant to reach the printer without passing the
// parser's checks.
TEST(DemangleTree, RecursiveTreePrintsAsFailure) {
  demangle_node ptr = {};
  ptr.kind = DK_POINTER;
  // The node is its own pointee, so a printer that followed it without a bound would never come
  // back.
  ptr.u.pair.left = &ptr;
  size_t allocated = 7;
  EXPECT_EQ(nullptr, print_demangle_tree(kDriver, &ptr, 0, &allocated));
  // The 7 stored beforehand must be replaced: on this failure the size is reported as 0 along with
  // the null result.
  EXPECT_EQ(0u, allocated);
  demangle_node bad = {};
  // DK_COUNT is used as a kind for which there is nothing to print; the printer has to report
  // failure for it and not skip it silently.
  bad.kind = DK_COUNT;
  Chunks p;
  EXPECT_EQ(0, print_demangle_tree_with_callback(kDriver, &bad, CollectChunks, &p));
}

// The fill functions return 1 when they accept their arguments and 0 when they refuse them. They
// write into nodes supplied by the caller, so they can be tested on two local nodes without a
// parser.
TEST(DemangleTree, FillFunctionsCheckTheirArguments) {
  demangle_node n = {}, name = {};
  EXPECT_EQ(0, demangle_fill_name(nullptr, "a", 1));
  EXPECT_EQ(0, demangle_fill_name(&n, nullptr, 1));
  EXPECT_EQ(0, demangle_fill_name(&n, "a", 0));
  EXPECT_EQ(0, demangle_fill_name(&n, "a", -1));
  // This call has to succeed before the ones below, which use the node as the name of an operator,
  // constructor or destructor.
  EXPECT_EQ(1, demangle_fill_name(&name, "a", 1));
  EXPECT_EQ(0, demangle_fill_extended_operator(&n, -1, &name));
  EXPECT_EQ(0, demangle_fill_extended_operator(&n, 1, nullptr));
  // Zero operands are valid for an extended operator, while a length of zero was refused for a
  // name above.
  EXPECT_EQ(1, demangle_fill_extended_operator(&n, 0, &name));
  // 0 and 6 lie just outside the valid kinds 1 to 5. The accepted calls below use 5 for the
  // constructor and 1 for the destructor, so both ends of the range are covered.
  for (int v : {0, 6}) {
    EXPECT_EQ(0, demangle_fill_constructor(&n, v, &name));
    EXPECT_EQ(0, demangle_fill_destructor(&n, v, &name));
  }
  EXPECT_EQ(0, demangle_fill_constructor(&n, 1, nullptr));
  EXPECT_EQ(1, demangle_fill_constructor(&n, 5, &name));
  EXPECT_EQ(DK_CTOR, n.kind);
  EXPECT_EQ(1, demangle_fill_destructor(&n, 1, &name));
  EXPECT_EQ(DK_DTOR, n.kind);
}

// The size has to include the terminating zero. Three characters need 4 bytes, which fits exactly;
// eight need 9, so doubling goes from 4 past 8 to 16. A count without the terminator would stop at
// 8 and leave no room for it.
TEST(DemangleTree, GrowableStringDoubles) {
  growable_string g = {nullptr, 0, 0, 0};
  append_to_growable_string("abc", 3, &g);
  EXPECT_EQ(4u, g.alloc);
  EXPECT_EQ(3u, g.len);
  append_to_growable_string("defgh", 5, &g);
  EXPECT_EQ(16u, g.alloc);
  EXPECT_STREQ("abcdefgh", g.buf);
  // The structure has no destructor that would release the buffer here; whoever holds the string
  // frees it.
  free(g.buf);
}

// Faults found by comparing real symbol tables with an independent
// demangler.
TEST(DemangleRealNameFaults, SubstitutionsAfterAnUnresolvedName) {
  // In the checkedAdd row S_ is llvm, S0_ is llvm::checkedAdd and S1_ is std::enable_if, so the
  // next candidate, S2_, must be T_. Were std and std::is_signed recorded on the way, S2_ would
  // mean std and the parameters would print wrongly. In the two short rows S0_ is the argument A
  // and S1_ is T_, which also prints as A.
  RunTable({
      // The qualifier levels of "sr" (std, std::is_signed) are no candidates:
      // S2_ is the T_ inside them.
      {"_ZN4llvm10checkedAddIiEENSt9enable_ifIXsr3std9is_signedIT_EE5valueENS_8OptionalIS2_EEE4typeES2_S2_",
       "std::enable_if<std::is_signed<int>::value, llvm::Optional<int> >::type llvm::checkedAdd<int>(int, int)",
       DEMANGLE_PARAMS},
      {"_ZN4llvm11PassManagerINS_6ModuleENS_15AnalysisManagerIS1_JEEEJEE7addPassINS_17ConstantMergePassEEENSt9enable_ifIXntsr3std7is_sameIT_S4_EE5valueEvE4typeEOS8_",
       "std::enable_if<!std::is_same<llvm::ConstantMergePass, llvm::PassManager<llvm::Module, "
       "llvm::AnalysisManager<llvm::Module> > >::value, void>::type llvm::PassManager<llvm::Module, "
       "llvm::AnalysisManager<llvm::Module> >::addPass<llvm::ConstantMergePass>(llvm::ConstantMergePass&&)",
       DEMANGLE_PARAMS},
      // srN: the unresolved type T_ is a candidate, its levels are not...
      {"_Z1fI1AEvDTsrNT_1B1CE1xES0_", "void f<A>(decltype (A::B::C::x), A)", DEMANGLE_PARAMS},
      {"_Z1fI1AEvDTsrNT_1B1CE1xES1_", "void f<A>(decltype (A::B::C::x), A)", DEMANGLE_PARAMS},
      // ...but where a name needs them (S7_ here), they were recorded.
      {"_ZN2wi3absISt4pairIP7rtx_def12machine_modeEEENS_13binary_traitsIT_S7_XsrNS_10int_traitsIS7_"
       "EE14precision_typeEXsrS9_14precision_typeEE11result_typeERKS7_",
       "wi::binary_traits<std::pair<rtx_def*, machine_mode>, std::pair<rtx_def*, machine_mode>, "
       "wi::int_traits<std::pair<rtx_def*, machine_mode> >::precision_type, "
       "wi::int_traits<std::pair<rtx_def*, machine_mode> >::precision_type>::result_type "
       "wi::abs<std::pair<rtx_def*, machine_mode> >(std::pair<rtx_def*, machine_mode> const&)",
       DEMANGLE_PARAMS},
  });
}

TEST(DemangleRealNameFaults, VariablesWithCloneSuffixes) {
  // A variable has no parameter types, so the suffix follows directly after its name and must be
  // accepted there too. The long number is kept as text and never has to fit an integer type. With
  // options 0 the suffix is not read at all.
  RunTable({
      {"_ZL10DisableCGP.llvm.12963298279573946436", "DisableCGP [clone .llvm.12963298279573946436]",
       DEMANGLE_PARAMS},
      {"_ZN4core3fmt5write17h0123456789abcdefE.llvm.42", "core::fmt::write::h0123456789abcdef [clone .llvm.42]",
       DEMANGLE_PARAMS},
      {"_ZL10DisableCGP.llvm.1", "DisableCGP", 0},
  });
}

TEST(DemangleRealNameFaults, ReferenceTemporaries) {
  // The name begins with L, after which an underscore could introduce a discriminator. Here the
  // last underscore belongs to the temporary's number: alone it means #0, and 0_ means #1. In x_0_
  // the _0 is consumed as the discriminator first, and the remaining underscore again gives #0.
  RunTable({
      {"_ZGRL10AllVectors_", "reference temporary #0 for AllVectors", DEMANGLE_PARAMS},
      {"_ZGRL10AllVectors0_", "reference temporary #1 for AllVectors", DEMANGLE_PARAMS},
      // A discriminator needs its digit; "_0" is one, the final "_" the id.
      {"_ZGRZ1fvE1x_0_", "reference temporary #0 for f()::x", DEMANGLE_PARAMS},
  });
}

TEST(DemangleRealNameFaults, QualifiersPrintOnce) {
  // When T_ already stands for "int const", the K in front of it adds nothing and must not print a
  // second const. The last row is the counterpart: there one const belongs to the int and the
  // other to the pointer, so both have to appear.
  RunTable({
      {"_Z1fIKiEvKT_", "void f<int const>(int const)", DEMANGLE_PARAMS},
      {"_Z1fIKiEvPKT_", "void f<int const>(int const*)", DEMANGLE_PARAMS},
      {"_Z1fIiEvKT_", "void f<int>(int const)", DEMANGLE_PARAMS},
      {"_Z1fIPKiEvKT_", "void f<int const*>(int const* const)", DEMANGLE_PARAMS},
  });
}

TEST(DemangleRealNameFaults, PrintingFaults) {
  // For an unnamed type or a closure the constructor has no identifier to repeat, so the whole
  // braced description is used in its place. In the &A::g row the function's signature is part of
  // the mangled name, yet only its qualified name is printed after the address sign.
  RunTable({
      // A leading empty pack leaves no separator.
      {"_Z1fIJEiEvv", "void f<int>()", DEMANGLE_PARAMS},
      {"_Z1fIJEJEiJEEvv", "void f<int>()", DEMANGLE_PARAMS},
      // The address of a member function: no parameters, no qualifiers.
      {"_Z1fIXadL_ZNK1A1gEvEEEvv", "void f<&A::g>()", DEMANGLE_PARAMS},
      // Constructors and destructors of unnamed types and closures.
      {"_ZN1AUt_D1Ev", "A::{unnamed type#1}::~{unnamed type#1}()", DEMANGLE_PARAMS},
      {"_ZN1AUt_C2Ev", "A::{unnamed type#1}::{unnamed type#1}()", DEMANGLE_PARAMS},
      {"_ZZ1fvENUlvE_D2Ev", "f()::{lambda()#1}::~{lambda()#1}()", DEMANGLE_PARAMS},
      // A member named by an external name after "->".
      {"_Z1fIiEDTptfp_L_Z1gvEET_", "decltype ({parm#1}->(g())) f<int>(int)", DEMANGLE_PARAMS},
  });
}

// A sample of real names with their checked texts (data/real-names.tsv).
TEST(DemangleRealNames, SampleFromInstalledLibraries) {
  // DEMANGLE_REAL_NAMES has to expand to the path of the data file. If the file cannot be opened
  // the next line ends the test with that path in the message, instead of letting a loop over
  // nothing pass.
  std::ifstream in(DEMANGLE_REAL_NAMES);
  ASSERT_TRUE(in) << DEMANGLE_REAL_NAMES;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    // Without a tab the line cannot be split, and find would have returned npos, so the test stops
    // and shows the line.
    ASSERT_NE(std::string::npos, tab) << line;
    // Splits at the first tab only. The expected text is the rest of the line, taken literally
    // with its blanks, so a stray blank at the end of a row causes a mismatch.
    std::string mangled = line.substr(0, tab), expected = line.substr(tab + 1);
    // The length limit is lifted because real names can exceed 1024 bytes. Verbose output is not
    // requested, so the data file has to use the short library names such as std::string.
    char *got = demangle_symbol_name(mangled.c_str(), DEMANGLE_PARAMS | DEMANGLE_NO_RECURSE_LIMIT);
    EXPECT_EQ(expected, Show(got)) << mangled;
    free(got);
    count++;
  }
  // Comment lines and blank lines are not counted. The bound makes a truncated or nearly empty
  // data file fail, which the loop by itself would accept.
  EXPECT_GT(count, 400);
}

}  // namespace
