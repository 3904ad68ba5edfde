// Numbers as the lexer gives them: what kind of constant a pp-number is,
// which suffixes it carries, and the value of an integer in the target's
// widest type.
#include "libvarn/internal.h"

#include <cstring>

// Turns the spelling of a number token into a word of flags and, for integers, into a value of up
// to 128 bits. classify_number scans prefix and digits, passes floating constants to
// classify_floating and has the suffix decoded by float_suffix_flags or int_suffix_flags; a result
// of 0 means the number was rejected and an error reported. Those flags then go to
// interpret_integer, which relies on them for radix and signedness and does not check the digits
// again. Values are held as two 64-bit words, and the sign and trim helpers cut them to the
// target's precision.
static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

static bool is_xdigit(unsigned char c)
{
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked that c is a hex digit. Setting bit 0x20 folds upper case to lower:
// 'A' is 0x41, becomes 0x61, and gives 10.
static unsigned hex_value(unsigned char c)
{
  if (is_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The range test relies on the LANG_ enumerators being ordered from LANG_GNUCXX14 up to
// LANG_CXX23.
static bool cxx14_or_later(const preprocessor_instance *reader)
{
  return reader->settings.is_cxx && reader->settings.language >= LANG_GNUCXX14
         && reader->settings.language <= LANG_CXX23;
}

// Decodes a floating suffix that need not be NUL-terminated. 0 means not a valid suffix, while an
// empty suffix yields NUMBER_DEFAULT, which therefore has to be nonzero. Nothing is reported here,
// so callers can also use it as a probe.
unsigned float_suffix_flags(preprocessor_instance *reader, const unsigned char *s,
                            size_t length)
{
  const preprocessor_settings &settings = reader->settings;
  // Decimal float suffixes: both letters must have the same case, so df and DF pass while dF
  // returns 0. Other pairs starting with d, such as di, fall through to the general scan.
  if (length == 2 && (s[0] == 'd' || s[0] == 'D')) {
    static const char lower[] = "fdl", upper[] = "FDL";
    static const unsigned widths[] = {NUMBER_SMALL, NUMBER_MEDIUM, NUMBER_LARGE};
    const char *set = s[0] == 'd' ? lower : upper;
    for (int i = 0; i < 3; i++)
      if (s[1] == set[i])
        return NUMBER_DFLOAT | widths[i];
    if (s[1] == (s[0] == 'd' ? 'D' : 'd') || strchr("fdlFDL", s[1]))
      return 0;
  }

  // Fixed-point suffixes are recognised by their last letter, k or r, with an optional u in front
  // and then h, l or ll. For uhk, end is 2, the u moves i to 1, the one letter left is h, and the
  // result is unsigned, accum and small.
  if (settings.extended_numeric_suffixes && length) {
    unsigned char last = s[length - 1];
    if (last == 'k' || last == 'K' || last == 'r' || last == 'R') {
      unsigned result = (last == 'k' || last == 'K') ? NUMBER_ACCUM : NUMBER_FRACT;
      size_t i = 0, end = length - 1;
      if (i < end && (s[i] == 'u' || s[i] == 'U'))
        result |= NUMBER_UNSIGNED, i++;
      if (end - i == 0)
        return result;
      if (end - i == 1 && (s[i] == 'h' || s[i] == 'H'))
        return result | NUMBER_SMALL;
      if (end - i == 1 && (s[i] == 'l' || s[i] == 'L'))
        return result | NUMBER_MEDIUM;
      // Both letters must match in case, so llk is accepted and lLk is not.
      if (end - i == 2 && (s[i] == 'l' || s[i] == 'L') && s[i + 1] == s[i])
        return result | NUMBER_LARGE;
      return 0;
    }
  }

  // The scan only counts what it meets, in whatever order; combinations are judged after the loop.
  unsigned f = 0, d = 0, l = 0, w = 0, q = 0, imaginary = 0, bf16 = 0, floatn = 0, floatnx = 0;
  unsigned n_width = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = s[i];
    // Rejects digits and other characters outside this span early. Digits after an f, and the x
    // that may follow them, are consumed inside the f case and do not come through here.
    if (c < 'B' || c > 'w')
      return 0;
    switch (c) {
    case 'f':
    case 'F':
      // An f followed by a nonzero digit starts a width, as in f32 or f64x; otherwise it is the
      // plain float suffix.
      if (i + 1 < length && s[i + 1] >= '1' && s[i + 1] <= '9') {
        unsigned n = 0;
        while (i + 1 < length && is_digit(s[i + 1])) {
          n = n * 10 + (s[++i] - '0');
          // The width is later shifted left by 24 in an unsigned, so it has to fit in eight bits.
          // Stopping here also keeps a long digit string from overflowing n.
          if (n > 240)
            return 0;
        }
        // Only a lower-case x is accepted. In f32X the X is left for the next round, where the
        // default case rejects it.
        if (i + 1 < length && s[i + 1] == 'x') {
          i++;
          floatnx++;
        } else {
          floatn++;
        }
        n_width = n;
      } else {
        f++;
      }
      break;
    case 'd':
    case 'D':
      d++;
      break;
    case 'l':
    case 'L':
      l++;
      break;
    case 'w':
    case 'W':
      w++;
      break;
    case 'q':
    case 'Q':
      q++;
      break;
    case 'i':
    case 'I':
    case 'j':
    case 'J':
      imaginary++;
      break;
    case 'b':
    case 'B':
      // bf16 must be all lower case or all upper case in its letters; the bound i + 3 makes sure
      // three more characters exist before they are compared.
      if (i + 3 < length && ((c == 'b' && memcmp(s + i + 1, "f16", 3) == 0)
                                  || (c == 'B' && memcmp(s + i + 1, "F16", 3) == 0))) {
        i += 3;
        bf16++;
        break;
      }
      return 0;
    default:
      return 0;
    }
  }
  // One type marker and one imaginary marker at most. The letter l counts each time, so ll is
  // rejected on a floating constant.
  if (f + d + l + w + q + bf16 + floatn + floatnx > 1 || imaginary > 1)
    return 0;
  // Leaves 16 and the multiples of 32 except 96, so f32 and f128 pass while f48 and f96 do not.
  if (floatn && !(n_width == 16 || (n_width % 32 == 0 && n_width != 96)))
    return 0;
  if (floatnx && n_width != 32 && n_width != 64 && n_width != 128)
    return 0;
  if ((imaginary || w || q) && !settings.extended_numeric_suffixes)
    return 0;
  // i, if and il belong to the standard library's literal operators.
  if (cxx14_or_later(reader)
      && ((length == 1 && s[0] == 'i') || (length == 2 && s[0] == 'i' && (s[1] == 'f' || s[1] == 'l'))))
    return 0;

  unsigned result;
  // At most one counter is nonzero by now, so the order of these tests does not matter. For f64
  // the result is NUMBER_FLOATN with 64 in the top eight bits.
  if (f)
    result = NUMBER_SMALL;
  else if (d)
    result = NUMBER_MEDIUM;
  else if (l)
    result = NUMBER_LARGE;
  else if (w)
    result = NUMBER_FLOAT_W;
  else if (q)
    result = NUMBER_FLOAT_Q;
  else if (floatn)
    result = NUMBER_FLOATN | (n_width << 24);
  else if (floatnx)
    result = NUMBER_FLOATNX | (n_width << 24);
  else if (bf16)
    result = NUMBER_BFLOAT16;
  else
    result = NUMBER_DEFAULT;
  if (imaginary)
    result |= NUMBER_IMAGINARY;
  return result;
}

// Decodes an integer suffix, scanning from the end. An empty suffix gives NUMBER_SMALL, so 0 is
// left to mean rejection.
unsigned int_suffix_flags(preprocessor_instance *reader, const unsigned char *s, size_t length)
{
  unsigned u = 0, l = 0, l_runs = 0, imaginary = 0, z = 0;
  for (size_t i = length; i-- > 0;) {
    unsigned char c = s[i];
    switch (c) {
    case 'u':
    case 'U':
      u++;
      break;
    case 'i':
    case 'I':
    case 'j':
    case 'J':
      imaginary++;
      break;
    case 'z':
    case 'Z':
      z++;
      break;
    case 'l':
    case 'L':
      // A run is one l or two of the same case. For ull the last l sees its twin, l becomes 2 and
      // the extra decrement skips it, leaving the u. For lL the letters differ, so two runs are
      // counted and the suffix is refused, as it is for lul.
      l_runs++;
      l++;
      if (i > 0 && s[i - 1] == c)
        l++, i--;
      break;
    default:
      return 0;
    }
  }
  if (u > 1 || imaginary > 1 || z > 1 || l_runs > 1)
    return 0;
  // The size suffix is valid in C++ alone and combines with u, but not with l or an imaginary
  // letter.
  if (z) {
    if (!reader->settings.is_cxx || l || imaginary)
      return 0;
    return NUMBER_SIZE_T | NUMBER_SMALL | (u ? NUMBER_UNSIGNED : 0);
  }
  if (imaginary) {
    if (!reader->settings.extended_numeric_suffixes)
      return 0;
    // The letters i and il are left to the standard library's literal operators here too;
    // returning 0 lets the caller treat them as a user-defined suffix. Other spellings such as j
    // or li stay imaginary.
    if (cxx14_or_later(reader)
        && ((length == 1 && s[0] == 'i') || (length == 2 && s[0] == 'i' && s[1] == 'l')))
      return 0;
  }
  unsigned result = l == 0 ? NUMBER_SMALL : l == 1 ? NUMBER_MEDIUM : NUMBER_LARGE;
  if (u)
    result |= NUMBER_UNSIGNED;
  if (imaginary)
    result |= NUMBER_IMAGINARY;
  return result;
}

// A message whose quotes are the client's %< %> directives, which the
// printf format check does not know.
static bool report_quoting_warning(preprocessor_instance *reader, int reason,
                                   location_t location, const char *message, ...)
{
  va_list args;
  va_start(args, message);
  bool issued = cpp_diagnostic_with_line(reader, level_warning, reason, location, 0, message,
                                         &args);
  va_end(args);
  return issued;
}

static unsigned radix_bits(unsigned radix)
{
  switch (radix) {
  case 16:
    return NUMBER_HEX;
  case 8:
    return NUMBER_OCTAL;
  case 2:
    return NUMBER_BINARY;
  default:
    return NUMBER_DECIMAL;
  }
}

static bool in_system_macro(preprocessor_instance *reader)
{
  return current_macro_is_system(reader);
}

// Stays quiet inside system macros, whose text the user cannot change. The suffix points into the
// token, so its length bounds the printing.
static void warn_traditional_suffix(preprocessor_instance *reader, location_t location,
                                    int reason, const unsigned char *suffix, size_t length)
{
  if (reader->settings.warn_traditional && !in_system_macro(reader))
    report_warning_at_line(reader, reason, location, 0,
                           "traditional C rejects the \"%.*s\" suffix", (int) length, suffix);
}

// On entry str stands just after the exponent letter if have_exponent is set, otherwise at the
// first character of the suffix. Returns 0 after reporting an error.
static unsigned classify_floating(preprocessor_instance *reader, unsigned radix,
                                  unsigned max_digit, bool seen_digit, bool have_exponent,
                                  const unsigned char *str, const unsigned char *limit,
                                  const unsigned char **ud_suffix, location_t location)
{
  const preprocessor_settings &settings = reader->settings;
  // A leading zero made the radix 8 provisionally, but a floating constant such as 010.5 is
  // decimal.
  if (radix == 8)
    radix = 10;
  if (radix == 2) {
    if (max_digit >= 2)
      report_at_line(reader, level_error, location, 0,
                     "invalid digit \"%c\" in binary constant", '0' + max_digit);
    else
      report_at_line(reader, level_error, location, 0,
                     "invalid prefix \"0b\" for floating constant");
    return 0;
  }
  if (radix == 16) {
    // Reached for input such as 0x.p1, where a point and an exponent follow the prefix but no
    // digit does.
    if (!seen_digit) {
      report_at_line(reader, level_error, location, 0,
                     "no digits in hexadecimal floating constant");
      return 0;
    }
    if (settings.pedantic && !settings.extended_number_forms)
      report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                             settings.is_cxx ? "use of C++17 hexadecimal floating constant"
                                             : "use of C99 hexadecimal floating constant");
    if (!have_exponent) {
      report_at_line(reader, level_error, location, 0,
                     "hexadecimal floating constants require an exponent");
      return 0;
    }
  }
  if (have_exponent) {
    // A sign may follow the exponent letter, but a digit must come next: 1e+5 passes, 1e+ does
    // not.
    if (str < limit && (*str == '+' || *str == '-'))
      str++;
    if (str >= limit || !is_digit(*str)) {
      if (settings.digit_separator_quote && str < limit && *str == '\'')
        report_at_line(reader, level_error, location, 0, "digit separator adjacent to exponent");
      else
        report_at_line(reader, level_error, location, 0, "exponent has no digits");
      return 0;
    }
    // separator is true while a quote still waits for a digit after it. A second quote in a row
    // ends the loop with the flag set, so both 1e5' and 1e5''6 are reported below.
    bool separator = false;
    for (; str < limit; str++) {
      if (is_digit(*str))
        separator = false;
      else if (settings.digit_separator_quote && *str == '\'' && !separator)
        separator = true;
      else
        break;
    }
    if (separator) {
      report_at_line(reader, level_error, location, 0, "digit separator outside digit sequence");
      return 0;
    }
  }

  size_t suffix_length = limit - str;
  unsigned result = float_suffix_flags(reader, str, suffix_length);
  // With user-defined literals enabled, an unknown suffix is not an error: ud_suffix is pointed at
  // it inside the token's text.
  if (!result) {
    if (settings.user_defined_literals) {
      if (ud_suffix)
        *ud_suffix = str;
      result = NUMBER_USERDEF | NUMBER_LARGE | NUMBER_FLOATING;
    } else {
      report_at_line(reader, level_error, location, 0,
                     "invalid suffix \"%.*s\" on floating constant", (int) suffix_length, str);
      return 0;
    }
  }
  if (suffix_length && !(result & NUMBER_USERDEF))
    warn_traditional_suffix(reader, location, REASON_TRADITIONAL, str, suffix_length);
  // The length test singles out a lone d. The suffixes dd and lk are also medium but have two
  // letters.
  if ((result & NUMBER_WIDTH) == NUMBER_MEDIUM && suffix_length == 1)
    report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                           "suffix for double constant is a ZAV extension");
  // Octal was turned into decimal above and binary has returned, so only hexadecimal constants
  // fail this test.
  if (result & NUMBER_DFLOAT) {
    if (radix != 10) {
      report_at_line(reader, level_error, location, 0,
                     "invalid suffix \"%.*s\" with hexadecimal floating constant",
                     (int) suffix_length, str);
      return 0;
    }
    if (settings.pedantic && !settings.decimal_float_suffixes)
      report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                             "decimal float constants are a C2X feature");
    else if (settings.warn_c11_c2x_compat > 0)
      report_warning_at_line(reader, REASON_C11_C2X_COMPAT, location, 0,
                             "decimal float constants are a C2X feature");
  }
  if ((result & (NUMBER_FRACT | NUMBER_ACCUM)) && settings.pedantic)
    report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                           "fixed-point constants are a ZAV extension");
  if ((result & NUMBER_IMAGINARY) && settings.pedantic)
    report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                           "imaginary constants are a ZAV extension");
  return result | NUMBER_FLOATING | radix_bits(radix);
}

