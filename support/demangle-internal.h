// Demangler internals shared by the parser, the printer and the entry
// points: the tree of demangle_node records and the two passes over it.
#ifndef ZAV_SUPPORT_DEMANGLE_INTERNAL_H
#define ZAV_SUPPORT_DEMANGLE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "support/demangle.h"

// Declares the tree that the demangler's parser builds and its printer walks, with the parser
// state both are driven by. An entry point calls init_demangle_parser, attaches the node and
// substitution arrays, runs a parse function and hands the root to the printer. The kind of a node
// decides which union member is valid, and a null result from a parse function means failure.
// Argument lists hold an element on the left and the next cell on the right. Names point into the
// mangled text or static strings, so that text must outlive the tree.
enum demangle_kind {
  // Names and scopes.
  DK_NAME, DK_QUAL_NAME, DK_LOCAL_NAME, DK_TYPED_NAME, DK_TEMPLATE,
  DK_TEMPLATE_PARAM, DK_FUNCTION_PARAM, DK_CTOR, DK_DTOR, DK_OPERATOR,
  DK_EXTENDED_OPERATOR, DK_CONVERSION, DK_CAST, DK_SUB_STD, DK_COMPOUND_NAME,
  DK_TAGGED_NAME, DK_STRUCTURED_BINDING, DK_MODULE_NAME, DK_MODULE_PARTITION,
  DK_MODULE_ENTITY, DK_LAMBDA, DK_UNNAMED_TYPE, DK_DEFAULT_ARG, DK_CLONE,
  // Special names.
  DK_VTABLE, DK_VTT, DK_CONSTRUCTION_VTABLE, DK_TYPEINFO, DK_TYPEINFO_NAME,
  DK_TYPEINFO_FN, DK_THUNK, DK_VIRTUAL_THUNK, DK_COVARIANT_THUNK,
  DK_JAVA_CLASS, DK_GUARD, DK_TLS_INIT, DK_TLS_WRAPPER, DK_REFTEMP,
  DK_HIDDEN_ALIAS, DK_TRANSACTION_CLONE, DK_NONTRANSACTION_CLONE,
  DK_TPARM_OBJECT, DK_MODULE_INIT, DK_GLOBAL_CTORS, DK_GLOBAL_DTORS,
  DK_JAVA_RESOURCE,
  // Types.
  DK_BUILTIN, DK_EXTENDED_BUILTIN, DK_VENDOR_TYPE, DK_VENDOR_QUAL, DK_POINTER,
  DK_REFERENCE, DK_RVALUE_REFERENCE, DK_COMPLEX, DK_IMAGINARY,
  DK_FUNCTION_TYPE, DK_ARRAY_TYPE, DK_PTRMEM, DK_VECTOR, DK_RESTRICT,
  DK_VOLATILE, DK_CONST, DK_RESTRICT_THIS, DK_VOLATILE_THIS, DK_CONST_THIS,
  DK_REF_THIS, DK_RVALUE_REF_THIS, DK_TRANSACTION_SAFE, DK_NOEXCEPT,
  DK_THROW_SPEC, DK_DECLTYPE, DK_PACK_EXPANSION,
  // Lists.
  DK_ARGLIST, DK_TEMPLATE_ARGLIST, DK_TEMPLATE_HEAD, DK_TPARM_TYPE,
  DK_TPARM_NONTYPE, DK_TPARM_TEMPLATE, DK_TPARM_PACK,
  // Expressions.
  DK_NULLARY, DK_UNARY, DK_BINARY, DK_BINARY_ARGS, DK_TRINARY,
  DK_TRINARY_ARG1, DK_TRINARY_ARG2, DK_LITERAL, DK_LITERAL_NEG,
  DK_INITIALIZER_LIST, DK_VENDOR_EXPR, DK_NUMBER, DK_CHARACTER,
  DK_COUNT
};

enum demangle_literal_class {
  DL_DEFAULT, DL_INT, DL_UNSIGNED, DL_LONG, DL_UNSIGNED_LONG, DL_LONG_LONG,
  DL_UNSIGNED_LONG_LONG, DL_BOOL, DL_FLOAT, DL_VOID
};

