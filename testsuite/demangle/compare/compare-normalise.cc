// Normalisation of the by-design printing differences.
#include "compare-normalise.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The position of the '}' that closes the '{' at OPEN, or npos.
size_t closing_brace(const std::string &s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); i++) {
    if (s[i] == '{') depth++;
    else if (s[i] == '}' && --depth == 0) return i;
  }
  return std::string::npos;
}

// The reference numbers the first closure or unnamed type of a scope
// without a digit, the second 0, the third 1...
std::string numbered(const char *word, const std::string &number) {
  long n = strtol(number.c_str(), nullptr, 10);
  std::string out = "'";
  out += word;
  if (n > 1) out += std::to_string(n - 2);
  out += "'";
  return out;
}

std::string convert_ours(const std::string &s);

// "{lambda" HEAD "(" ARGS ")#" N "}" or "{unnamed type#" N "}", at I.
bool convert_braced(const std::string &s, size_t i, std::string *out, size_t *next) {
  static const char lambda[] = "{lambda", unnamed[] = "{unnamed type#";
  bool is_lambda = s.compare(i, sizeof lambda - 1, lambda) == 0;
  if (!is_lambda && s.compare(i, sizeof unnamed - 1, unnamed) != 0) return false;
  size_t close = closing_brace(s, i);
  if (close == std::string::npos) return false;
  size_t hash = s.rfind('#', close);
  if (hash == std::string::npos || hash < i) return false;
  std::string number = s.substr(hash + 1, close - hash - 1);
  if (is_lambda) {
    *out += numbered("lambda", number);
    *out += convert_ours(s.substr(i + sizeof lambda - 1, hash - (i + sizeof lambda - 1)));
  } else {
    *out += numbered("unnamed", number);
  }
  *next = close + 1;
  return true;
}

std::string convert_ours(const std::string &s) {
  std::string out;
  static const char clone[] = " [clone ", literal[] = "::string literal", parm[] = "{parm#",
                    vector[] = " __vector(", complex[] = " _Complex", imaginary[] = " _Imaginary",
                    reftemp[] = "reference temporary #", nullptr_type[] = "decltype(nullptr)",
                    auto_parm[] = "auto:", default_arg[] = "{default arg#";
  for (size_t i = 0; i < s.size();) {
    size_t next;
    // The reference names no constructor or destructor of a closure or an
    // unnamed type.
    bool destructor = out.size() >= 3 && out.compare(out.size() - 3, 3, "::~") == 0;
    std::string braced;
    if (s[i] == '{' && convert_braced(s, i, &braced, &next)) {
      bool constructor = out.size() >= braced.size() + 2
                         && out.compare(out.size() - braced.size() - 2, braced.size() + 2, braced + "::") == 0;
      if (!destructor && !constructor) out += braced;
      i = next;
    } else if (s.compare(i, sizeof default_arg - 1, default_arg) == 0
               && s.find("}::", i) != std::string::npos) {
      // The reference leaves a default argument's scope out.
      i = s.find("}::", i) + 3;
    } else if (s.compare(i, sizeof nullptr_type - 1, nullptr_type) == 0) {
      out += "std::nullptr_t";
      i += sizeof nullptr_type - 1;
    } else if (s.compare(i, sizeof auto_parm - 1, auto_parm) == 0) {
      out += "auto";
      i += sizeof auto_parm - 1;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    } else if (s.compare(i, sizeof clone - 1, clone) == 0 && s.find(']', i) != std::string::npos) {
      size_t end = s.find(']', i);
      out += " (";
      out += s.substr(i + sizeof clone - 1, end - (i + sizeof clone - 1));
      out += ")";
      i = end + 1;
    } else if (s.compare(i, sizeof literal - 1, literal) == 0) {
      out += "::'string literal'";
      i += sizeof literal - 1;
    } else if (s.compare(i, sizeof parm - 1, parm) == 0 && s.find('}', i) != std::string::npos) {
      size_t end = s.find('}', i);
      long n = strtol(s.c_str() + i + sizeof parm - 1, nullptr, 10);
      out += "fp";
      if (n > 1) out += std::to_string(n - 2);
      i = end + 1;
    } else if (s.compare(i, sizeof vector - 1, vector) == 0 && s.find(')', i) != std::string::npos) {
      size_t end = s.find(')', i);
      out += " vector[";
      out += s.substr(i + sizeof vector - 1, end - (i + sizeof vector - 1));
      out += "]";
      i = end + 1;
    } else if (s.compare(i, sizeof complex - 1, complex) == 0) {
      out += " complex";
      i += sizeof complex - 1;
    } else if (s.compare(i, sizeof imaginary - 1, imaginary) == 0) {
      out += " imaginary";
      i += sizeof imaginary - 1;
    } else if (s.compare(i, sizeof reftemp - 1, reftemp) == 0 && s.find(" for ", i) != std::string::npos) {
      // The reference leaves the temporary's number out.
      out += "reference temporary";
      i = s.find(" for ", i);
    } else {
      out += s[i++];
    }
  }
  return out;
}

