// The reader's set-up: language defaults, settings, built-in macros,
// named operators, the main file and the identifier table.
#include "lexer-fixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Creates an instance without finishing its settings, unlike lex_session. Tests can thus see the
// raw defaults and change them before they call finish_settings themselves.
struct instance_holder {
  linemap_table table;
  preprocessor_instance *instance;
  explicit instance_holder(int language)
  {
    // The table is set up before the instance that receives it, and the destructor releases the
    // two in the opposite order.
    init_linemap_table(&table, builtins_location);
    instance = create_preprocessor_instance(language, nullptr, &table);
  }
  ~instance_holder()
  {
    destroy_preprocessor_instance(instance);
    release_linemap_table(&table);
  }
  // The tests read node_kind straight from the result, even for names that were never defined.
  // Such a name gives a node of kind NODE_VOID.
  identifier_node *node(const char *name)
  {
    return lookup_identifier(instance, (const unsigned char *) name, strlen(name));
  }
};

TEST(reader, language_rows)
{
  {
    // Each case has a scope of its own, so one instance is destroyed before the next is made.
    instance_holder h(LANG_STDC89);
    const preprocessor_settings *s = get_settings(h.instance);
    EXPECT_EQ(s->language, LANG_STDC89);
    EXPECT_TRUE(s->strict_standard);
    EXPECT_TRUE(s->convert_trigraphs);
    // Trigraphs and digraphs are separate switches: this row converts the first and rejects the
    // second.
    EXPECT_FALSE(s->accept_digraphs);
    EXPECT_FALSE(s->c99_rules);
    EXPECT_FALSE(s->is_cxx);
  }
  {
    instance_holder h(LANG_GNUCXX23);
    const preprocessor_settings *s = get_settings(h.instance);
    EXPECT_TRUE(s->is_cxx);
    EXPECT_TRUE(s->size_suffixes);
    EXPECT_TRUE(s->delimited_escapes);
    EXPECT_TRUE(s->true_false_in_if);
    EXPECT_FALSE(s->strict_standard);
    EXPECT_FALSE(s->convert_trigraphs);
    EXPECT_FALSE(s->decimal_float_suffixes);
  }
  {
    instance_holder h(LANG_ASM);
    const preprocessor_settings *s = get_settings(h.instance);
    EXPECT_TRUE(s->extended_number_forms);
    EXPECT_FALSE(s->accept_digraphs);
    EXPECT_FALSE(s->scope_token);
  }
  {
    // Changing the language later copies its row.
    instance_holder h(LANG_ASM);
    // The new row replaces what the assembler row had set. Both values checked here belong to the
    // C++17 row.
    set_source_language(h.instance, LANG_CXX17);
    EXPECT_TRUE(get_settings(h.instance)->utf8_char_prefix);
    EXPECT_TRUE(get_settings(h.instance)->strict_standard);
  }
}

TEST(reader, setting_defaults)
{
  instance_holder h(LANG_GNUC17);
  const preprocessor_settings *s = get_settings(h.instance);
  EXPECT_TRUE(s->drop_comments);
  // An initial value that finish_settings resolves: it becomes 1 for the same language in the test
  // below, and 0 in traditional mode.
  EXPECT_EQ(s->warn_trigraphs, 2);
  EXPECT_TRUE(s->dollars_in_identifiers);
  EXPECT_EQ(s->track_macro_expansion, 2);
  EXPECT_STREQ(s->exec_charset, "UTF-8");
  // Null means that no name was chosen. The converters then take one from the width and byte order
  // of wchar_t, which for the defaults here gives UTF-32BE.
  EXPECT_EQ(s->wide_exec_charset, nullptr);
  EXPECT_EQ(s->warn_normalize, 1);
  // Neither 0 nor 1, so a setting nobody touched can be told from one that was switched off.
  EXPECT_EQ(s->warn_c90_c99_compat, -1);
  EXPECT_EQ(s->warn_bidi, 1);
  EXPECT_EQ(s->target_wchar_bits, 32u);
  EXPECT_TRUE(s->target_big_endian);
  EXPECT_EQ(s->include_depth_limit, 200u);
  EXPECT_EQ(h.instance->time_stamp, (time_t) -1);
  EXPECT_EQ(h.instance->spacer_token.kind, TK_PADDING);
  EXPECT_EQ(h.instance->arg_end_token.kind, TK_EOF);
  EXPECT_STREQ(h.instance->includes.no_search_path.name, "");
  // The token run tests rely on this size: token t250 is the first one of the second run.
  EXPECT_EQ(h.instance->first_token_run.limit - h.instance->first_token_run.base, 250);
  // The flag is already set on a fresh instance, before any macro is defined or any text read.
  EXPECT_TRUE(h.node("__VA_ARGS__")->node_flags & NODE_NEEDS_DIAGNOSTIC);
  EXPECT_EQ(h.instance->spec_nodes.n_defined, h.node("defined"));
}

