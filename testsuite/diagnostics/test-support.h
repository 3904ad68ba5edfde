// Helpers shared by the diagnostics tests.
#ifndef ZAV_TESTSUITE_DIAGNOSTICS_TEST_SUPPORT_H
#define ZAV_TESTSUITE_DIAGNOSTICS_TEST_SUPPORT_H

#include "pretty-print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace diagtest {

// Formats FORMAT through the printer's three phases and returns the text
// without writing it anywhere.
inline std::string format_with(text_printer *printer, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  text_record text = {format, &ap, 0, nullptr, nullptr};
  pp_format(printer, &text);
  pp_output_formatted_text(printer);
  va_end(ap);
  std::string result = pp_current_text(printer);
  pp_reset_output(printer);
  return result;
}

// Sets or unsets an environment variable for one scope.
class scoped_env {
public:
  scoped_env(const char *name, const char *value) : name_(name)
  {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (old)
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~scoped_env()
  {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  scoped_env(const scoped_env &) = delete;
  scoped_env &operator=(const scoped_env &) = delete;

private:
  std::string name_, old_;
  bool had_;
};

}  // namespace diagtest

#endif
