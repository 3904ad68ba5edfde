// Report metadata: a CWE weakness number and the named rules a report was
// checked against (the records themselves live in diagnostic.h).
#ifndef ZAV_DIAGNOSTIC_METADATA_H
#define ZAV_DIAGNOSTIC_METADATA_H

#include "diagnostic.h"

// A rule with a fixed text and URL (either may be null).
class simple_metadata_rule : public metadata_rule {
public:
  simple_metadata_rule(const char *text, const char *url) : text(text), url(url) {}
  char *make_text() const override;
  char *make_url() const override;

private:
  const char *text;
  const char *url;
};

char *rule_text_copy(const char *text);
char *rule_url_copy(const char *url);

#endif