// Gives the category, width, radix and suffix flags of a number token, or 0 after an error.
// ud_suffix may be null; if not, it is cleared first and set only when a user-defined suffix is
// found.
unsigned classify_number(preprocessor_instance *reader, const preprocessor_token *token,
                         const unsigned char **ud_suffix, location_t location)
{
  const preprocessor_settings &settings = reader->settings;
  const unsigned char *str = token->value.literal.text;
  const unsigned char *limit = str + token->value.literal.length;
  if (ud_suffix)
    *ud_suffix = nullptr;
  // A number of one character can only be a digit, so the scan is skipped.
  if (token->value.literal.length == 1)
    return NUMBER_INTEGER | NUMBER_SMALL | NUMBER_DECIMAL;

  unsigned radix = 10;
  // A leading zero means octal until a prefix or a floating part says otherwise.
  if (*str == '0') {
    radix = 8;
    str++;
    unsigned char c = str < limit ? *str : 0;
    unsigned char next = str + 1 < limit ? str[1] : 0;
    // The prefix counts only if something usable follows. In 0xg the radix stays 8, and xg is
    // later examined as the suffix of 0; likewise b2 in 0b2.
    if ((c == 'x' || c == 'X') && (next == '.' || is_xdigit(next))) {
      radix = 16;
      str++;
    } else if ((c == 'b' || c == 'B') && (next == '0' || next == '1')) {
      radix = 2;
      str++;
    } else if ((c == 'x' || c == 'X' || c == 'b' || c == 'B') && next == '\''
               && settings.digit_separator_quote) {
      report_at_line(reader, level_error, location, 0, "digit separator after base indicator");
      return 0;
    }
  }

  unsigned max_digit = 0;
  bool seen_digit = false, separator = false, floating = false, exponent = false;
  while (str < limit) {
    unsigned char c = *str++;
    // Digits 8 and 9 are accepted in each radix and only noted in max_digit, because it is not yet
    // known whether the number is floating: 09 is an error but 09.5 is not. In hexadecimal this
    // test also takes e as a digit before it could be seen as an exponent.
    if (is_digit(c) || (radix == 16 && is_xdigit(c))) {
      unsigned value = hex_value(c);
      if (value > max_digit)
        max_digit = value;
      seen_digit = true;
      separator = false;
    } else if (settings.digit_separator_quote && c == '\'') {
      // str is already past the quote, so str[-2] is the character before it; this catches 1.'5.
      if (str - 2 >= token->value.literal.text && str[-2] == '.') {
        report_at_line(reader, level_error, location, 0,
                       "digit separator adjacent to decimal point");
        return 0;
      }
      separator = true;
    } else if (c == '.') {
      if (separator) {
        report_at_line(reader, level_error, location, 0,
                       "digit separator adjacent to decimal point");
        return 0;
      }
      if (floating) {
        report_at_line(reader, level_error, location, 0, "too many decimal points in number");
        return 0;
      }
      // A point switches to floating but the scan goes on, since more digits, an exponent or a
      // suffix may follow.
      floating = true;
    } else if ((radix <= 10 && (c == 'e' || c == 'E'))
               || (radix == 16 && (c == 'p' || c == 'P'))) {
      if (separator) {
        report_at_line(reader, level_error, location, 0, "digit separator adjacent to exponent");
        return 0;
      }
      // Stops just after the exponent letter, which is where classify_floating expects to start.
      floating = exponent = true;
      separator = false;
      break;
    } else {
      // Steps back so that str points at the first character of the suffix.
      str--;
      break;
    }
  }
  // The digits ended on a quote, as in 12'u.
  if (separator) {
    report_at_line(reader, level_error, location, 0, "digit separator outside digit sequence");
    return 0;
  }
  if (floating)
    return classify_floating(reader, radix, max_digit, seen_digit, exponent, str, limit,
                             ud_suffix, location);

  size_t suffix_length = limit - str;
  // Fixed-point constants need no decimal point, so 1k has to be caught here. Any other answer
  // from the floating decoder is dropped: for 1f the integer decoder below decides.
  unsigned fixed = suffix_length ? float_suffix_flags(reader, str, suffix_length) : 0;
  if (fixed & (NUMBER_FRACT | NUMBER_ACCUM)) {
    if (settings.pedantic)
      report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                             "fixed-point constants are a ZAV extension");
    return fixed | NUMBER_FLOATING | NUMBER_DECIMAL;
  }
  // The check waits until floating constants have left. The message names the largest digit, which
  // need not be the first bad one: 0189 reports 9.
  if (radix == 8 && max_digit >= 8) {
    report_at_line(reader, level_error, location, 0, "invalid digit \"%c\" in octal constant",
                   '0' + max_digit);
    return 0;
  }
  if (radix == 2 && max_digit >= 2) {
    report_at_line(reader, level_error, location, 0, "invalid digit \"%c\" in binary constant",
                   '0' + max_digit);
    return 0;
  }

  unsigned result = int_suffix_flags(reader, str, suffix_length);
  if (!result) {
    if (settings.user_defined_literals) {
      if (ud_suffix)
        *ud_suffix = str;
      // The suffix belongs to the user, so the value gets the widest unsigned type and the suffix
      // warnings below are skipped.
      result = NUMBER_USERDEF | NUMBER_UNSIGNED | NUMBER_LARGE | NUMBER_INTEGER;
      return result | radix_bits(radix);
    }
    report_at_line(reader, level_error, location, 0, "invalid suffix \"%.*s\" on integer constant",
                   (int) suffix_length, str);
    return 0;
  }
  // A plain l draws no warning; u, an imaginary letter and, when long long warnings are on, ll do.
  bool large = (result & NUMBER_WIDTH) == NUMBER_LARGE;
  if (large && settings.warn_long_long)
    warn_traditional_suffix(reader, location, REASON_LONG_LONG, str, suffix_length);
  else if (result & (NUMBER_UNSIGNED | NUMBER_IMAGINARY))
    warn_traditional_suffix(reader, location, REASON_TRADITIONAL, str, suffix_length);
  if (large && settings.warn_long_long) {
    // The text is passed as an argument to "%s", so it must be translated here; later only the
    // format is.
    const char *message = settings.is_cxx ? "use of C++11 long long integer constant"
                                          : "use of C99 long long integer constant";
    if (settings.c99_rules)
      report_warning_at_line(reader, REASON_LONG_LONG, location, 0, "%s",
                             varnlib_text(message));
    else
      report_pedwarn_at_line(reader, REASON_LONG_LONG, location, 0, "%s",
                             varnlib_text(message));
  }
  if ((result & NUMBER_SIZE_T) && !settings.size_suffixes)
    report_quoting_warning(reader, REASON_SIZE_T_LITERALS, location,
                           (result & NUMBER_UNSIGNED)
                               ? "use of C++23 %<size_t%> integer constant"
                               : "use of C++23 %<make_signed_t<size_t>%> integer constant");
  if ((result & NUMBER_IMAGINARY) && settings.pedantic)
    report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                           "imaginary constants are a ZAV extension");
  if (radix == 2) {
    if (settings.pedantic && !settings.binary_literals)
      report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                             settings.is_cxx
                                 ? "binary constants are a C++14 feature or ZAV extension"
                                 : "binary constants are a C2X feature or ZAV extension");
    else if (settings.warn_c11_c2x_compat > 0)
      report_warning_at_line(reader, REASON_C11_C2X_COMPAT, location, 0,
                             "binary constants are a C2X feature");
  }
  return result | NUMBER_INTEGER | radix_bits(radix);
}

