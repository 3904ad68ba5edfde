// A preprocessor instance over a line table of its own, as the
// preprocessor's tests and fuzz targets make it, feed it in-memory text and
// tear it down; a report's message as text; and the blanks a client puts
// between expanded tokens.  Header-only, so that the
// fuzz build, which has no test kit, can use it too.
#ifndef ZAV_TESTSUITE_KIT_VARN_INSTANCE_H
#define ZAV_TESTSUITE_KIT_VARN_INSTANCE_H

#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

typedef bool varn_report_handler(preprocessor_instance *, int level, int reason,
                                 annotated_location *, const char *message, va_list *args);

// Starts TABLE, makes it the current one and returns an instance of
// LANGUAGE over it whose reports go to ON_REPORT.  SPAN_BITS above zero
// keep short tokens' spans inside their locations, as the varn-pp client
// does.
inline preprocessor_instance *open_varn_instance(linemap_table *table, int language,
                                                 varn_report_handler *on_report,
                                                 unsigned span_bits = 0)
{
  init_linemap_table(table, builtins_location);
  table->default_span_bits = span_bits;
  current_linemap_table = table;
  preprocessor_instance *instance = create_preprocessor_instance(language, nullptr, table);
  get_callbacks(instance)->on_diagnostic = on_report;
  return instance;
}

// Frees INSTANCE and TABLE; the table stops being the current one.
inline void close_varn_instance(preprocessor_instance *instance, linemap_table *table)
{
  destroy_preprocessor_instance(instance);
  release_linemap_table(table);
}

// SIZE bytes at DATA entered as the file FILE_NAME, held as a file buffer
// holds them: recoded, with a final end-of-line byte and padding behind.
inline input_buffer *push_varn_text(preprocessor_instance *instance, const void *data, size_t size,
                                    const char *file_name)
{
  unsigned char *block = (unsigned char *) checked_malloc(size + 16);
  memcpy(block, data, size);
  unsigned char *to_free;
  size_t length;
  const unsigned char *text =
      recode_input_buffer(nullptr, "UTF-8", block, size + 16, size, &to_free, &length);
  announce_file_change(instance, LC_ENTER, file_name, 1, 0);
  input_buffer *buffer = push_buffer(instance, text, length, false);
  buffer->to_free = to_free;
  return buffer;
}

// A report's MESSAGE with its arguments filled in; ARGS is left unread.
inline std::string varn_report_text(const char *message, va_list *args)
{
  va_list copy;
  va_copy(copy, *args);
  char *text = vformat_new_string(message, copy);
  va_end(copy);
  std::string result = text;
  free(text);
  return result;
}

// The blanks between expanded tokens as a client prints them on one line:
// a blank where the white-space source of the paddings before a token (or
// the token itself) had white space, or where the two tokens would paste.
struct varn_spacing {
  bool seen_padding = false, have_previous = false;
  const preprocessor_token *source = nullptr;
  preprocessor_token previous = preprocessor_token();

  // Takes in TOKEN if it is a padding: the first padding's source speaks
  // for the white space, unless a later padding without a source follows
  // one with no white space.
  bool padding(const preprocessor_token *token)
  {
    if (token->kind != TK_PADDING)
      return false;
    if (!seen_padding || !source || (!(source->flags & TF_WHITE_BEFORE) && !token->value.source))
      source = token->value.source;
    seen_padding = true;
    return true;
  }

  // Whether TOKEN, which is no padding, has a blank before it.
  bool blank_before(preprocessor_instance *instance, const preprocessor_token *token)
  {
    const preprocessor_token *white = seen_padding && source ? source : token;
    return (white->flags & (TF_WHITE_BEFORE | TF_LINE_START))
           || (seen_padding && have_previous && avoid_paste(instance, &previous, token));
  }

  // TOKEN is printed: it becomes the previous one.
  void printed(const preprocessor_token *token)
  {
    previous = *token;
    have_previous = true;
    seen_padding = false;
    source = nullptr;
  }
};

#endif
