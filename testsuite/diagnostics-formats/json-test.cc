// JSON values as printed.
#include "json.h"
#include "pretty-print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Builds JSON values by hand, prints them through a text printer and compares the exact text, so
// spacing, escapes and member order are all pinned. Values put into a container are heap-allocated
// and handed over, and the tests don't delete them; the rows of the scalar table belong to no
// container, so that test deletes them itself.
std::string printed(const json_value &value)
{
  text_printer printer(0);
  value.print(&printer);
  return pp_current_text(&printer);
}

TEST(json_values, scalars_print_exactly)
{
  struct {
    json_value *value;
    const char *expected;
  } cases[] = {
      {new json_integer(0), "0"},
      {new json_integer(-1), "-1"},
      {new json_integer(INT64_MAX), "9223372036854775807"},
      {new json_float(0.5), "0.5"},
      {new json_float(1e20), "1e+20"},
      {new json_float(-3), "-3"},
      {new json_literal(true), "true"},
      {new json_literal(false), "false"},
      {new json_literal(json_kind_null), "null"},
      {new json_string(""), "\"\""},
      {new json_string("tab\tnl\nq\"bs\\"), "\"tab\\tnl\\nq\\\"bs\\\\\""},
      {new json_string("\b\f\r\x1b\x1f "), "\"\\b\\f\\r\\u001b\\u001f \""},
      {new json_string("caf\xc3\xa9 \xe2\x80\x98x\xe2\x80\x99"), "\"caf\xc3\xa9 \xe2\x80\x98x\xe2\x80\x99\""},
      {new json_string("/"), "\"/\""},
  };
  for (auto &c : cases) {
    EXPECT_EQ(printed(*c.value), c.expected);
    delete c.value;
  }
}

TEST(json_values, kinds_answer_their_numbers)
{
  json_object o;
  json_array a;
  json_integer i(1);
  json_float f(1);
  json_string s("x");
  // One literal class covers three kinds, chosen by a bool or by a kind: true answers 5, false 6
  // and null 7.
  json_literal t(true), n(json_kind_null);
  EXPECT_EQ(o.query_kind(), 0);
  EXPECT_EQ(a.query_kind(), 1);
  EXPECT_EQ(i.query_kind(), 2);
  EXPECT_EQ(f.query_kind(), 3);
  EXPECT_EQ(s.query_kind(), 4);
  EXPECT_EQ(t.query_kind(), 5);
  EXPECT_EQ(json_literal(false).query_kind(), 6);
  EXPECT_EQ(n.query_kind(), 7);
}

TEST(json_values, bytes_with_a_nul_keep_what_follows)
{
  // The length 4 counts a, the NUL, b and the quote; without it the text would seem to end at the
  // NUL.
  json_string s("a\0b\"", 4);
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(printed(s), "\"a\\u0000b\\\"\"");
}

TEST(json_values, empty_containers)
{
  EXPECT_EQ(printed(json_object()), "{}");
  EXPECT_EQ(printed(json_array()), "[]");
}

TEST(json_values, nesting_and_insertion_order)
{
  json_object root;
  root.set("zeta", new json_integer(1));
  root.set("alpha", new json_string("a"));
  json_array *list = new json_array;
  list->append(new json_literal(json_kind_null));
  json_object *inner = new json_object;
  inner->set("k", new json_array);
  list->append(inner);
  root.set("list", list);
  EXPECT_EQ(printed(root),
            "{\"zeta\": 1, \"alpha\": \"a\", \"list\": [null, {\"k\": []}]}");
  // Lookup gives back the stored pointer itself, not a copy, and null for an absent key.
  EXPECT_EQ(root.get("list"), list);
  EXPECT_EQ(root.get("missing"), nullptr);
}

TEST(json_values, a_key_set_twice_keeps_its_place_and_the_new_value)
{
  json_object root;
  root.set("a", new json_integer(1));
  root.set("b", new json_integer(2));
  root.set("a", new json_string("again"));
  EXPECT_EQ(printed(root), "{\"a\": \"again\", \"b\": 2}");
}

TEST(json_values, many_members_survive_the_map_growing)
{
  json_object root;
  std::string expected = "{";
  for (int i = 0; i < 100; i++) {
    std::string key = "k" + std::to_string(i);
    // The key string dies at the end of each pass, so the object must hold its own copy for the
    // printing and lookup below.
    root.set(key.c_str(), new json_integer(i));
    expected += (i ? ", \"" : "\"") + key + "\": " + std::to_string(i);
  }
  expected += "}";
  EXPECT_EQ(printed(root), expected);
  EXPECT_EQ(static_cast<json_integer *>(root.get("k77"))->get(), 77);
}

TEST(json_values, dump_writes_one_line_to_the_stream)
{
  json_array a;
  a.append(new json_integer(7));
  a.append(new json_string("x y"));
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  dump_json_value(&a, stream);
  // A memory stream's buffer and size are settled only on flush or close, so the close must
  // precede the comparison. The buffer is then the caller's to free.
  fclose(stream);
  EXPECT_STREQ(text, "[7, \"x y\"]");
  free(text);
}

TEST(json_values_death, null_members_are_programming_errors)
{
  // The empty pattern matches any message: only the death itself is checked.
  EXPECT_DEATH(json_object().set("k", nullptr), "");
  EXPECT_DEATH(json_array().append(nullptr), "");
  EXPECT_DEATH(json_string(nullptr), "");
}

}  // namespace