// The sign bit of a value of PRECISION bits.
bool number_sign_bit(const preprocessor_number &n, size_t precision)
{
  // Above 64 bits the sign lies in the high word: precision 65 reads its bit 0, precision 128 its
  // bit 63. precision must be at least 1.
  if (precision > 64)
    return (n.high >> (precision - 65)) & 1;
  return (n.low >> (precision - 1)) & 1;
}

// Copies the sign bit into all bits above precision; unsigned, non-negative and full-width values
// come back unchanged. At 32 bits, a low word of 0x80000000 becomes 0xffffffff80000000 and the
// high word all ones.
preprocessor_number sign_extend_number(preprocessor_number number, size_t precision)
{
  if (number.unsignedp || precision >= 128 || !number_sign_bit(number, precision))
    return number;
  if (precision > 64) {
    number.high |= ~(uint64_t) 0 << (precision - 64);
  } else {
    number.high = ~(uint64_t) 0;
    // Shifting a 64-bit word by 64 is undefined, and at exactly 64 bits the low word has nothing
    // to fill.
    if (precision < 64)
      number.low |= ~(uint64_t) 0 << precision;
  }
  return number;
}

// Clears all bits from precision upwards, which reduces the value modulo 2 to the power of
// precision. At exactly 64 bits only the high word is cleared, again avoiding a shift by 64.
void trim_number(preprocessor_number *n, size_t precision)
{
  if (precision >= 128)
    return;
  if (precision > 64) {
    n->high &= ~(~(uint64_t) 0 << (precision - 64));
  } else {
    n->high = 0;
    if (precision < 64)
      n->low &= ~(~(uint64_t) 0 << precision);
  }
}

