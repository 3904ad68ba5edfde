// Stand-in for the reader's execution-charset converters until the reader
// set-up lands with them: only the choice of converter by token kind.
#include "libvarn/internal.h"

encoding_converter select_token_converter(preprocessor_instance *reader, int kind)
{
  switch (kind) {
  case TK_WCHAR:
  case TK_WSTRING:
  case TK_WCHAR_USERDEF:
  case TK_WSTRING_USERDEF:
    return reader->wide_converter;
  case TK_CHAR16:
  case TK_STRING16:
  case TK_CHAR16_USERDEF:
  case TK_STRING16_USERDEF:
    return reader->char16_converter;
  case TK_CHAR32:
  case TK_STRING32:
  case TK_CHAR32_USERDEF:
  case TK_STRING32_USERDEF:
    return reader->char32_converter;
  case TK_UTF8CHAR:
  case TK_UTF8STRING:
  case TK_UTF8CHAR_USERDEF:
  case TK_UTF8STRING_USERDEF:
    return reader->utf8_converter;
  default:
    return reader->narrow_converter;
  }
}