// A null name marks a letter that stands for no type. literal_class holds a demangle_literal_class
// value; DL_VOID is how a lone "v" parameter is recognized.
struct demangle_builtin_type {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  int literal_class;
};

// The table must stay sorted by the two characters of code, since the parser searches it by
// halving. args selects how operands are read.
struct demangle_operator {
  const char *code;
  const char *name;
  int len;
  int args;
};

// The full text is used in verbose mode or before a constructor or destructor; a non-null
// ctor_name then names the class.
struct demangle_standard_sub {
  char code;
  const char *short_text;
  int short_len;
  const char *full_text;
  int full_len;
  const char *ctor_name;
  int ctor_len;
};

// A substitution returns the node it refers to, not a copy, so one node can hang in several places
// and a change to it shows in all of them.
struct demangle_node {
  int kind;
  int printing;   // how often the printer is inside this node on its path
  int counting;   // how often the pre-pass visited it
  union {
    // Not null-terminated: read len bytes. DK_SUB_STD uses this member too.
    struct { const char *text; int32_t len; } name;
    struct { demangle_node *left, *right; } pair;
    struct { const demangle_builtin_type *type; } builtin;
    struct { const demangle_operator *op; } oper;
    struct { int args; demangle_node *name; } ext_op;
    struct { int variant; demangle_node *name; } xtor;
    // Zero-based index of a template parameter, index of a function parameter, or number of a
    // reference temporary.
    struct { int64_t value; } number;
    struct { int ch; } character;
    struct { int num; demangle_node *sub; } unary_num;
    struct { const demangle_builtin_type *type; int16_t bits; char suffix; } ext_builtin;
  } u;
};

extern const demangle_builtin_type demangle_builtin_types[36];
extern const demangle_operator demangle_operator_table[73];
extern const demangle_standard_sub demangle_standard_substitutions[7];

struct demangle_parser {
  const char *start, *end;
  int options;
  const char *pos;
  demangle_node *nodes;
  int node_count, node_capacity;
  demangle_node **subs;
  int sub_count, sub_capacity;
  // The class name that a following constructor or destructor takes; code that parses names in
  // between must restore it.
  demangle_node *last_name;
  // Running estimate of how much the output outgrows the input; no parsing decision reads it.
  int expansion;
  int in_expression, in_conversion;
  // 1 allows the newer reading of "sr", -1 records that it was used, 0 forces the older one.
  int unresolved_state;
  int function_nesting;
  int depth;   // recursion depth of the parse, bounded so no input exhausts the stack
};

// Parser.
void init_demangle_parser(const char *text, int options, size_t length, demangle_parser *p);
demangle_node *demangle_parse_mangled_name(demangle_parser *p, int top_level);
demangle_node *demangle_parse_type(demangle_parser *p);
demangle_node *demangle_parse_encoding(demangle_parser *p, int top_level);
demangle_node *demangle_make_node(demangle_parser *p, int kind, demangle_node *left, demangle_node *right);
demangle_node *demangle_make_name(demangle_parser *p, const char *text, int len);
int demangle_fill_name(demangle_node *node, const char *text, int len);
int demangle_fill_extended_operator(demangle_node *node, int args, demangle_node *name);
int demangle_fill_constructor(demangle_node *node, int variant, demangle_node *name);
int demangle_fill_destructor(demangle_node *node, int variant, demangle_node *name);

// Printer.
int print_demangle_tree_with_callback(int options, demangle_node *root,
                                      demangle_callback callback, void *opaque);
char *print_demangle_tree(int options, demangle_node *root, int estimate, size_t *allocated);

struct growable_string {
  char *buf;
  uint64_t len;
  uint64_t alloc;
  // When nonzero, demangle_symbol_name returns null instead of buf.
  int failed;
};
void append_to_growable_string(const char *text, size_t length, void *sink);

int demangle_with_callback_core(const char *mangled, int options,
                                demangle_callback callback, void *opaque);
int demangle_find_ctor_or_dtor(const char *mangled, int *ctor_variant, int *dtor_variant);

// Node kinds whose operands are the left/right pair.
int demangle_kind_has_pair(int kind);
// Member-function qualifiers (the "this" forms, ref-qualifiers, noexcept...).
int demangle_is_fnqual(int kind);

#endif