// type must be the flags classify_number gave for this same token: they choose the prefix to skip,
// and the digits are taken as valid for that radix.
preprocessor_number interpret_integer(preprocessor_instance *reader,
                                      const preprocessor_token *token, unsigned type)
{
  size_t precision = reader->settings.target_intmax_bits;
  const unsigned char *p = token->value.literal.text;
  const unsigned char *limit = p + token->value.literal.length;
  preprocessor_number result = {0, 0, (type & NUMBER_UNSIGNED) != 0, false};

  if (token->value.literal.length == 1) {
    result.low = *p - '0';
    return result;
  }
  unsigned base = 10;
  switch (type & NUMBER_RADIX) {
  case NUMBER_OCTAL:
    base = 8;
    p++;
    break;
  case NUMBER_HEX:
    base = 16;
    p += 2;
    break;
  case NUMBER_BINARY:
    base = 2;
    p += 2;
    break;
  }

  // One word while no digit can overflow it, then two words.
  uint64_t one_word_limit = (~(uint64_t) 0 - (base - 1)) / base + 1;
  // The limit is the point below which another digit surely fits. With 32 bits and base 10 it is
  // (4294967295 - 9) / 10 + 1 = 429496729; the largest value below it, 429496728, gives at most
  // 4294967289.
  if (precision < 64) {
    uint64_t max = ~(~(uint64_t) 0 << precision);
    one_word_limit = (max - (base - 1)) / base + 1;
  }
  bool overflow = false;
  for (; p < limit; p++) {
    unsigned char c = *p;
    if (c == '\'')
      continue;
    // The first character that is no digit begins the suffix, which plays no part in the value.
    if (!(is_digit(c) || (base == 16 && is_xdigit(c))))
      break;
    unsigned digit = hex_value(c);
    // Once the high word is in use, the low word alone no longer tells the size of the value.
    if (result.high == 0 && result.low < one_word_limit) {
      result.low = result.low * base + digit;
      continue;
    }
    // result = result * base + digit in two words.
    unsigned __int128 low_product = (unsigned __int128) result.low * base + digit;
    // The upper half of the low product is the carry into the high word. Whatever then exceeds 64
    // bits there is lost, hence the overflow test.
    unsigned __int128 high_product =
        (unsigned __int128) result.high * base + (uint64_t) (low_product >> 64);
    if (high_product >> 64)
      overflow = true;
    preprocessor_number next = {(uint64_t) high_product, (uint64_t) low_product,
                                result.unsignedp, false};
    // If trimming changes the value, it did not fit. At 32 bits 429496729 followed by 6 gives
    // 4294967296, which trims to 0, so overflow is set and the wrapped value is carried on.
    preprocessor_number trimmed = next;
    trim_number(&trimmed, precision);
    if (trimmed.high != next.high || trimmed.low != next.low)
      overflow = true;
    result.high = trimmed.high;
    result.low = trimmed.low;
  }

  if (overflow && !(type & NUMBER_USERDEF))
    report_pedwarn_for(reader, REASON_NONE, "integer constant is too large for its type");
  // A signed constant that reaches the sign bit becomes unsigned. With 64 bits that starts at
  // 9223372036854775808 in decimal, which draws a message; hexadecimal, octal and binary constants
  // change silently. In a traditional directive the value stays signed.
  if (!result.unsignedp && number_sign_bit(result, precision)
           && !(reader->settings.traditional_mode && reader->state.directive_mode)) {
    if (base == 10) {
      if (reader->settings.c99_rules)
        report_pedwarn_for(reader, REASON_NONE, "integer constant is so large that it is unsigned");
      else
        report_warning_for(reader, REASON_NONE, "integer constant is so large that it is unsigned");
    }
    result.unsignedp = true;
  }
  return result;
}