void replace_all(std::string *s, const char *from, const char *to) {
  size_t n = strlen(from), m = strlen(to);
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + m))
    s->replace(at, n, to);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
         || c == ':' || c == '~' || c == '$' || c == '.';
}

bool ends_with(const std::string &s, size_t end, const char *tail) {
  size_t n = strlen(tail);
  return end >= n && s.compare(end - n, n, tail) == 0;
}

// Where the name that ends at END (exclusive) begins: identifiers, "::" and
// balanced template argument lists.
size_t name_start(const std::string &s, size_t end) {
  static const char anon[] = "(anonymous namespace)", call[] = "operator()";
  size_t i = end;
  while (i > 0) {
    char c = s[i - 1];
    if (is_name_char(c)) {
      i--;
    } else if (c == ')' && ends_with(s, i, anon)) {
      i -= sizeof anon - 1;
    } else if (c == ')' && ends_with(s, i, call)) {
      i -= sizeof call - 1;
    } else if (c == '>') {
      int depth = 0;
      size_t j = i;
      while (j > 0) {
        char d = s[--j];
        if (d == '>') depth++;
        else if (d == '<' && --depth == 0) break;
      }
      if (depth != 0) return i;
      i = j;
    } else {
      break;
    }
  }
  return i;
}

// Where the return type in front of a name at NAME begins: scanning back to
// an unmatched bracket, a ", " at the same depth, or the text's start.
size_t return_type_start(const std::string &s, size_t name) {
  int depth = 0;
  size_t i = name;
  while (i > 0) {
    char c = s[i - 1];
    if (c == '>' || c == ')' || c == ']') {
      depth++;
    } else if (c == '<' || c == '(' || c == '[') {
      if (depth == 0) break;
      depth--;
    } else if (c == ',' && depth == 0) {
      return i + 1 < name && s[i] == ' ' ? i + 1 : i;
    }
    i--;
  }
  return i;
}

size_t matching_open(const std::string &s, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i > 0; i--) {
    char c = s[i - 1];
    if (c == ')') depth++;
    else if (c == '(' && --depth == 0) return i - 1;
  }
  return std::string::npos;
}

size_t matching_close(const std::string &s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); i++) {
    if (s[i] == '(') depth++;
    else if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string::npos;
}

// The reference prints the return type of a function template that
// encloses a local name; we leave it out.
std::string strip_local_return_types(std::string s, bool keep_leading) {
  static const char *const prefixes[] = {" for ", " to "};
  size_t floor = 0;  // a special name's words are not a return type
  for (const char *p : prefixes) {
    size_t at = s.find(p);
    if (at != std::string::npos && s.find_first_of("<(:", 0) > at) floor = at + strlen(p);
  }
  static const char *const quals[] = {" const", " volatile", " &&", " &"};
  for (size_t at = s.find("::", floor); at != std::string::npos;) {
    // A function's parameter list and qualifiers, then "::".
    size_t close = at;
    for (bool more = true; more;) {
      more = false;
      for (const char *q : quals) {
        if (ends_with(s, close, q)) {
          close -= strlen(q);
          more = true;
        }
      }
    }
    size_t next = at + 2;
    if (close > 0 && s[close - 1] == ')' && !ends_with(s, close, "(anonymous namespace)")) {
      size_t open = matching_open(s, close - 1);
      size_t name = open == std::string::npos ? open : name_start(s, open);
      // "f() const::g()": the qualifier of an enclosing function, no return type.
      bool qualifier = open != std::string::npos
                       && (s.compare(name, 7, "const::") == 0 || s.compare(name, 10, "volatile::") == 0);
      if (open != std::string::npos && !qualifier && name < open && name > floor && s[name - 1] == ' ') {
        size_t ret = return_type_start(s, name - 1);
        if (ret < floor) ret = floor;
        // At the very start it may instead be the whole function's.
        if (!(keep_leading && ret == 0)) {
          s.erase(ret, name - ret);
          next -= name - ret;
        }
      }
    }
    at = s.find("::", next);
  }
  return s;
}