TEST(reader, finish_settings)
{
  {
    instance_holder h(LANG_GNUC17);
    finish_settings(h.instance);
    EXPECT_EQ(get_settings(h.instance)->warn_trigraphs, 1);
  }
  {
    instance_holder h(LANG_STDC11);
    // LANG_STDC11 would convert trigraphs, so the checks show that traditional mode switches the
    // conversion off and the warning with it.
    get_settings(h.instance)->traditional_mode = 1;
    finish_settings(h.instance);
    EXPECT_FALSE(get_settings(h.instance)->convert_trigraphs);
    EXPECT_FALSE(get_settings(h.instance)->warn_trigraphs);
  }
  {
    instance_holder h(LANG_GNUC17);
    // Both modes are requested together. Preprocessed input wins: macro expansion is blocked and
    // traditional mode is dropped.
    get_settings(h.instance)->input_preprocessed = 1;
    get_settings(h.instance)->traditional_mode = 1;
    finish_settings(h.instance);
    EXPECT_EQ(h.instance->state.expansion_blocked, 1);
    EXPECT_FALSE(get_settings(h.instance)->traditional_mode);
  }
  {
    instance_holder h(LANG_CXX11);
    // The warning is asked for in a C++ language, where finish_settings clears it again.
    get_settings(h.instance)->warn_traditional = 1;
    finish_settings(h.instance);
    EXPECT_FALSE(get_settings(h.instance)->warn_traditional);
    identifier_node *node = h.node("xor_eq");
    EXPECT_TRUE(node->node_flags & NODE_NAMED_OPERATOR);
    // For a named operator directive_index holds the token kind the name stands for, so it must
    // not be read as a directive number while that flag is set.
    EXPECT_EQ((int) node->directive_index, TK_XOR_EQ);
    EXPECT_STREQ(named_operator_name(TK_AND_AND), "and");
    // Only operators with an alternative word have a name. The plus sign has none and gives null.
    EXPECT_EQ(named_operator_name(TK_PLUS), nullptr);
  }
  {
    instance_holder h(LANG_GNUC17);
    get_settings(h.instance)->warn_cxx_operator_names = 1;
    finish_settings(h.instance);
    identifier_node *node = h.node("bitand");
    // In C the word remains an ordinary identifier. It is only marked, so that using it can be
    // reported.
    EXPECT_FALSE(node->node_flags & NODE_NAMED_OPERATOR);
    EXPECT_TRUE(node->node_flags & NODE_WARN_OPERATOR);
    EXPECT_TRUE(node->node_flags & NODE_NEEDS_DIAGNOSTIC);
  }
  {
    instance_holder h(LANG_CXX20);
    get_settings(h.instance)->module_control_lines = 1;
    finish_settings(h.instance);
    const special_nodes &nodes = h.instance->spec_nodes;
    EXPECT_EQ(nodes.n_modules[0][0], h.node("export"));
    // The second entry of a pair is the name with a blank added. Source text cannot spell that as
    // one identifier, so the node stays distinct from the plain name.
    EXPECT_EQ(nodes.n_modules[0][1], h.node("export "));
    // The last row has no separate form, so both entries point to the same node.
    EXPECT_EQ(nodes.n_modules[3][0], nodes.n_modules[3][1]);
    EXPECT_TRUE(h.node("import")->node_flags & NODE_MODULE_NAME);
  }
}

// Only its presence matters to these tests, which check that the attribute macros get registered.
// The result 0 plays no part in them.
int query_attribute(preprocessor_instance *, bool)
{
  return 0;
}