// User-defined literal kinds run parallel to the plain ones.
int userdef_string_kind(int kind) { return kind - TK_STRING + TK_STRING_USERDEF; }
// These conversions only shift by the distance between two enumerators, so both groups must list
// their kinds in the same order, and the argument must belong to the group being converted from.
int userdef_char_kind(int kind) { return kind - TK_CHAR + TK_CHAR_USERDEF; }
int plain_string_kind(int kind) { return kind - TK_STRING_USERDEF + TK_STRING; }
int plain_char_kind(int kind) { return kind - TK_CHAR_USERDEF + TK_CHAR; }

// Depends on the user-defined string kinds being contiguous between these two enumerators; a kind
// added outside them would not be recognised.
bool is_userdef_string_kind(int kind)
{
  return kind >= TK_STRING_USERDEF && kind <= TK_UTF8STRING_USERDEF;
}

bool is_userdef_char_kind(int kind)
{
  return kind >= TK_CHAR_USERDEF && kind <= TK_UTF8CHAR_USERDEF;
}

// Returns a pointer into the token's own text, ending at text plus length and not NUL-terminated
// by this function. For "ab"_km it points at _km; with no suffix it equals the end.
const unsigned char *userdef_literal_suffix(const preprocessor_token *token)
{
  const unsigned char *text = token->value.literal.text;
  const unsigned char *p = text + token->value.literal.length;
  unsigned char quote = is_userdef_char_kind(token->kind) ? '\'' : '"';
  // Searching backwards finds the closing quote first, so quotes inside the literal do not matter.
  // If there is none, the loop stops at the start of the text.
  while (p > text && p[-1] != quote)
    p--;
  return p;
}
