// The printing conventions in which the demangler and the reference
// demangler differ by design, brought to one form so that only real
// differences remain.
#ifndef ZAV_DEMANGLE_COMPARE_NORMALISE_H
#define ZAV_DEMANGLE_COMPARE_NORMALISE_H

#include <string>

// Our text in the reference's spelling of lambdas, unnamed types, string
// literals and clone suffixes, then as demangle_normalise_reference.
std::string demangle_normalise_ours(const std::string &text);

// The reference's text with the parts we leave out by design removed
// (return types of functions around local names, parameter lists of
// functions whose address is taken), then blanks dropped and the standard
// abbreviations' full forms shortened.  With KEEP_LEADING, a return type
// at the very start is taken as the whole function's and kept.
std::string demangle_normalise_reference(const std::string &text, bool keep_leading = false);

// TEXT without any parenthesis, for telling differences of expression
// parenthesising apart from the rest.
std::string demangle_strip_parens(const std::string &text);

#endif