TEST(reader, builtin_macros)
{
  {
    instance_holder h(LANG_GNUC17);
    finish_settings(h.instance);
    // Runs after finish_settings, since the language and mode settled there decide which names are
    // registered.
    define_initial_builtins(h.instance, true);
    EXPECT_EQ(h.node("__LINE__")->node_kind, NODE_BUILTIN_MACRO);
    EXPECT_EQ(h.node("__LINE__")->value.builtin, BUILTIN_LINE);
    // The flag is set per macro: redefining __LINE__ is marked for a warning, while __FILE__ is
    // left unmarked.
    EXPECT_TRUE(h.node("__LINE__")->node_flags & NODE_WARN_ON_REDEFINE);
    EXPECT_FALSE(h.node("__FILE__")->node_flags & NODE_WARN_ON_REDEFINE);
    EXPECT_EQ(h.node("_Pragma")->node_kind, NODE_BUILTIN_MACRO);
    // Without an attribute callback these are plain names.
    EXPECT_EQ(h.node("__has_attribute")->node_kind, NODE_VOID);
    EXPECT_EQ(h.node("__has_builtin")->node_kind, NODE_VOID);
    EXPECT_EQ(h.node("__has_include")->node_kind, NODE_BUILTIN_MACRO);
    // __STDC__ is a definition, not a built-in, by default.
    EXPECT_EQ(h.node("__STDC__")->node_kind, NODE_USER_MACRO);
    // The length is passed separately and must match the text, 8 characters here and 7 for the
    // undefined name below.
    EXPECT_TRUE(identifier_is_macro(h.instance, (const unsigned char *) "__DATE__", 8));
    EXPECT_FALSE(identifier_is_macro(h.instance, (const unsigned char *) "__DATEX", 7));
  }
  {
    instance_holder h(LANG_GNUC17);
    get_callbacks(h.instance)->query_attribute = query_attribute;
    // With this setting the value of __STDC__ depends on where it is used, so a fixed definition
    // will not do and it becomes a built-in.
    get_settings(h.instance)->stdc_zero_in_system_headers = 1;
    finish_settings(h.instance);
    define_initial_builtins(h.instance, false);
    // This name shares its code with __has_attribute, while __has_c_attribute has a code of its
    // own.
    EXPECT_EQ(h.node("__has_cpp_attribute")->value.builtin, BUILTIN_HAS_ATTRIBUTE);
    EXPECT_EQ(h.node("__has_c_attribute")->value.builtin, BUILTIN_HAS_STD_ATTRIBUTE);
    EXPECT_EQ(h.node("__STDC__")->node_kind, NODE_BUILTIN_MACRO);
  }
  {
    instance_holder h(LANG_ASM);
    // The callback is present, so the missing macro below is due to the assembler language alone.
    get_callbacks(h.instance)->query_attribute = query_attribute;
    finish_settings(h.instance);
    define_initial_builtins(h.instance, true);
    EXPECT_EQ(h.node("__has_attribute")->node_kind, NODE_VOID);
  }
  {
    // Traditional mode has neither _Pragma nor __STDC__ as built-ins.
    instance_holder h(LANG_GNUC17);
    get_settings(h.instance)->traditional_mode = 1;
    // Set to show that traditional mode takes precedence: __STDC__ stays undefined even though the
    // setting asks for a built-in.
    get_settings(h.instance)->stdc_zero_in_system_headers = 1;
    finish_settings(h.instance);
    define_initial_builtins(h.instance, true);
    EXPECT_EQ(h.node("_Pragma")->node_kind, NODE_VOID);
    EXPECT_EQ(h.node("__STDC__")->node_kind, NODE_VOID);
    EXPECT_EQ(h.node("__has_include_next")->node_kind, NODE_BUILTIN_MACRO);
  }
  {
    instance_holder h(LANG_GNUC17);
    // Only the name is filled in. Restoring finds the built-in by that name, and it works although
    // define_initial_builtins was never called here.
    pushed_macro entry = pushed_macro();
    entry.name = (char *) "__COUNTER__";
    restore_builtin_macro(h.instance, &entry);
    EXPECT_EQ(h.node("__COUNTER__")->value.builtin, BUILTIN_COUNTER);
    EXPECT_EQ(h.node("__COUNTER__")->node_kind, NODE_BUILTIN_MACRO);
  }
}

