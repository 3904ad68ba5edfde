// Outside text the diagnostics read or quote: ZAV_COLORS and ZAV_URLS
// values, and arguments shown through %qs, %s, escaped strings and
// identifier recoding.
#include "diagnostic.h"
#include "diagnostic-color.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Sets NAME to VALUE through putenv on a buffer of our own: setenv keeps
// every value it was ever given, which a long run would pile up.
static void set_variable(std::vector<char> &buffer, const char *name, const std::string &value)
{
  std::string assignment = std::string(name) + "=" + value;
  buffer.assign(assignment.c_str(), assignment.c_str() + assignment.size() + 1);
  putenv(buffer.data());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool ready = [] {
    init_diagnostic_engine(global_diagnostic_engine, 0);
    global_diagnostic_engine->printer->buffer->flush_on_end = false;
    return true;
  }();
  (void) ready;
  if (size == 0)
    return 0;

  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text_printer *printer = global_diagnostic_engine->printer;
  switch (data[0] % 4) {
  case 0:
    static std::vector<char> colors;
    set_variable(colors, "ZAV_COLORS", text.c_str());
    parse_color_env();
    color_start_sequence(true, text.c_str());
    break;
  case 1:
    static std::vector<char> urls;
    set_variable(urls, "ZAV_URLS", text.c_str());
    parse_url_env();
    break;
  case 2:
    printer->show_color = data[0] & 4;
    pp_formatted_print(printer, "%qs %s %.*s %qc", text.c_str(), text.c_str(),
                       (int) (data[0] >> 3), text.c_str(), text.empty() ? 'x' : text[0]);
    print_escaped_string(printer, text.c_str());
    break;
  case 3: {
    const char *recoded = recode_identifier_for_display(text.c_str());
    if (recoded != text.c_str())
      free(const_cast<char *>(recoded));
    break;
  }
  }
  pp_reset_output(printer);
  return 0;
}
