// Locale and catalog set-up.  The catalogs may be missing: the English
// texts then stand, and only the locale's character set decides whether
// quotes become typographic.
#include "intl.h"
#include "support/checked-alloc.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <libintl.h>
#include <strings.h>

const char *opening_quote_text = "'";
const char *closing_quote_text = "'";
const char *locale_codeset;
bool utf8_codeset_flag;

static const char catalog_domain[] = "zav";
static const char catalog_directory[] = "/usr/share/locale";

const char *translate_text(const char *msgid)
{
  return gettext(msgid);
}

const char *translate_plural(const char *singular, const char *plural, unsigned long count)
{
  return ngettext(singular, plural, count);
}

void init_message_catalog()
{
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  bindtextdomain(catalog_domain, catalog_directory);
  textdomain(catalog_domain);

  opening_quote_text = _("`");
  closing_quote_text = _("'");

  locale_codeset = nl_langinfo(CODESET);
  utf8_codeset_flag = locale_codeset
    && (strcasecmp(locale_codeset, "utf-8") == 0 || strcasecmp(locale_codeset, "utf8") == 0);

  // An untranslated pair means no translator chose quotes for this
  // language; the backquote is never right on its own.
  if (strcmp(opening_quote_text, "`") == 0 && strcmp(closing_quote_text, "'") == 0) {
    opening_quote_text = "'";
    if (utf8_codeset_flag) {
      opening_quote_text = "\xe2\x80\x98";
      closing_quote_text = "\xe2\x80\x99";
    }
  }
}

size_t multibyte_display_width(const char *text)
{
  size_t count = mbstowcs(nullptr, text, 0);
  if (count == (size_t) -1)
    return strlen(text);
  wchar_t *wide = static_cast<wchar_t *>(checked_malloc((count + 1) * sizeof(wchar_t)));
  mbstowcs(wide, text, count + 1);
  int width = wcswidth(wide, count);
  free(wide);
  return width < 0 ? strlen(text) : (size_t) width;
}

char *spaces_as_wide_as(const char *text)
{
  size_t width = multibyte_display_width(text);
  char *spaces = static_cast<char *>(checked_malloc(width + 1));
  memset(spaces, ' ', width);
  spaces[width] = '\0';
  return spaces;
}