TEST(reader, main_file)
{
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the final
  // X characters.
  char path[] = "/tmp/varn-reader-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one two\n", 8), 8);
  close(fd);

  instance_holder h(LANG_GNUC17);
  // locate_spelling_point takes no table argument and works on this global one. It has to be set
  // before a location is looked up, and it is cleared at the end, before the holder releases the
  // table.
  current_linemap_table = &h.table;
  std::vector<std::string> reports;
  // Accepts every diagnostic without printing it, which covers the attempt to open a missing file
  // at the end.
  get_callbacks(h.instance)->on_diagnostic = [](preprocessor_instance *, int, int,
                                                annotated_location *, const char *,
                                                va_list *) { return true; };
  finish_settings(h.instance);
  const char *name = read_main_file(h.instance, path, false);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, path);
  // The main file opens the first map of the table, so its location is where that map starts.
  EXPECT_EQ(main_file_location(h.instance), h.table.file_maps.maps[0].start_location);
  // Goes through the expanding reader, unlike lex_session::next, so this also covers the path a
  // normal caller takes.
  const preprocessor_token *one = get_expanded_token(h.instance);
  EXPECT_TRUE(token_is_identifier(one, "one"));
  expanded_location where = locate_spelling_point(one->location, part_caret);
  EXPECT_STREQ(where.file, path);
  EXPECT_EQ(where.line, 1);
  EXPECT_TRUE(token_is_identifier(get_expanded_token(h.instance), "two"));
  EXPECT_EQ(get_expanded_token(h.instance)->kind, TK_EOF);
  finish_preprocessing(h.instance, nullptr);
  unlink(path);

  // A file that cannot be read gives null and not an empty input.
  EXPECT_EQ(read_main_file(h.instance, "/nonexistent/varn-file.c", false), nullptr);
  current_linemap_table = nullptr;
}

// ---------------------------------------------------------------------------
// The identifier table.

identifier_node *allocate_plain_node(identifier_table *)
{
  // Zeroed memory gives each new node empty flags and fields. The nodes come from calloc, so the
  // tests have to free them one by one.
  return (identifier_node *) calloc(1, sizeof(identifier_node));
}

// Used as a callback for walking the table. It returns a nonzero value so that the walk carries on
// to the remaining nodes.
int free_node(preprocessor_instance *, identifier_node *node, void *)
{
  free(node);
  return 1;
}

struct table_holder {
  identifier_table *table;
  explicit table_holder(unsigned order) : table(create_identifier_table(order))
  {
    // Must be set before the first insertion, because the table calls it for each new node.
    table->allocate_node = allocate_plain_node;
  }
  ~table_holder()
  {
    // Nodes are freed while the table can still reach them, and the table goes afterwards. A node
    // purged earlier is no longer found here and has to be freed by the test.
    identifier_table_for_each(table, free_node, nullptr);
    destroy_identifier_table(table);
  }
  identifier_node *lookup(const std::string &name, bool insert = true)
  {
    return identifier_table_lookup(table, (const unsigned char *) name.data(), name.size(),
                                   insert);
  }
};

TEST(identifier_table, lookup_and_insertion)
{
  // The argument is a power of two: order 4 gives 16 slots.
  table_holder t(4);
  EXPECT_EQ(t.lookup("missing", false), nullptr);
  EXPECT_EQ(t.table->element_count, 0u);
  // A search that finds nothing is counted too, although it adds no element.
  EXPECT_EQ(t.table->searches, 1u);
  identifier_node *a = t.lookup("alpha");
  EXPECT_EQ(t.lookup("alpha"), a);
  EXPECT_EQ(t.lookup("alpha", false), a);
  EXPECT_STREQ((const char *) a->text, "alpha");
  EXPECT_EQ(a->length, 5u);
  EXPECT_EQ(a->hash, identifier_hash((const unsigned char *) "alpha", 5));
  EXPECT_EQ(t.table->element_count, 1u);
}

TEST(identifier_table, the_hash)
{
  // r = r * 67 + (c - 113), plus the length.
  unsigned r = 0;
  for (const char *p = "ab"; *p; p++)
    r = r * 67 + (unsigned) (*p - 113);
  EXPECT_EQ(identifier_hash((const unsigned char *) "ab", 2), r + 2);
}

