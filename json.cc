// Building and printing JSON values.
#include "json.h"

#include "diagnostic-core.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"

#include <cstring>

// Builds an owning tree of JSON values and writes it out as text. set and append take over the
// pointers they are given, and each container's destructor deletes its children, so deleting the
// root frees the whole tree. An object keeps a map for lookup beside a key list for order; print
// walks the list and asks the map for each value. dump_json_value starts the recursion through the
// virtual print and flushes at the end.
json_object::~json_object()
{
  for (auto &entry : members)
    delete entry.value;
  // The map frees the keys; the key list only shares them.
  vec_free(keys);
}

void json_object::set(const char *key, json_value *value)
{
  zav_assert(key && value);
  // A repeated key deletes the old value and keeps its place: setting a, b, then a again still
  // prints a first. A pointer that get returned earlier for that key is dead after this.
  if (json_value **slot = members.get(key)) {
    delete *slot;
    *slot = value;
    return;
  }
  // One copy serves both the map and the list, so the caller's key may go away after the call.
  char *copy = duplicate_string(key);
  members.put(copy, value);
  vec_safe_push(keys, copy);
}

json_value *json_object::get(const char *key) const
{
  zav_assert(key);
  json_value **slot = members.get(key);
  return slot ? *slot : nullptr;
}

void json_object::print(text_printer *printer) const
{
  pp_append_char(printer, '{');
  for (unsigned i = 0; i < vec_safe_length(keys); i++) {
    const char *key = (*keys)[i];
    if (i)
      pp_append_string(printer, ", ");
    pp_append_char(printer, '"');
    pp_append_string(printer, key);
    pp_append_string(printer, "\": ");
    (*members.get(key))->print(printer);
  }
  pp_append_char(printer, '}');
}

json_array::~json_array()
{
  for (unsigned i = 0; i < vec_safe_length(elements); i++)
    delete (*elements)[i];
  vec_free(elements);
}

void json_array::append(json_value *value)
{
  zav_assert(value);
  if (!elements)
    vec_alloc(elements, 4);
  vec_safe_push(elements, value);
}

void json_array::print(text_printer *printer) const
{
  pp_append_char(printer, '[');
  for (unsigned i = 0; i < vec_safe_length(elements); i++) {
    if (i)
      pp_append_string(printer, ", ");
    (*elements)[i]->print(printer);
  }
  pp_append_char(printer, ']');
}

void json_integer::print(text_printer *printer) const
{
  char buffer[1024];
  snprintf(buffer, sizeof buffer, "%ld", (long) value);
  pp_append_string(printer, buffer);
}

void json_float::print(text_printer *printer) const
{
  char buffer[1024];
  snprintf(buffer, sizeof buffer, "%g", value);
  pp_append_string(printer, buffer);
}

json_string::json_string(const char *text)
{
  zav_assert(text);
  data = duplicate_string(text);
  length = strlen(text);
}

json_string::json_string(const char *bytes, uint64_t size)
{
  zav_assert(bytes);
  // An empty string still gets one byte, so data does not depend on what an allocation of size
  // zero returns.
  data = static_cast<char *>(checked_malloc(size ? size : 1));
  memcpy(data, bytes, size);
  length = size;
}

json_string::~json_string()
{
  free(data);
}

void json_string::print(text_printer *printer) const
{
  pp_append_char(printer, '"');
  for (uint64_t i = 0; i < length; i++) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not test as below 0x20 where char
    // is signed.
    unsigned char c = (unsigned char) data[i];
    switch (c) {
    case '"': pp_append_string(printer, "\\\""); break;
    case '\\': pp_append_string(printer, "\\\\"); break;
    case '\b': pp_append_string(printer, "\\b"); break;
    case '\t': pp_append_string(printer, "\\t"); break;
    case '\n': pp_append_string(printer, "\\n"); break;
    case '\f': pp_append_string(printer, "\\f"); break;
    case '\r': pp_append_string(printer, "\\r"); break;
    default:
      if (c < 0x20) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", c);
        pp_append_string(printer, escape);
      } else {
        pp_append_char(printer, (char) c);
      }
    }
  }
  pp_append_char(printer, '"');
}

void json_literal::print(text_printer *printer) const
{
  switch (kind) {
  case json_kind_true: pp_append_string(printer, "true"); break;
  case json_kind_false: pp_append_string(printer, "false"); break;
  case json_kind_null: pp_append_string(printer, "null"); break;
  default: zav_unreachable();
  }
}

void dump_json_value(const json_value *value, FILE *stream)
{
  text_printer printer(0);
  printer.buffer->stream = stream;
  value->print(&printer);
  pp_flush_always(&printer);
}
