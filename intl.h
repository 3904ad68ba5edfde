// Locale and message-catalog set-up, and the translation calls.
#ifndef ZAV_INTL_H
#define ZAV_INTL_H

#include <cstddef>

// The catalog's text for MSGID (MSGID itself when there is none).
const char *translate_text(const char *msgid);
const char *translate_plural(const char *singular, const char *plural, unsigned long count);

#define _(msgid) translate_text(msgid)
#define N_(msgid) msgid

// The quote characters that %< %> %q and %' write.  Both are "'" until
// init_message_catalog runs.
extern const char *opening_quote_text;
extern const char *closing_quote_text;
extern const char *locale_codeset;
extern bool utf8_codeset_flag;

void init_message_catalog();

size_t multibyte_display_width(const char *text);
char *spaces_as_wide_as(const char *text);

#endif