TEST(identifier_table, grows_at_three_quarters)
{
  table_holder t(13);
  // Order 13 means 8192 slots, of which three quarters is 6144. After 6143 names the table has its
  // first size, and one more name doubles it.
  for (int i = 0; i < 6143; i++)
    t.lookup("n" + std::to_string(i));
  EXPECT_EQ(t.table->slot_count, 8192u);
  t.lookup("n6143");
  EXPECT_EQ(t.table->slot_count, 16384u);
  // Samples every 97th name without inserting. A node lost in the move to the larger array would
  // come back as null.
  for (int i = 0; i < 6144; i += 97)
    EXPECT_STREQ((const char *) t.lookup("n" + std::to_string(i), false)->text,
                 ("n" + std::to_string(i)).c_str());
}

TEST(identifier_table, loaded_slots_are_left_alone)
{
  table_holder t(2);
  // Belongs to the test: the last argument of the load call says that the table does not own the
  // array, so it must not free it.
  identifier_node **outside = (identifier_node **) calloc(4, sizeof(identifier_node *));
  identifier_table_load(t.table, outside, 4, 0, false);
  // Three quarters of 4 slots is 3, so the third name makes the table grow to 8 slots of its own.
  // All five names fit there.
  for (int i = 0; i < 5; i++)
    t.lookup("k" + std::to_string(i));
  EXPECT_NE(t.table->slots, outside);
  EXPECT_TRUE(t.table->owns_slots);
  // The array the table was given is untouched by the growth.
  identifier_node *live = nullptr;
  for (int i = 0; i < 4; i++)
    if (outside[i])
      live = outside[i];
  EXPECT_NE(live, nullptr);
  // Frees only the array. The nodes its entries point to still belong to the table and are freed
  // by the holder.
  free(outside);
}

// A nonzero result removes the node. The digit after the first letter decides: "p4" gives 4 % 2 ==
// 0 and goes, while "p3" stays.
int purge_even(preprocessor_instance *, identifier_node *node, void *)
{
  return (node->text[1] - '0') % 2 == 0;
}

TEST(identifier_table, purge_and_deleted_slots)
{
  // Ten names in 32 slots stay below the growth limit of 24, so deleted slots are not cleared away
  // by a move to a new array.
  table_holder t(5);
  std::vector<identifier_node *> nodes;
  for (int i = 0; i < 10; i++)
    nodes.push_back(t.lookup("p" + std::to_string(i)));
  identifier_table_purge(t.table, purge_even, nullptr);
  EXPECT_EQ(t.lookup("p2", false), nullptr);
  // A removed entry must not break the search path of the others, so a name kept by the purge
  // still leads to its old node.
  EXPECT_EQ(t.lookup("p3", false), nodes[3]);
  // Purging only takes the nodes out of the table. The destructor's walk no longer reaches them,
  // so the five even ones are released here.
  for (int i = 0; i < 10; i += 2)
    free(nodes[i]);
  // A new name may take a deleted slot.
  identifier_node *again = t.lookup("p2");
  EXPECT_NE(again, nullptr);
  // Found without inserting, so the new node really is stored and not merely returned.
  EXPECT_EQ(t.lookup("p2", false), again);
}

TEST(identifier_table, statistics_square_root)
{
  EXPECT_EQ(approx_sqrt(0), 0);
  // The function is approximate, hence the tolerances. Values below and above 1 are both tried,
  // down to 1e-6 and up to 1e6.
  EXPECT_NEAR(approx_sqrt(2), std::sqrt(2.0), 1e-4);
  EXPECT_NEAR(approx_sqrt(0.25), 0.5, 1e-4);
  EXPECT_NEAR(approx_sqrt(1e-6), 1e-3, 1e-4);
  EXPECT_NEAR(approx_sqrt(1e6), 1e3, 1e-3);
  // Rounding in the variance may give a tiny negative value.
  EXPECT_EQ(approx_sqrt(-1e-12), 0);
}

TEST(identifier_table, statistics_report)
{
  table_holder t(4);
  // Lengths 2 and 4 give an average of 3 and a variance of (4 + 16) / 2 - 9 = 1, which is the
  // "3.00 bytes (+/- 1.00)" expected below.
  t.lookup("ab");
  t.lookup("abcd");
  // The statistics go to standard error, so capturing has to begin before they are printed.
  testing::internal::CaptureStderr();
  identifier_table_print_statistics(t.table);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("\nString pool\nentries:                        2\n"), std::string::npos);
  EXPECT_NE(report.find("identifiers:                    2 (100.00%)\n"), std::string::npos);
  EXPECT_NE(report.find("avg. entry:                     3.00 bytes (+/- 1.00)\n"),
            std::string::npos);
  EXPECT_NE(report.find("longest entry:                  4\n"), std::string::npos);
}

} // namespace

