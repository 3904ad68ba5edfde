// Report metadata: ready-made rules and the CWE definition address.
#include "diagnostic-metadata.h"

#include "support/checked-alloc.h"

#include <cstdio>

#ifndef ZAV_CWE_SITE
// Makes copies of a rule's text and URL, where null stays null, and builds the address of a CWE
// definition page.
#define ZAV_CWE_SITE "https://cwe.mitre.org"
#endif

char *rule_text_copy(const char *text)
{
  return text ? duplicate_string(text) : nullptr;
}

char *rule_url_copy(const char *url)
{
  return url ? duplicate_string(url) : nullptr;
}

char *simple_metadata_rule::make_text() const
{
  return rule_text_copy(text);
}

char *simple_metadata_rule::make_url() const
{
  return rule_url_copy(url);
}

char *cwe_definition_url(int cwe)
{
  // Literal concatenation joins the site, so an overriding ZAV_CWE_SITE must be a string literal.
  return build_report_string(ZAV_CWE_SITE "/data/definitions/%i.html", cwe);
}
