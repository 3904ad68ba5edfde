// Stand-in for literal interpretation until it is built: a character
// constant is its first character; a string is its bytes between the
// quotes with \\ and \" unescaped.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstring>

// Both functions work on the raw spelling of a token, prefix and quotes included, and find the
// body by searching for the opening quote. The first returns the byte after that quote,
// sign-extended, so 0xE9 gives 0xFFFFFFE9; the second copies the body of the first token into a
// new block.
uint32_t interpret_char_constant(preprocessor_instance *, const preprocessor_token *token,
                                 unsigned *char_count, int *unsignedp)
{
  const unsigned char *text = token->value.literal.text;
  const unsigned char *quote = (const unsigned char *) memchr(text, '\'', token->value.literal.length);
  *char_count = 1;
  *unsignedp = 0;
  return quote ? (uint32_t) (signed char) quote[1] : 0;
}

bool read_string_tokens_verbatim(preprocessor_instance *, const preprocessor_token *tokens,
                                 size_t, interpreted_string *out)
{
  const unsigned char *text = tokens[0].value.literal.text;
  size_t length = tokens[0].value.literal.length;
  const unsigned char *open = (const unsigned char *) memchr(text, '"', length);
  if (!open)
    return false;
  // Leaves out both quotes: "ab" has length 4 and its quote at 0, so the body is 2 bytes.
  size_t body = length - (open - text) - 2;
  unsigned char *copy = static_cast<unsigned char *>(checked_malloc(body + 1));
  size_t used = 0;
  for (size_t i = 0; i < body; i++) {
    unsigned char c = open[1 + i];
    if (c == '\\' && i + 1 < body && (open[2 + i] == '\\' || open[2 + i] == '"'))
      c = open[2 + ++i];
    copy[used++] = c;
  }
  copy[used] = '\0';
  out->text = copy;
  // The length counts the final NUL.
  out->length = used + 1;
  return true;
}