namespace {

// The reader's execution-character-set converters.
struct converter_session {
  lex_session session;
  // The source is empty because the converters are set up while the session is being opened. A
  // null change leaves the settings at their defaults.
  explicit converter_session(const lex_session::settings_change &change)
      : session(LANG_GNUCXX17, "", change)
  {
  }
};

TEST(reader_converters, chosen_from_the_settings)
{
  converter_session c(nullptr);
  preprocessor_instance *instance = c.session.instance;
  EXPECT_STREQ(narrow_exec_charset_name(instance), "UTF-8");
  EXPECT_STREQ(wide_exec_charset_name(instance), "UTF-32BE");
  // The narrow character set is UTF-8 like the source, so nothing has to be converted and the
  // bytes are copied.
  EXPECT_EQ(select_token_converter(instance, TK_STRING).convert, convert_by_copying);
  EXPECT_EQ(select_token_converter(instance, TK_UTF8CHAR).convert, convert_by_copying);
  // A string with a user-defined suffix takes the same converter as its prefix calls for, here the
  // 16-bit one.
  encoding_converter u16 = select_token_converter(instance, TK_STRING16_USERDEF);
  EXPECT_EQ(u16.convert, encode_utf8_as_utf16);
  EXPECT_STREQ(u16.to, "UTF-16BE");
  EXPECT_EQ(u16.width, 16);
  EXPECT_EQ(select_token_converter(instance, TK_CHAR32).width, 32);
  EXPECT_EQ(select_token_converter(instance, TK_WCHAR).width, 32);
  EXPECT_EQ(select_token_converter(instance, TK_CHAR).width, 8);
  EXPECT_EQ(convert_host_char_to_exec(instance, 'A'), (unsigned) 'A');
  EXPECT_TRUE(c.session.reports.empty());
}

TEST(reader_converters, little_endian_and_narrow_wide_characters)
{
  converter_session c([](preprocessor_settings *s) {
    // Byte order and width are changed together. The 32-bit characters follow only the byte order,
    // while wchar_t follows both.
    s->target_big_endian = false;
    s->target_wchar_bits = 16;
  });
  preprocessor_instance *instance = c.session.instance;
  EXPECT_STREQ(wide_exec_charset_name(instance), "UTF-16LE");
  EXPECT_STREQ(select_token_converter(instance, TK_CHAR32).to, "UTF-32LE");
  EXPECT_EQ(select_token_converter(instance, TK_WSTRING).width, 16);
}

TEST(reader_converters, through_iconv)
{
  converter_session c([](preprocessor_settings *s) { s->exec_charset = "EBCDIC-US"; });
  preprocessor_instance *instance = c.session.instance;
  // Not every iconv knows this character set. Without it the instance falls back to another
  // converter, and the values below would say nothing.
  if (select_token_converter(instance, TK_STRING).convert != run_iconv_conversion)
    GTEST_SKIP() << "no EBCDIC-US in iconv";
  // 'A' is 0xC1 in EBCDIC and 0x41 in ASCII, so this result proves that a conversion took place.
  EXPECT_EQ(convert_host_char_to_exec(instance, 'A'), 0xC1u);
  // The value 200, or 0xc8, lies outside the basic source characters. It gives 0 and a report at
  // internal error level, the only report of this session.
  EXPECT_EQ(convert_host_char_to_exec(instance, 200), 0u);
  EXPECT_EQ(c.session.report_texts(), "character 0xc8 is not in the basic source character set\n");
  EXPECT_EQ(c.session.reports[0].level, level_internal_error);
}

TEST(reader_converters, an_unknown_charset_is_reported)
{
  converter_session c([](preprocessor_settings *s) { s->wide_exec_charset = "NO-SUCH-SET"; });
  // Nothing has been lexed yet: the report comes from setting up the converters while the session
  // opens, so it must already be there. Wide characters then fall back to copying.
  EXPECT_EQ(c.session.report_texts(), "conversion from UTF-8 to NO-SUCH-SET not supported by iconv");
  EXPECT_EQ(select_token_converter(c.session.instance, TK_WCHAR).convert, convert_by_copying);
}

} // namespace