// "&(f(int))" or "&(int f<int>(int))" as the reference takes a function's
// address; we print the name alone.
std::string strip_address_parameters(std::string s) {
  for (size_t at = s.find("&("); at != std::string::npos; at = s.find("&(", at + 1)) {
    size_t close = matching_close(s, at + 1);
    if (close == std::string::npos) continue;
    size_t end = close;
    for (const char *q : {" const", " volatile", " &&", " &"})
      if (ends_with(s, end, q)) end -= strlen(q);
    if (end < 1 || s[end - 1] != ')') continue;
    size_t params = matching_open(s, end - 1);
    if (params == std::string::npos || params <= at + 2) continue;
    size_t name = name_start(s, params);
    if (name == params) continue;
    std::string inner = s.substr(name, params - name);
    s.replace(at + 2, close - (at + 2), inner);
  }
  return s;
}

// The reference's wording of a few special names, and constructors of
// ABI-tagged classes, whose name it leaves out.
std::string reword_reference(std::string s) {
  replace_all(&s, "thread-local initialization routine for ", "TLS init function for ");
  replace_all(&s, "thread-local wrapper routine for ", "TLS wrapper function for ");
  for (size_t at = s.find("]::"); at != std::string::npos; at = s.find("]::", at + 3)) {
    size_t tilde = s[at + 3] == '~' ? 1 : 0;
    if (s[at + 3 + tilde] != '(') continue;
    size_t tag = s.rfind("[abi:", at);
    while (tag != std::string::npos && tag > 0 && s[tag - 1] == ']') tag = s.rfind("[abi:", tag - 1);
    if (tag == std::string::npos) continue;
    size_t name = tag;
    while (name > 0 && is_name_char(s[name - 1]) && s[name - 1] != ':') name--;
    s.insert(at + 3 + tilde, s.substr(name, tag - name));
  }
  return s;
}

// "sizeof...(A, B)" as the reference prints a pack's size; we print the
// number of its elements.
std::string count_pack_sizes(std::string s) {
  static const char word[] = "sizeof...(";
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) {
    size_t open = at + sizeof word - 2;
    size_t close = matching_close(s, open);
    if (close == std::string::npos) continue;
    int depth = 0, count = close > open + 1 ? 1 : 0;
    for (size_t i = open + 1; i < close; i++) {
      char c = s[i];
      if (c == '<' || c == '(' || c == '[') depth++;
      else if (c == '>' || c == ')' || c == ']') depth--;
      else if (c == ',' && depth == 0) count++;
    }
    s.replace(at, close + 1 - at, std::to_string(count));
  }
  return s;
}

std::string canonical(const std::string &text) {
  std::string s;
  for (char c : text)
    if (c != ' ') s += c;
  // The verbose bit's expansions, written without blanks.
  replace_all(&s, "std::basic_string<char,std::char_traits<char>,std::allocator<char>>", "std::string");
  replace_all(&s, "std::basic_istream<char,std::char_traits<char>>", "std::istream");
  replace_all(&s, "std::basic_ostream<char,std::char_traits<char>>", "std::ostream");
  replace_all(&s, "std::basic_iostream<char,std::char_traits<char>>", "std::iostream");
  return s;
}

}  // namespace

std::string demangle_normalise_ours(const std::string &text) { return canonical(convert_ours(text)); }

std::string demangle_normalise_reference(const std::string &text, bool keep_leading) {
  return canonical(count_pack_sizes(
      reword_reference(strip_address_parameters(strip_local_return_types(text, keep_leading)))));
}

std::string demangle_strip_parens(const std::string &text) {
  std::string s;
  for (char c : text)
    if (c != '(' && c != ')') s += c;
  return s;
}
