// Demangler printer: walks a demangle_node tree and emits C++ text in
// chunks of at most 255 bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/demangle-internal.h"

// Bounds recursion depth in printing, in find_pack and in the counting pass, which recurse along
// tree links. The tests use a greater-than, so depth 1024 itself still passes.
enum { NESTING_LIMIT = 1024 };

// Shared subtrees print once per use, so a short tree can stand for an
// exponentially long text.  Real names stay far below this many steps.
static const long PRINT_STEP_LIMIT = 1L << 22;

namespace {

// One entry of the template scope chain, innermost first. Entries are usually locals of the
// function that pushed them, so a chain is valid only while those frames live; save_scope copies
// it for longer use. Inside a lambda decl is a template head or null, and lookup_template_argument
// fails on both.
struct print_template {
  print_template *next;
  const demangle_node *decl;
};

// A type modifier or declarator name waiting for its place. C++ writes these in the middle of the
// type they wrap, so outer nodes queue here while inner ones print. For a pointer to a function
// taking char and returning int, the pointer waits while "int" is written, then the function type
// puts it inside parentheses: "int (*)(char)".
struct pending_mod {
  pending_mod *next;
  demangle_node *mod;
  // Set by whoever writes the modifier. The function that pushed it tests this after the inner
  // type returns, and writes the modifier itself if it is still zero.
  int printed;
  // The template scope at the time of the push. print_mod_list reinstates it, because the modifier
  // may be written from deep inside another template's scope.
  print_template *templates;
};

// A link in the chain of nodes now being printed, from the current one up to the root.
// demangle_print_guarded keeps the links in its own frames; print_qual_name and print_reference
// look upwards through them.
struct component_entry {
  const demangle_node *node;
  component_entry *parent;
};

// The template scope seen when a reference to a template parameter was first printed, keyed by the
// address of the reference node.
struct saved_scope {
  const demangle_node *ref;
  print_template *templates;
};

struct demangle_printer {
  char buf[256];
  // Bytes waiting in buf, at most 255, which leaves one byte for the terminator that flush adds.
  size_t fill;
  // The last character written. It survives a flush, so spacing decisions such as the one between
  // two ">" do not depend on where a chunk ended.
  char last;
  demangle_callback callback;
  void *opaque;
  // Used together with fill to tell whether anything was written between two moments; see
  // printed_since.
  unsigned long flush_count;
  print_template *templates;
  pending_mod *modifiers;
  int failed;
  int nesting;
  // Zero outside lambda signatures. Within one it is the number of head parameters begun so far,
  // plus one once the call parameters are being printed, so it is nonzero there even without a
  // head.
  int lambda_args;
  component_entry *stack;
  saved_scope *scopes;
  // The capacities are set by the counting pass before printing starts and do not grow afterwards;
  // save_scope declines when they are used up.
  int scope_count, scope_capacity;
  // Pool from which save_scope takes chain entries. Entries are handed out in order and not
  // returned until the whole print ends.
  print_template *copies;
  int copy_count, copy_capacity;
  // The template whose arguments a conversion operator's type may refer to; print_cast_type pushes
  // it as a scope.
  const demangle_node *current_template;
  // The element to pick when a parameter is bound to a pack. Minus one selects the whole pack,
  // printed as a comma-separated list.
  int pack_index;
  // Remaining work budget, shared by node printing and find_pack. Once it is below zero it stays
  // there, so the next guarded print fails.
  long steps;
};

}  // namespace

static demangle_node *L(const demangle_node *n) { return n->u.pair.left; }
static demangle_node *R(const demangle_node *n) { return n->u.pair.right; }

// Failure is sticky: nothing resets the flag, demangle_print_char then drops its input and
// demangle_print_node returns at once. Callers may therefore carry on without a check after each
// call. Chunks already handed to the callback are not recalled.
static void fail(demangle_printer *d) { d->failed = 1; }

// Hands over the buffered bytes with a terminator that is not included in the length. The last
// field is left alone on purpose, since the output continues.
static void flush(demangle_printer *d) {
  d->buf[d->fill] = '\0';
  d->callback(d->buf, d->fill, d->opaque);
  d->fill = 0;
  d->flush_count++;
}

static void demangle_print_char(demangle_printer *d, char c) {
  if (d->failed) return;
  // The flush happens before a store, not after it, so a buffer of exactly 255 bytes may remain
  // between calls. print_list relies on this when it reserves room for a separator.
  if (d->fill == sizeof d->buf - 1) flush(d);
  d->buf[d->fill++] = c;
  d->last = c;
}

static void put_buffer(demangle_printer *d, const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) demangle_print_char(d, s[i]);
}

static void demangle_print_string(demangle_printer *d, const char *s) { put_buffer(d, s, strlen(s)); }

static void demangle_print_number(demangle_printer *d, long long v) {
  char tmp[32];
  // A 64-bit value needs at most 20 characters with its sign, so 32 bytes hold it together with
  // the terminator.
  snprintf(tmp, sizeof tmp, "%lld", v);
  demangle_print_string(d, tmp);
}

static void demangle_print_node(demangle_printer *d, int options, demangle_node *n);
static void print_mod(demangle_printer *d, int options, demangle_node *mod);
static void print_mod_list(demangle_printer *d, int options, pending_mod *mods, int suffix);

// The way to print a child node: it rejects null, bounds depth and total work, and maintains the
// node stack. A node may be active twice at once, but a third entry fails, which stops a cyclic
// tree. Callers can thus pass a missing child and let the print fail here.
static void demangle_print_guarded(demangle_printer *d, int options, demangle_node *n) {
  if (!n || n->printing > 1 || d->nesting > NESTING_LIMIT || --d->steps < 0) {
    fail(d);
    return;
  }
  n->printing++;
  d->nesting++;
  // The link lives in this frame, so it has to be taken off the stack before returning, after
  // failed prints too. The counters are balanced in the same way.
  component_entry self = {n, d->stack};
  d->stack = &self;
  demangle_print_node(d, options, n);
  d->stack = self.parent;
  n->printing--;
  d->nesting--;
}

// ---------------------------------------------------------------------
// Templates and packs.

static demangle_node *index_template_argument(demangle_node *args, long i) {
  if (i < 0) return args;  // the whole pack
  demangle_node *a = args;
  for (; a; a = R(a)) {
    if (a->kind != DK_TEMPLATE_ARGLIST) return nullptr;
    if (i <= 0) break;
    --i;
  }
  if (i != 0 || !a) return nullptr;
  return L(a);
}

// Resolves a parameter against the innermost scope entry alone; callers that need an outer scope
// change d->templates first. Having no template in scope fails the print, whereas an index out of
// range just returns null and is left to the caller.
static demangle_node *lookup_template_argument(demangle_printer *d, const demangle_node *parm) {
  if (!d->templates || !d->templates->decl || d->templates->decl->kind != DK_TEMPLATE) {
    fail(d);
    return nullptr;
  }
  return index_template_argument(R(d->templates->decl), parm->u.number.value);
}

// Searches a pattern, left side before right, for the first template parameter bound to a pack,
// and returns that argument list. Its length decides how often the pattern is expanded. Running
// out of steps or depth reads as "no pack found" here.
static demangle_node *find_pack(demangle_printer *d, demangle_node *n, int depth) {
  if (!n || depth > NESTING_LIMIT || --d->steps < 0) return nullptr;
  switch (n->kind) {
  case DK_TEMPLATE_PARAM: {
    demangle_node *a = lookup_template_argument(d, n);
    if (a && a->kind == DK_TEMPLATE_ARGLIST) return a;
    return nullptr;
  }
  // The search does not enter a nested expansion, so a pack used only inside it does not set the
  // length of the outer one. Names, numbers and similar leaves have nothing to search.
  case DK_PACK_EXPANSION: case DK_LAMBDA: case DK_NAME: case DK_TAGGED_NAME:
  case DK_OPERATOR: case DK_BUILTIN: case DK_EXTENDED_BUILTIN: case DK_SUB_STD:
  case DK_CHARACTER: case DK_FUNCTION_PARAM: case DK_UNNAMED_TYPE:
  case DK_DEFAULT_ARG: case DK_NUMBER:
    return nullptr;
  case DK_EXTENDED_OPERATOR:
    return find_pack(d, n->u.ext_op.name, depth + 1);
  case DK_CTOR: case DK_DTOR:
    return find_pack(d, n->u.xtor.name, depth + 1);
  default:
    if (!demangle_kind_has_pair(n->kind)) return nullptr;
    if (demangle_node *a = find_pack(d, L(n), depth + 1)) return a;
    return find_pack(d, R(n), depth + 1);
  }
}

// Stops at an entry without a left child, which is how an empty pack can be represented, so such a
// list has length 0. A null list also gives 0.
static int pack_length(const demangle_node *n) {
  int count = 0;
  while (n && n->kind == DK_TEMPLATE_ARGLIST && L(n)) {
    ++count;
    n = R(n);
  }
  return count;
}

// Counts arguments after expansion. For a plain type followed by an expansion whose pack holds
// three elements the result is 1 + 3 = 4. An expansion with no pack found adds nothing.
static int args_length(demangle_printer *d, demangle_node *n) {
  int count = 0;
  for (; n && n->kind == DK_TEMPLATE_ARGLIST; n = R(n)) {
    demangle_node *elt = L(n);
    if (!elt) break;
    if (elt->kind == DK_PACK_EXPANSION)
      count += pack_length(find_pack(d, L(elt), 0));
    else
      ++count;
  }
  return count;
}

static saved_scope *find_saved_scope(demangle_printer *d, const demangle_node *ref) {
  for (int i = 0; i < d->scope_count; i++)
    if (d->scopes[i].ref == ref) return &d->scopes[i];
  return nullptr;
}

// Copies the current scope chain into the pool. The chain itself is made of entries in live stack
// frames that will be gone when the same reference is printed again from elsewhere. If the scope
// table or pool lacks room, nothing is recorded and later visits use the scope current at that
// time.
static void save_scope(demangle_printer *d, const demangle_node *ref) {
  int depth = 0;
  for (print_template *t = d->templates; t; t = t->next) depth++;
  if (d->scope_count >= d->scope_capacity || d->copy_count + depth > d->copy_capacity) return;
  saved_scope *scope = &d->scopes[d->scope_count++];
  scope->ref = ref;
  // LINK points at the slot to fill next, so the copy keeps the innermost-first order. With no
  // templates in scope it ends as a null chain.
  print_template **link = &scope->templates;
  for (print_template *src = d->templates; src; src = src->next) {
    print_template *dst = &d->copies[d->copy_count++];
    dst->decl = src->decl;
    *link = dst;
    link = &dst->next;
  }
  *link = nullptr;
}

// ---------------------------------------------------------------------
// Expressions.

static int is_op(const demangle_node *n, const char *code) {
  // The kind has to be tested first, because the operator member of the union is valid only for
  // operator nodes.
  return n->kind == DK_OPERATOR && strcmp(n->u.oper.op->code, code) == 0;
}

// Parentheses go round an operand unless it is one of four self-contained kinds. Argument lists
// are not among them, and print_binary depends on that to get the parentheses of a call.
static void print_subexpr(demangle_printer *d, int options, demangle_node *n) {
  int simple = n && (n->kind == DK_NAME || n->kind == DK_QUAL_NAME
                     || n->kind == DK_INITIALIZER_LIST || n->kind == DK_FUNCTION_PARAM);
  if (!simple) demangle_print_char(d, '(');
  demangle_print_guarded(d, options, n);
  if (!simple) demangle_print_char(d, ')');
}

// Writes the bare symbol, such as "+". Printing an operator node through demangle_print_guarded
// would give "operator+", which is right for a function's name but not inside an expression.
static void print_expr_op(demangle_printer *d, int options, demangle_node *op) {
  if (op->kind == DK_OPERATOR)
    put_buffer(d, op->u.oper.op->name, (size_t)op->u.oper.op->len);
  else
    demangle_print_guarded(d, options, op);
}

static int is_named_cast(const demangle_node *op) {
  return is_op(op, "cc") || is_op(op, "dc") || is_op(op, "rc") || is_op(op, "sc");
}

// Handles operators whose code starts with 'f', and returns 1 when it has dealt with the node,
// even by failing, so that the caller stops. The operands hold the operator being folded, followed
// by one or two expressions. A left fold of + over parameter 1 reads "(...+{parm#1})".
static int maybe_print_fold(demangle_printer *d, int options, demangle_node *n) {
  const demangle_node *op = L(n);
  if (op->kind != DK_OPERATOR || op->u.oper.op->code[0] != 'f') return 0;
  demangle_node *ops = R(n);
  demangle_node *oper = L(ops);
  demangle_node *op1 = R(ops), *op2 = nullptr;
  if (!oper || !op1) {
    fail(d);
    return 1;
  }
  // A fold with two expressions arrives as a trinary node, where the second and third operands
  // share this inner pair.
  if (op1->kind == DK_TRINARY_ARG2) {
    op2 = R(op1);
    op1 = L(op1);
  }
  int saved = d->pack_index;
  d->pack_index = -1;  // the whole pack
  switch (op->u.oper.op->code[1]) {
  case 'l':
    demangle_print_string(d, "(...");
    print_expr_op(d, options, oper);
    print_subexpr(d, options, op1);
    demangle_print_char(d, ')');
    break;
  case 'r':
    demangle_print_char(d, '(');
    print_subexpr(d, options, op1);
    print_expr_op(d, options, oper);
    demangle_print_string(d, "...)");
    break;
  // The two-sided form, "(a+...+b)". If the node had just one expression, op2 is still null here
  // and print_subexpr fails the print.
  default:
    demangle_print_char(d, '(');
    print_subexpr(d, options, op1);
    print_expr_op(d, options, oper);
    demangle_print_string(d, "...");
    print_expr_op(d, options, oper);
    print_subexpr(d, options, op2);
    demangle_print_char(d, ')');
    break;
  }
  d->pack_index = saved;
  return 1;
}

// Recognises the codes "di", "dx" and "dX", which stand for a field, an index and an index range
// in an initializer.
static int is_designator(const demangle_node *n) {
  if (!n || (n->kind != DK_BINARY && n->kind != DK_TRINARY)) return 0;
  const demangle_node *op = L(n);
  if (op->kind != DK_OPERATOR) return 0;
  const char *code = op->u.oper.op->code;
  return code[0] == 'd' && (code[1] == 'i' || code[1] == 'x' || code[1] == 'X');
}

// Returns 1 if it wrote the node. The operand links are followed without checks, so the caller
// must have verified the argument shape first, as print_binary and print_trinary do.
static int maybe_print_designated_init(demangle_printer *d, int options, demangle_node *n) {
  if (!is_designator(n)) return 0;
  char c = L(n)->u.oper.op->code[1];
  demangle_node *value;
  if (n->kind == DK_BINARY) {
    demangle_node *ops = R(n);
    demangle_print_char(d, c == 'i' ? '.' : '[');
    demangle_print_guarded(d, options, L(ops));
    if (c != 'i') demangle_print_char(d, ']');
    value = R(ops);
  } else {
    // The range form has two bounds and a value, for example "[1 ... 3]=" followed by the value.
    demangle_node *first = L(R(n));
    demangle_node *second = L(R(R(n)));
    demangle_print_char(d, '[');
    demangle_print_guarded(d, options, first);
    demangle_print_string(d, " ... ");
    demangle_print_guarded(d, options, second);
    demangle_print_char(d, ']');
    value = R(R(R(n)));
  }
  // Chained designators read ".a.b=1".
  if (is_designator(value)) {
    demangle_print_guarded(d, options, value);
  } else {
    demangle_print_char(d, '=');
    print_subexpr(d, options, value);
  }
  return 1;
}

static void print_cast_type(demangle_printer *d, int options, demangle_node *cast);

static void print_unary(demangle_printer *d, int options, demangle_node *n) {
  demangle_node *op = L(n);
  demangle_node *operand = R(n);
  // Null for casts and vendor operators, which have no code; the comparisons below have to be
  // guarded by it.
  const char *code = op->kind == DK_OPERATOR ? op->u.oper.op->code : nullptr;
  if (code) {
    if (strcmp(code, "ad") == 0 && operand->kind == DK_TYPED_NAME
        && R(operand)->kind == DK_FUNCTION_TYPE) {
      // &f, not &f(int); a member function's qualifiers go with its
      // parameter list.
      operand = L(operand);
      while (demangle_is_fnqual(operand->kind)) operand = L(operand);
    }
    if (operand->kind == DK_BINARY_ARGS) {  // postfix ++ and --
      print_subexpr(d, options, L(operand));
      print_expr_op(d, options, op);
      return;
    }
    // sizeof... over a pack is written as its computed length, not as an expression. Without a
    // bound pack the result is 0.
    if (strcmp(code, "sZ") == 0) {
      demangle_print_number(d, pack_length(find_pack(d, operand, 0)));
      return;
    }
    // The same for a list of arguments, some of which may be expansions that need counting.
    if (strcmp(code, "sP") == 0) {
      demangle_print_number(d, args_length(d, operand));
      return;
    }
  }
  if (op->kind == DK_CAST) {
    demangle_print_char(d, '(');
    print_cast_type(d, options, op);
    demangle_print_char(d, ')');
  } else {
    print_expr_op(d, options, op);
  }
  // The global scope prefix takes its operand without parentheses, unlike an ordinary unary
  // operator.
  if (code && strcmp(code, "gs") == 0) {
    demangle_print_guarded(d, options, operand);
  } else if (code && strcmp(code, "st") == 0) {
    // The operand is a type, and even a plain name needs parentheses here. print_subexpr would
    // leave them off for a name.
    demangle_print_char(d, '(');
    demangle_print_guarded(d, options, operand);
    demangle_print_char(d, ')');
  } else {
    print_subexpr(d, options, operand);
  }
}

// The shape test comes first because the fold and designator helpers follow the operand links
// unchecked. Those helpers must also run before the general infix form, since their operators are
// not written between two operands.
static void print_binary(demangle_printer *d, int options, demangle_node *n) {
  demangle_node *op = L(n);
  demangle_node *args = R(n);
  if (args->kind != DK_BINARY_ARGS || op->kind != DK_OPERATOR) {
    fail(d);
    return;
  }
  if (is_named_cast(op)) {
    print_expr_op(d, options, op);
    demangle_print_char(d, '<');
    demangle_print_guarded(d, options, L(args));
    demangle_print_string(d, ">(");
    demangle_print_guarded(d, options, R(args));
    demangle_print_char(d, ')');
    return;
  }
  if (maybe_print_fold(d, options, n) || maybe_print_designated_init(d, options, n)) return;
  // Keep a ">" from closing an enclosing template argument list.
  int gt = op->u.oper.op->len == 1 && op->u.oper.op->name[0] == '>';
  if (gt) demangle_print_char(d, '(');
  if (is_op(op, "cl") && L(args) && L(args)->kind == DK_TYPED_NAME) {
    // A call shows the argument values, not the callee's parameter types.
    demangle_node *func = L(args);
    if (R(func)->kind != DK_FUNCTION_TYPE) fail(d);
    print_subexpr(d, options, L(func));
  } else {
    print_subexpr(d, options, L(args));
  }
  if (is_op(op, "ix")) {
    demangle_print_char(d, '[');
    demangle_print_guarded(d, options, R(args));
    demangle_print_char(d, ']');
  } else {
    // A call has no symbol between callee and arguments. Its parentheses come from print_subexpr,
    // which wraps the argument list as it is not a simple operand.
    if (!is_op(op, "cl")) print_expr_op(d, options, op);
    print_subexpr(d, options, R(args));
  }
  if (gt) demangle_print_char(d, ')');
}

static void print_trinary(demangle_printer *d, int options, demangle_node *n) {
  demangle_node *op = L(n);
  // Both inner links are tested before anything is printed, since the code below and both helpers
  // reach through them to the third operand.
  if (R(n)->kind != DK_TRINARY_ARG1 || !R(R(n)) || R(R(n))->kind != DK_TRINARY_ARG2
      || op->kind != DK_OPERATOR) {
    fail(d);
    return;
  }
  if (maybe_print_fold(d, options, n) || maybe_print_designated_init(d, options, n)) return;
  demangle_node *first = L(R(n));
  demangle_node *second = L(R(R(n)));
  demangle_node *third = R(R(R(n)));
  if (is_op(op, "qu")) {
    print_subexpr(d, options, first);
    print_expr_op(d, options, op);
    print_subexpr(d, options, second);
    demangle_print_string(d, " : ");
    print_subexpr(d, options, third);
  } else {
    // Anything other than "qu" is written as a new expression: optional placement arguments, the
    // type, then an optional initializer.
    demangle_print_string(d, "new ");
    // An empty placement list may be present as a node without a left child; it prints nothing,
    // not even parentheses.
    if (first && L(first)) {
      print_subexpr(d, options, first);
      demangle_print_char(d, ' ');
    }
    demangle_print_guarded(d, options, second);
    if (third) print_subexpr(d, options, third);
  }
}

static void print_literal(demangle_printer *d, int options, demangle_node *n) {
  demangle_node *type = L(n);
  demangle_node *value = R(n);
  int cls = DL_DEFAULT;
  if (type->kind == DK_BUILTIN) {
    cls = type->u.builtin.type->literal_class;
    switch (cls) {
    case DL_INT: case DL_UNSIGNED: case DL_LONG: case DL_UNSIGNED_LONG:
    case DL_LONG_LONG: case DL_UNSIGNED_LONG_LONG:
      if (value->kind == DK_NAME) {
        // Indexed by the literal class, so the order of the entries has to match the numeric order
        // of the DL_ constants. The first two are empty because such values need no suffix. A
        // digit string 5 of class unsigned long comes out as "5ul".
        static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
        if (n->kind == DK_LITERAL_NEG) demangle_print_char(d, '-');
        demangle_print_guarded(d, options, value);
        demangle_print_string(d, suffixes[cls]);
        return;
      }
      break;
    case DL_BOOL:
      // Only an unnegated single digit 0 or 1 becomes a keyword. Another value falls through to
      // the cast form, for instance "(bool)2".
      if (value->kind == DK_NAME && value->u.name.len == 1 && n->kind == DK_LITERAL) {
        if (value->u.name.text[0] == '0') {
          demangle_print_string(d, "false");
          return;
        }
        if (value->u.name.text[0] == '1') {
          demangle_print_string(d, "true");
          return;
        }
      }
      break;
    default:
      break;
    }
  }
  // The general form spells the type as a cast, so an enumerator of type Color with value 2 reads
  // "(Color)2". Floating values are written exactly as stored, with brackets to set that text
  // apart from an ordinary number.
  demangle_print_char(d, '(');
  demangle_print_guarded(d, options, type);
  demangle_print_char(d, ')');
  if (n->kind == DK_LITERAL_NEG) demangle_print_char(d, '-');
  if (cls == DL_FLOAT) demangle_print_char(d, '[');
  demangle_print_guarded(d, options, value);
  if (cls == DL_FLOAT) demangle_print_char(d, ']');
}

// ---------------------------------------------------------------------
// Types.

static void print_function_type(demangle_printer *d, int options, demangle_node *fn, pending_mod *mods) {
  // Writes a function type without its return type: the waiting declarator, the parameters, then
  // the trailing qualifiers. MODS is the list of modifiers outside the function. A pointer,
  // reference, qualifier or member pointer among them needs parentheses, because otherwise it
  // would bind to the return type; a plain function name does not.
  int need_paren = 0, need_space = 0;
  for (pending_mod *m = mods; m && !m->printed; m = m->next) {
    switch (m->mod->kind) {
    case DK_POINTER: case DK_REFERENCE: case DK_RVALUE_REFERENCE:
      need_paren = 1;
      break;
    case DK_RESTRICT: case DK_VOLATILE: case DK_CONST: case DK_VENDOR_QUAL:
    case DK_COMPLEX: case DK_IMAGINARY: case DK_PTRMEM:
      need_space = 1;
      need_paren = 1;
      break;
    default:
      break;
    }
    if (need_paren) break;
  }
  if (need_paren) {
    // A space separates the parenthesis from a return type, but "((" and "*(" stay together. If a
    // space has just been written, no second one is added.
    if (!need_space && d->last != '(' && d->last != '*') need_space = 1;
    if (need_space && d->last != ' ') demangle_print_char(d, ' ');
    demangle_print_char(d, '(');
  }
  pending_mod *hold = d->modifiers;
  // The parameters are separate types. Without clearing the list, a parameter could pick up the
  // modifiers meant for this function.
  d->modifiers = nullptr;
  print_mod_list(d, options, mods, 0);
  if (need_paren) demangle_print_char(d, ')');
  demangle_print_char(d, '(');
  if (R(fn)) demangle_print_guarded(d, options, R(fn));
  demangle_print_char(d, ')');
  // The first pass left out function qualifiers such as const on a member function. This second
  // pass writes them after the closing parenthesis, and the printed flags keep it from repeating
  // the rest.
  print_mod_list(d, options, mods, 1);
  d->modifiers = hold;
}

// Writes the waiting modifiers and then the bound. A pointer to an array of three int gives "int
// (*) [3]", with the pointer in parentheses.
static void print_array_type(demangle_printer *d, int options, demangle_node *arr, pending_mod *mods) {
  int need_space = 1;
  if (mods) {
    int need_paren = 0;
    // The first modifier not yet written decides the layout. If it is another array, that outer
    // bound must come first with no gap after it: printing it yields " [2]", and this call then
    // adds "[3]", giving "int [2][3]".
    for (pending_mod *m = mods; m; m = m->next) {
      if (m->printed) continue;
      if (m->mod->kind == DK_ARRAY_TYPE) {
        need_space = 0;
      } else {
        need_paren = 1;
        need_space = 1;
      }
      break;
    }
    if (need_paren) demangle_print_string(d, " (");
    print_mod_list(d, options, mods, 0);
    if (need_paren) demangle_print_char(d, ')');
  }
  if (need_space) demangle_print_char(d, ' ');
  demangle_print_char(d, '[');
  if (L(arr)) demangle_print_guarded(d, options, L(arr));
  demangle_print_char(d, ']');
}

// Writes the waiting modifiers from the innermost outwards, each in its own template scope. With
// SUFFIX zero, function qualifiers are passed over and left for the later call. A function, array
// or local name ends the loop; the first two receive the rest of the list as their own argument
// and finish it themselves.
static void print_mod_list(demangle_printer *d, int options, pending_mod *mods, int suffix) {
  for (; mods && !d->failed; mods = mods->next) {
    if (mods->printed || (!suffix && demangle_is_fnqual(mods->mod->kind))) continue;
    // Marked before printing starts, because the nested calls below may walk the same list and
    // must skip this entry.
    mods->printed = 1;
    print_template *hold_templates = d->templates;
    d->templates = mods->templates;
    demangle_node *mod = mods->mod;
    if (mod->kind == DK_FUNCTION_TYPE) {
      print_function_type(d, options, mod, mods->next);
      d->templates = hold_templates;
      return;
    }
    if (mod->kind == DK_ARRAY_TYPE) {
      print_array_type(d, options, mod, mods->next);
      d->templates = hold_templates;
      return;
    }
    if (mod->kind == DK_LOCAL_NAME) {
      // Its qualifiers were taken off already; the function part sees no
      // modifiers of ours.
      pending_mod *hold = d->modifiers;
      d->modifiers = nullptr;
      demangle_print_guarded(d, options, L(mod));
      d->modifiers = hold;
      demangle_print_string(d, (options & DEMANGLE_JAVA) ? "." : "::");
      demangle_node *inner = R(mod);
      if (inner->kind == DK_DEFAULT_ARG) {
        demangle_print_string(d, "{default arg#");
        // Stored ordinals start at zero, printed ones at one.
        demangle_print_number(d, (long long)inner->u.unary_num.num + 1);
        demangle_print_string(d, "}::");
        inner = inner->u.unary_num.sub;
      }
      while (inner && demangle_is_fnqual(inner->kind)) inner = L(inner);
      demangle_print_guarded(d, options, inner);
      d->templates = hold_templates;
      return;
    }
    print_mod(d, options, mod);
    d->templates = hold_templates;
  }
}

// Writes one modifier in the position it takes after the type. Most carry their own leading space,
// so const applied to int under a pointer reads "int const*".
static void print_mod(demangle_printer *d, int options, demangle_node *mod) {
  switch (mod->kind) {
  case DK_RESTRICT: case DK_RESTRICT_THIS: demangle_print_string(d, " restrict"); return;
  case DK_VOLATILE: case DK_VOLATILE_THIS: demangle_print_string(d, " volatile"); return;
  case DK_CONST: case DK_CONST_THIS: demangle_print_string(d, " const"); return;
  case DK_TRANSACTION_SAFE: demangle_print_string(d, " transaction_safe"); return;
  case DK_NOEXCEPT:
    demangle_print_string(d, " noexcept");
    if (R(mod)) {
      demangle_print_char(d, '(');
      demangle_print_guarded(d, options, R(mod));
      demangle_print_char(d, ')');
    }
    return;
  case DK_THROW_SPEC:
    demangle_print_string(d, " throw");
    if (R(mod)) {
      demangle_print_char(d, '(');
      demangle_print_guarded(d, options, R(mod));
      demangle_print_char(d, ')');
    }
    return;
  case DK_VENDOR_QUAL:
    demangle_print_char(d, ' ');
    demangle_print_guarded(d, options, R(mod));
    return;
  case DK_POINTER:
    // Java syntax has no pointer mark, so the modifier counts as written although it produces no
    // text.
    if (!(options & DEMANGLE_JAVA)) demangle_print_char(d, '*');
    return;
  case DK_REF_THIS:
    demangle_print_string(d, " &");
    return;
  case DK_RVALUE_REF_THIS:
    demangle_print_string(d, " &&");
    return;
  case DK_REFERENCE: demangle_print_char(d, '&'); return;
  case DK_RVALUE_REFERENCE: demangle_print_string(d, "&&"); return;
  case DK_COMPLEX: demangle_print_string(d, " _Complex"); return;
  case DK_IMAGINARY: demangle_print_string(d, " _Imaginary"); return;
  case DK_PTRMEM:
    // Inside a function declarator the opening parenthesis was just written, giving "int
    // (Foo::*)(char)". For a data member a space is needed, as in "int Foo::*".
    if (d->last != '(') demangle_print_char(d, ' ');
    demangle_print_guarded(d, options, L(mod));
    demangle_print_string(d, "::*");
    return;
  case DK_TYPED_NAME:
    demangle_print_guarded(d, options, L(mod));
    return;
  case DK_VECTOR:
    demangle_print_string(d, " __vector(");
    demangle_print_guarded(d, options, L(mod));
    demangle_print_char(d, ')');
    return;
  default:
    // Not a modifier that waits on the stack: print it in place.
    demangle_print_guarded(d, options, mod);
    return;
  }
}

// Pushes N as a pending modifier while INNER prints, then writes it if
// the inner type did not.
static void print_modifier(demangle_printer *d, int options, demangle_node *n, demangle_node *inner) {
  pending_mod m = {d->modifiers, n, 0, d->templates};
  d->modifiers = &m;
  demangle_print_guarded(d, options, inner);
  if (!m.printed) print_mod(d, options, n);
  // M is a local, so it must leave the list before this function returns.
  d->modifiers = m.next;
}

// A parameter behind the reference has to be resolved before printing, because its argument may
// itself be a reference. For T&& with T bound to int&, the argument node replaces N and the result
// is "int&". For T& with T bound to int&&, INNER skips the argument's && and gives "int&" as well.
static void print_reference(demangle_printer *d, int options, demangle_node *n) {
  demangle_node *sub = L(n);
  demangle_node *inner = nullptr;
  print_template *saved_templates = nullptr;
  int restore = 0;
  if (!d->lambda_args && sub->kind == DK_TEMPLATE_PARAM) {
    saved_scope *scope = find_saved_scope(d, n);
    if (!scope) {
      // First time through: remember the templates in scope, for when
      // this reference comes back as a substitution elsewhere.
      save_scope(d, n);
    } else {
      int beneath = 0;
      // The top entry is this very call, so N counts only when found further up. If N or its
      // parameter is already being printed above, the current scope is kept rather than switched
      // to the saved one.
      for (component_entry *e = d->stack; e; e = e->parent) {
        if (e->node == sub || (e->node == n && e != d->stack)) {
          beneath = 1;
          break;
        }
      }
      // While a pack expands, its length came from the templates in scope
      // now; the elements must come from the same pack.
      if (!beneath && d->pack_index < 0) {
        saved_templates = d->templates;
        d->templates = scope->templates;
        restore = 1;
      }
    }
    demangle_node *a = lookup_template_argument(d, sub);
    // Inside an expansion this picks the current element. With the index at minus one it returns
    // the whole list unchanged.
    if (a && a->kind == DK_TEMPLATE_ARGLIST) a = index_template_argument(a, d->pack_index);
    if (!a) {
      if (restore) d->templates = saved_templates;
      fail(d);
      return;
    }
    sub = a;
  }
  // Reference collapsing: & with anything is &, && with && is &&.
  if (sub->kind == DK_REFERENCE || sub->kind == n->kind)
    n = sub;
  else if (sub->kind == DK_RVALUE_REFERENCE)
    inner = L(sub);
  print_modifier(d, options, n, inner ? inner : L(n));
  if (restore) d->templates = saved_templates;
}

// Queues the name and its function qualifiers as modifiers, then prints the type, which puts them
// in place. For "int f(char)", the function type writes "int" and a space, takes the name from the
// list, and adds the parameters. The name is pushed last, so it is met before the qualifiers.
static void print_typed_name(demangle_printer *d, int options, demangle_node *n) {
  pending_mod mods[4];
  int count = 0;
  pending_mod *hold = d->modifiers;
  d->modifiers = nullptr;
  demangle_node *name = L(n);
  while (name) {
    // Room for a name with up to three function qualifiers; a longer chain fails the print.
    if (count >= 4) {
      fail(d);
      return;
    }
    mods[count] = {d->modifiers, name, 0, d->templates};
    d->modifiers = &mods[count];
    ++count;
    if (!demangle_is_fnqual(name->kind)) break;
    name = L(name);
  }
  if (!name) {
    fail(d);
    return;
  }
  // Qualifiers on a local name's inner part belong to the whole function.
  if (name->kind == DK_LOCAL_NAME) {
    name = R(name);
    if (name->kind == DK_DEFAULT_ARG) name = name->u.unary_num.sub;
    while (name && demangle_is_fnqual(name->kind)) {
      if (count >= 4) {
        fail(d);
        return;
      }
      // The local name must stay at the head of the list. It is moved up one slot, and the slot it
      // leaves is reused for the qualifier found inside it.
      mods[count] = mods[count - 1];
      mods[count].next = &mods[count - 1];
      d->modifiers = &mods[count];
      mods[count - 1].mod = name;
      mods[count - 1].printed = 0;
      mods[count - 1].templates = d->templates;
      ++count;
      name = L(name);
    }
    if (!name) {
      fail(d);
      return;
    }
  }
  print_template t;
  // The signature's parameters refer to this template's arguments. The name was queued before the
  // push, so it still prints in the outer scope.
  if (name->kind == DK_TEMPLATE) {
    t.next = d->templates;
    t.decl = name;
    d->templates = &t;
  }
  demangle_print_guarded(d, options, R(n));
  if (name->kind == DK_TEMPLATE) d->templates = t.next;
  // Whatever the type did not place is written now, after a space. This is the usual course when
  // the type is not a function, as then nothing asks for the name.
  while (count > 0) {
    --count;
    if (!mods[count].printed) {
      demangle_print_char(d, ' ');
      print_mod(d, options, mods[count].mod);
    }
  }
  d->modifiers = hold;
}

static void print_array(demangle_printer *d, int options, demangle_node *n) {
  // Qualifiers on the array act on its elements; copy them down.
  pending_mod mods[4];
  pending_mod *hold = d->modifiers;
  mods[0] = {d->modifiers, n, 0, d->templates};
  d->modifiers = &mods[0];
  int count = 1;
  // Each copy goes above the array entry, so it is reached before the bound, and the original is
  // marked as done. A const array of three int therefore prints as "int const [3]". The scan ends
  // at the first modifier of another kind.
  for (pending_mod *m = hold; m && (m->mod->kind == DK_RESTRICT || m->mod->kind == DK_VOLATILE
                                 || m->mod->kind == DK_CONST); m = m->next) {
    if (m->printed) continue;
    if (count >= 4) {
      fail(d);
      return;
    }
    mods[count] = *m;
    mods[count].next = d->modifiers;
    d->modifiers = &mods[count];
    m->printed = 1;
    ++count;
  }
  demangle_print_guarded(d, options, R(n));
  d->modifiers = hold;
  // A nested array or function in the element type has already written the bound along with its
  // own declarator.
  if (mods[0].printed) return;
  while (count > 1) {
    --count;
    print_mod(d, options, mods[count].mod);
  }
  print_array_type(d, options, n, d->modifiers);
}

static void print_function(demangle_printer *d, int options, demangle_node *n) {
  // The return type options apply to the outermost function alone, so they are cleared before any
  // inner type prints. With the postfix option the return type follows directly, as in
  // "f(char)int"; with the drop option it is left out.
  int inner_options = options & ~(DEMANGLE_RET_POSTFIX | DEMANGLE_RET_DROP);
  if (options & DEMANGLE_RET_POSTFIX) print_function_type(d, inner_options, n, d->modifiers);
  if (L(n) && (options & DEMANGLE_RET_POSTFIX)) {
    demangle_print_guarded(d, inner_options, L(n));
  } else if (L(n) && !(options & DEMANGLE_RET_DROP)) {
    // The function type waits as a modifier so that the return type can
    // place it (pointers to functions returning functions).
    pending_mod m = {d->modifiers, n, 0, d->templates};
    d->modifiers = &m;
    demangle_print_guarded(d, inner_options, L(n));
    d->modifiers = m.next;
    // The return type was itself a function or array declarator and wrapped this function inside
    // it, so nothing is left to write.
    if (m.printed) return;
    if (!(options & DEMANGLE_RET_POSTFIX)) demangle_print_char(d, ' ');
  }
  if (!(options & DEMANGLE_RET_POSTFIX)) print_function_type(d, inner_options, n, d->modifiers);
}

static void print_template_args_of(demangle_printer *d, int options, demangle_node *args) {
  // Keeps "operator<" and its arguments apart, as in "operator< <int>", since "<<" would read as
  // another operator. The test before the closing bracket likewise gives "A<B<int> >".
  if (d->last == '<') demangle_print_char(d, ' ');
  demangle_print_char(d, '<');
  demangle_print_guarded(d, options, args);
  if (d->last == '>') demangle_print_char(d, ' ');
  demangle_print_char(d, '>');
}

static void print_cast_type(demangle_printer *d, int options, demangle_node *cast) {
  // A conversion operator's type sees the enclosing template's arguments.
  print_template t;
  int pushed = 0;
  if (d->current_template) {
    // The entry is a local, so both branches below have to pop it before this function returns.
    t.next = d->templates;
    t.decl = d->current_template;
    d->templates = &t;
    pushed = 1;
  }
  demangle_node *type = L(cast);
  // Only a template template parameter's arguments (T_ I...) are the
  // operator's own; any other class template's arguments resolve in scope.
  if (type->kind != DK_TEMPLATE || L(type)->kind != DK_TEMPLATE_PARAM) {
    demangle_print_guarded(d, options, type);
    if (pushed) d->templates = t.next;
  } else {
    demangle_print_guarded(d, options, L(type));
    // The operator's own template arguments are outside that scope.
    if (pushed) d->templates = t.next;
    print_template_args_of(d, options, R(type));
  }
}

// Whether anything was printed since the buffer stood at FILL after
// FLUSHES flushes.
static int printed_since(const demangle_printer *d, size_t fill, unsigned long flushes) {
  // Comparing fill alone is not enough, because after a flush it can climb back to the same value.
  return d->flush_count != flushes || d->fill != fill;
}

static void print_list(demangle_printer *d, int options, demangle_node *n) {
  size_t fill = d->fill;
  unsigned long flushes = d->flush_count;
  if (L(n)) demangle_print_guarded(d, options, L(n));
  // Leading empty packs leave nothing to separate from.
  int any = printed_since(d, fill, flushes);
  for (demangle_node *rest = R(n); rest && !d->failed; rest = R(rest)) {
    // Keep ", " in the buffer so that it can be taken back.
    if (d->fill >= sizeof d->buf - 2) flush(d);
    char last = d->last;
    if (any) demangle_print_string(d, ", ");
    fill = d->fill;
    flushes = d->flush_count;
    // A tail that is not a list node is the final element itself; clearing REST ends the loop
    // after it.
    if (rest->kind != DK_ARGLIST && rest->kind != DK_TEMPLATE_ARGLIST) {
      demangle_print_guarded(d, options, rest);
      rest = nullptr;
    } else if (L(rest)) {
      demangle_print_guarded(d, options, L(rest));
    }
    // An element that printed nothing (an empty pack) takes its separator back.
    if (!printed_since(d, fill, flushes)) {
      if (any) {
        // No flush has happened since the separator was written, so both bytes are still in the
        // buffer. With an empty pack in the middle, the output is "int, char" and not "int, ,
        // char". Restoring last keeps later spacing tests correct.
        d->fill -= 2;
        d->last = last;
      }
    } else {
      any = 1;
    }
    if (!rest) break;
  }
}

// Names an unnamed lambda parameter by its sort and position, such as "$T0" for a type parameter
// in first place.
static void print_lambda_parm_name(demangle_printer *d, int kind, int index) {
  switch (kind) {
  case DK_TPARM_TYPE: demangle_print_string(d, "$T"); break;
  case DK_TPARM_NONTYPE: demangle_print_string(d, "$N"); break;
  case DK_TPARM_TEMPLATE: demangle_print_string(d, "$TT"); break;
  default: fail(d); return;
  }
  demangle_print_number(d, index);
}

static void print_lambda(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "{lambda");
  demangle_node *parms = n->u.unary_num.sub;
  int saved = d->lambda_args;
  // Counting starts afresh so that a nested lambda numbers its own parameters; the outer count is
  // put back before leaving. The new scope entry, null unless there is a head, hides the enclosing
  // template from parameter lookups in the signature.
  d->lambda_args = 0;
  print_template t = {d->templates, nullptr};
  d->templates = &t;
  if (parms && parms->kind == DK_TEMPLATE_HEAD) {
    t.decl = parms;
    demangle_print_char(d, '<');
    for (demangle_node *parm = L(parms); parm && !d->failed; parm = R(parm)) {
      // The counter serves twice: zero means no separator yet, and after the increment the
      // parameter's index is one less than the count. The first type parameter reads "typename
      // $T0".
      if (d->lambda_args++) demangle_print_string(d, ", ");
      demangle_print_guarded(d, options, parm);
      demangle_print_char(d, ' ');
      demangle_node *kind = parm->kind == DK_TPARM_PACK ? L(parm) : parm;
      print_lambda_parm_name(d, kind->kind, d->lambda_args - 1);
    }
    demangle_print_char(d, '>');
    parms = R(parms);
  }
  // From here on the count is the number of head parameters plus one. print_template_param uses
  // this to tell explicit parameters from "auto" ones.
  d->lambda_args++;
  demangle_print_char(d, '(');
  demangle_print_guarded(d, options, parms);
  d->lambda_args = saved;
  d->templates = t.next;
  demangle_print_string(d, ")#");
  demangle_print_number(d, (long long)n->u.unary_num.num + 1);
  demangle_print_char(d, '}');
}

static void print_template_param(demangle_printer *d, int options, demangle_node *n) {
  long index = (long)n->u.number.value;
  // Inside a lambda's parameter list, unless a template met there (a local
  // entity's function) is the innermost one in scope.
  int in_lambda = d->lambda_args
                  && !(d->templates && d->templates->decl && d->templates->decl->kind == DK_TEMPLATE);
  // With two head parameters the count is 3 in the call parameters, so indexes 0 and 1 name head
  // entries, while index 2 falls through and prints as "auto:3".
  if (in_lambda && d->lambda_args > index + 1) {
    // A parameter of the lambda's own template head.
    const demangle_node *head = d->templates ? d->templates->decl : nullptr;
    demangle_node *a = head && head->kind == DK_TEMPLATE_HEAD ? L(head) : nullptr;
    for (long c = index; a && c; c--) a = R(a);
    // A pack wraps the parameter it repeats, and the name depends on the sort of that inner
    // parameter.
    if (a && a->kind == DK_TPARM_PACK) a = L(a);
    if (!a) fail(d);
    else print_lambda_parm_name(d, a->kind, (int)index);
    return;
  }
  if (in_lambda) {
    // A generic lambda's "auto" parameter.
    demangle_print_string(d, "auto:");
    demangle_print_number(d, index + 1);
    return;
  }
  demangle_node *a = lookup_template_argument(d, n);
  if (a && a->kind == DK_TEMPLATE_ARGLIST) a = index_template_argument(a, d->pack_index);
  if (!a) {
    fail(d);
    return;
  }
  // The argument may itself name a parameter of an outer template.
  print_template *hold = d->templates;
  // The argument was written outside this template, so a parameter inside it belongs to the next
  // scope. Resolving it in the same scope could lead back to the argument itself.
  d->templates = hold->next;
  demangle_print_guarded(d, options, a);
  d->templates = hold;
}

// Decodes escapes of the form "__U", hex digits, "_". For instance "__U41_" has the value 65 and
// prints as "A". Text that does not fit the form is copied as it is.
static void print_java_name(demangle_printer *d, const char *s, int len) {
  const char *end = s + len;
  for (const char *p = s; p < end; p++) {
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q = p + 3;
      for (; q < end; q++) {
        int v;
        if (*q >= '0' && *q <= '9') v = *q - '0';
        else if (*q >= 'A' && *q <= 'F') v = *q - 'A' + 10;
        else if (*q >= 'a' && *q <= 'f') v = *q - 'a' + 10;
        else break;
        c = c * 16 + (unsigned long)v;
        // Stopping here keeps the value from growing without bound. Q then rests on a digit and
        // not on "_", so the escape is rejected and printed literally.
        if (c > 0xff) break;
      }
      if (q < end && *q == '_' && c <= 255 && q > p + 3) {
        demangle_print_char(d, (char)c);
        // The loop increment then steps over the closing underscore.
        p = q;
        continue;
      }
    }
    demangle_print_char(d, *p);
  }
}

// Null means that the kind has no fixed prefix. For the others demangle_print_node writes the
// prefix and then the left child, so a new kind of that shape needs just an entry here.
static const char *special_prefix(int kind) {
  switch (kind) {
  case DK_VTABLE: return "vtable for ";
  case DK_VTT: return "VTT for ";
  case DK_TYPEINFO: return "typeinfo for ";
  case DK_TYPEINFO_NAME: return "typeinfo name for ";
  case DK_TYPEINFO_FN: return "typeinfo fn for ";
  case DK_THUNK: return "non-virtual thunk to ";
  case DK_VIRTUAL_THUNK: return "virtual thunk to ";
  case DK_COVARIANT_THUNK: return "covariant return thunk to ";
  case DK_JAVA_CLASS: return "java Class for ";
  case DK_GUARD: return "guard variable for ";
  case DK_TLS_INIT: return "TLS init function for ";
  case DK_TLS_WRAPPER: return "TLS wrapper function for ";
  case DK_HIDDEN_ALIAS: return "hidden alias for ";
  case DK_TRANSACTION_CLONE: return "transaction clone for ";
  case DK_NONTRANSACTION_CLONE: return "non-transaction clone for ";
  case DK_TPARM_OBJECT: return "template parameter object for ";
  case DK_GLOBAL_CTORS: return "global constructors keyed to ";
  case DK_GLOBAL_DTORS: return "global destructors keyed to ";
  case DK_MODULE_INIT: return "initializer for module ";
  case DK_JAVA_RESOURCE: return "java resource ";
  default: return nullptr;
  }
}

static void print_name(demangle_printer *d, int options, demangle_node *n) {
  if (options & DEMANGLE_JAVA) print_java_name(d, n->u.name.text, n->u.name.len);
  else put_buffer(d, n->u.name.text, (size_t)n->u.name.len);
}

static void print_tagged_name(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, "[abi:");
  demangle_print_guarded(d, options, R(n));
  demangle_print_char(d, ']');
}

static void print_structured_binding(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_char(d, '[');
  demangle_print_guarded(d, options, L(n));
  demangle_print_char(d, ']');
}

static void print_module_entity(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_char(d, '@');
  demangle_print_guarded(d, options, R(n));
}

static void print_module_name(demangle_printer *d, int options, demangle_node *n) {
  if (L(n)) demangle_print_guarded(d, options, L(n));
  // A partition is introduced by a colon even without a parent module, while a dot appears only
  // between two parts, as in "foo.bar:part".
  if (n->kind == DK_MODULE_PARTITION) demangle_print_char(d, ':');
  else if (L(n)) demangle_print_char(d, '.');
  demangle_print_guarded(d, options, R(n));
}

static void print_qual_name(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, (options & DEMANGLE_JAVA) ? "." : "::");
  // The top of the stack is this node, so its parent is the node asking for it. If that is a
  // template with this node as its name, print_template_node has already made it the current
  // template, and that choice must stand.
  if (n->kind == DK_QUAL_NAME && R(n)->kind == DK_CONVERSION
      && !(d->stack->parent && d->stack->parent->node->kind == DK_TEMPLATE
           && L(d->stack->parent->node) == n)) {
    // A conversion operator that is not a template of its own takes its
    // template parameters from the innermost class template around it.
    const demangle_node *scope = L(n);
    while (scope->kind == DK_QUAL_NAME) scope = L(scope);
    const demangle_node *hold_current = d->current_template;
    if (scope->kind == DK_TEMPLATE) d->current_template = scope;
    demangle_print_guarded(d, options, R(n));
    d->current_template = hold_current;
  } else if (n->kind == DK_LOCAL_NAME && R(n)->kind == DK_DEFAULT_ARG) {
    demangle_node *arg = R(n);
    demangle_print_string(d, "{default arg#");
    demangle_print_number(d, (long long)arg->u.unary_num.num + 1);
    demangle_print_string(d, "}::");
    demangle_print_guarded(d, options, arg->u.unary_num.sub);
  } else {
    demangle_print_guarded(d, options, R(n));
  }
}

static void print_template_node(demangle_printer *d, int options, demangle_node *n) {
  // A conversion operator inside may refer to these arguments.
  const demangle_node *hold_current = d->current_template;
  d->current_template = n;
  // The arguments are a definition of their own: no modifiers reach them.
  pending_mod *hold = d->modifiers;
  d->modifiers = nullptr;
  demangle_node *name = L(n);
  // Java arrays are encoded as a template named JArray; an argument of int is written "int[]".
  if ((options & DEMANGLE_JAVA) && name->kind == DK_NAME && name->u.name.len == 6
      && memcmp(name->u.name.text, "JArray", 6) == 0) {
    demangle_print_guarded(d, options, R(n));
    demangle_print_string(d, "[]");
  } else {
    demangle_print_guarded(d, options, name);
    print_template_args_of(d, options, R(n));
  }
  d->modifiers = hold;
  d->current_template = hold_current;
}

static void print_function_param(demangle_printer *d, int, demangle_node *n) {
  // Parameter zero denotes the object; other values are printed as stored, without the usual
  // addition of one.
  if (n->u.number.value == 0) {
    demangle_print_string(d, "this");
  } else {
    demangle_print_string(d, "{parm#");
    demangle_print_number(d, n->u.number.value);
    demangle_print_char(d, '}');
  }
}

static void print_ctor(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, n->u.xtor.name);
}

static void print_dtor(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_char(d, '~');
  demangle_print_guarded(d, options, n->u.xtor.name);
}

static void print_construction_vtable(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "construction vtable for ");
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, "-in-");
  demangle_print_guarded(d, options, R(n));
}

static void print_reftemp(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "reference temporary #");
  demangle_print_guarded(d, options, R(n));
  demangle_print_string(d, " for ");
  demangle_print_guarded(d, options, L(n));
}

static void print_sub_std(demangle_printer *d, int, demangle_node *n) {
  put_buffer(d, n->u.name.text, (size_t)n->u.name.len);
}

static void print_cv_qualifier(demangle_printer *d, int options, demangle_node *n) {
  // Arrays copy qualifiers down; one already pending is not written twice.
  for (pending_mod *m = d->modifiers; m; m = m->next) {
    if (m->printed) continue;
    // Only the unbroken run of qualifiers nearest to this type is compared. One beyond a pointer,
    // say, applies to something else.
    if (m->mod->kind != DK_RESTRICT && m->mod->kind != DK_VOLATILE && m->mod->kind != DK_CONST)
      break;
    // The same qualifier pending (from an array, or from a template
    // argument that is itself qualified) is written once.
    if (m->mod == n || m->mod->kind == n->kind) {
      // Const applied to a T that is bound to a const int passes here the second time. The inner
      // const adds nothing, and the pending one is written by its owner, giving "int const".
      demangle_print_guarded(d, options, L(n));
      return;
    }
  }
  print_modifier(d, options, n, L(n));
}

static void print_builtin(demangle_printer *d, int options, demangle_node *n) {
  if (options & DEMANGLE_JAVA)
    put_buffer(d, n->u.builtin.type->java_name, (size_t)n->u.builtin.type->java_len);
  else
    put_buffer(d, n->u.builtin.type->name, (size_t)n->u.builtin.type->len);
}

static void print_extended_builtin(demangle_printer *d, int, demangle_node *n) {
  // The name, the bit count and an optional one-letter suffix run together, so 32 bits with suffix
  // x end in "32x". A zero suffix means none.
  put_buffer(d, n->u.ext_builtin.type->name, (size_t)n->u.ext_builtin.type->len);
  demangle_print_number(d, n->u.ext_builtin.bits);
  if (n->u.ext_builtin.suffix) demangle_print_char(d, n->u.ext_builtin.suffix);
}

static void print_vendor_type(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
}

static void print_template_head(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_char(d, '<');
  for (demangle_node *parm = L(n); parm && !d->failed; parm = R(parm)) {
    // Comparing with the first entry, not with a counter, tells where no separator is due.
    if (parm != L(n)) demangle_print_string(d, ", ");
    demangle_print_guarded(d, options, parm);
  }
  demangle_print_char(d, '>');
}

static void print_tparm_type(demangle_printer *d, int, demangle_node *) {
  demangle_print_string(d, "typename");
}

static void print_tparm_nontype(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
}

static void print_tparm_template(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "template");
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, " class");
}

static void print_tparm_pack(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, "...");
}

static void print_initializer_list(demangle_printer *d, int options, demangle_node *n) {
  if (L(n)) demangle_print_guarded(d, options, L(n));
  demangle_print_char(d, '{');
  demangle_print_guarded(d, options, R(n));
  demangle_print_char(d, '}');
}

static void print_operator(demangle_printer *d, int, demangle_node *n) {
  const demangle_operator *op = n->u.oper.op;
  int len = op->len;
  demangle_print_string(d, "operator");
  // Word operators need a space, as in "operator new", while symbols follow directly, as in
  // "operator+". The name must hold at least one character, since both ends are read.
  if (op->name[0] >= 'a' && op->name[0] <= 'z') demangle_print_char(d, ' ');
  // Some table names may end in a space for use within expressions; it is dropped when the
  // operator is named as a function.
  if (op->name[len - 1] == ' ') --len;
  put_buffer(d, op->name, (size_t)len);
}

static void print_extended_operator(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "operator ");
  demangle_print_guarded(d, options, n->u.ext_op.name);
}

static void print_conversion(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "operator ");
  print_cast_type(d, options, n);
}

static void print_nullary(demangle_printer *d, int options, demangle_node *n) {
  print_expr_op(d, options, L(n));
}

static void print_number(demangle_printer *d, int, demangle_node *n) {
  demangle_print_number(d, n->u.number.value);
}

static void print_character(demangle_printer *d, int, demangle_node *n) {
  demangle_print_char(d, (char)n->u.character.ch);
}

static void print_compound_name(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_guarded(d, options, R(n));
}

static void print_decltype(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "decltype (");
  demangle_print_guarded(d, options, L(n));
  demangle_print_char(d, ')');
}

static void print_pack_expansion(demangle_printer *d, int options, demangle_node *n) {
  // Parameters in a lambda signature are not bound to arguments, so no pack is looked up for them
  // and the pattern is printed unexpanded.
  demangle_node *a = d->lambda_args ? nullptr : find_pack(d, L(n), 0);
  if (!a) {
    // Only function parameter packs: show the pattern and "...".
    print_subexpr(d, options, L(n));
    demangle_print_string(d, "...");
    return;
  }
  // Prints the pattern once per element, with pack_index telling parameter lookups which one to
  // use. For a pack of int and char the pattern T* gives "int*, char*". An empty pack prints
  // nothing, and print_list then removes the separator it had written.
  int len = pack_length(a);
  int saved = d->pack_index;
  for (int i = 0; i < len && !d->failed; ++i) {
    d->pack_index = i;
    demangle_print_guarded(d, options, L(n));
    if (i < len - 1) demangle_print_string(d, ", ");
  }
  d->pack_index = saved;
}

static void print_unnamed_type(demangle_printer *d, int, demangle_node *n) {
  demangle_print_string(d, "{unnamed type#");
  demangle_print_number(d, (long long)n->u.unary_num.num + 1);
  demangle_print_char(d, '}');
}

static void print_default_arg(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_string(d, "{default arg#");
  demangle_print_number(d, (long long)n->u.unary_num.num + 1);
  demangle_print_string(d, "}::");
  demangle_print_guarded(d, options, n->u.unary_num.sub);
}

static void print_clone(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_string(d, " [clone ");
  demangle_print_guarded(d, options, R(n));
  demangle_print_char(d, ']');
}

static void print_vendor_expr(demangle_printer *d, int options, demangle_node *n) {
  demangle_print_guarded(d, options, L(n));
  demangle_print_char(d, '(');
  demangle_print_guarded(d, options, R(n));
  demangle_print_char(d, ')');
}

// Dispatches on the node kind. It is to be entered through demangle_print_guarded, which provides
// the null and depth checks and the stack entry that print_qual_name and print_reference read.
static void demangle_print_node(demangle_printer *d, int options, demangle_node *n) {
  if (d->failed) return;
  if (const char *prefix = special_prefix(n->kind)) {
    demangle_print_string(d, prefix);
    demangle_print_guarded(d, options, L(n));
    return;
  }
  switch (n->kind) {
  case DK_NAME:
    print_name(d, options, n);
    return;
  case DK_TAGGED_NAME:
    print_tagged_name(d, options, n);
    return;
  case DK_STRUCTURED_BINDING:
    print_structured_binding(d, options, n);
    return;
  case DK_MODULE_ENTITY:
    print_module_entity(d, options, n);
    return;
  case DK_MODULE_NAME:
  case DK_MODULE_PARTITION:
    print_module_name(d, options, n);
    return;
  case DK_QUAL_NAME:
  case DK_LOCAL_NAME:
    print_qual_name(d, options, n);
    return;
  case DK_TYPED_NAME:
    print_typed_name(d, options, n);
    return;
  case DK_TEMPLATE:
    print_template_node(d, options, n);
    return;
  case DK_TEMPLATE_PARAM:
    print_template_param(d, options, n);
    return;
  case DK_FUNCTION_PARAM:
    print_function_param(d, options, n);
    return;
  case DK_CTOR:
    print_ctor(d, options, n);
    return;
  case DK_DTOR:
    print_dtor(d, options, n);
    return;
  case DK_CONSTRUCTION_VTABLE:
    print_construction_vtable(d, options, n);
    return;
  case DK_REFTEMP:
    print_reftemp(d, options, n);
    return;
  case DK_SUB_STD:
    print_sub_std(d, options, n);
    return;
  case DK_RESTRICT:
  case DK_VOLATILE:
  case DK_CONST:
    print_cv_qualifier(d, options, n);
    return;
  case DK_REFERENCE:
  case DK_RVALUE_REFERENCE:
    print_reference(d, options, n);
    return;
  case DK_VENDOR_QUAL:
  case DK_POINTER:
  case DK_COMPLEX:
  case DK_IMAGINARY:
  case DK_RESTRICT_THIS:
  case DK_VOLATILE_THIS:
  case DK_CONST_THIS:
  case DK_REF_THIS:
  case DK_RVALUE_REF_THIS:
  case DK_TRANSACTION_SAFE:
  case DK_NOEXCEPT:
  case DK_THROW_SPEC:
    print_modifier(d, options, n, L(n));
    return;
  case DK_BUILTIN:
    print_builtin(d, options, n);
    return;
  case DK_EXTENDED_BUILTIN:
    print_extended_builtin(d, options, n);
    return;
  case DK_VENDOR_TYPE:
    print_vendor_type(d, options, n);
    return;
  case DK_FUNCTION_TYPE:
    print_function(d, options, n);
    return;
  case DK_ARRAY_TYPE:
    print_array(d, options, n);
    return;
  case DK_VECTOR:
  case DK_PTRMEM:
    // These two keep the wrapped type on the right; the left child belongs to the modifier itself
    // and is printed by print_mod.
    print_modifier(d, options, n, R(n));
    return;
  case DK_ARGLIST:
  case DK_TEMPLATE_ARGLIST:
    print_list(d, options, n);
    return;
  case DK_TEMPLATE_HEAD:
    print_template_head(d, options, n);
    return;
  case DK_TPARM_TYPE:
    print_tparm_type(d, options, n);
    return;
  case DK_TPARM_NONTYPE:
    print_tparm_nontype(d, options, n);
    return;
  case DK_TPARM_TEMPLATE:
    print_tparm_template(d, options, n);
    return;
  case DK_TPARM_PACK:
    print_tparm_pack(d, options, n);
    return;
  case DK_INITIALIZER_LIST:
    print_initializer_list(d, options, n);
    return;
  case DK_OPERATOR:
    print_operator(d, options, n);
    return;
  case DK_EXTENDED_OPERATOR:
    print_extended_operator(d, options, n);
    return;
  case DK_CONVERSION:
    print_conversion(d, options, n);
    return;
  case DK_NULLARY:
    print_nullary(d, options, n);
    return;
  case DK_UNARY:
    print_unary(d, options, n);
    return;
  case DK_BINARY:
    print_binary(d, options, n);
    return;
  case DK_TRINARY:
    print_trinary(d, options, n);
    return;
  case DK_LITERAL:
  case DK_LITERAL_NEG:
    print_literal(d, options, n);
    return;
  case DK_NUMBER:
    print_number(d, options, n);
    return;
  case DK_CHARACTER:
    print_character(d, options, n);
    return;
  case DK_COMPOUND_NAME:
    print_compound_name(d, options, n);
    return;
  case DK_DECLTYPE:
    print_decltype(d, options, n);
    return;
  case DK_PACK_EXPANSION:
    print_pack_expansion(d, options, n);
    return;
  case DK_LAMBDA:
    print_lambda(d, options, n);
    return;
  case DK_UNNAMED_TYPE:
    print_unnamed_type(d, options, n);
    return;
  case DK_DEFAULT_ARG:
    print_default_arg(d, options, n);
    return;
  case DK_CLONE:
    print_clone(d, options, n);
    return;
  case DK_VENDOR_EXPR:
    print_vendor_expr(d, options, n);
    return;
  case DK_CAST:
    print_cast_type(d, options, n);
    return;
  default:
    // Operand holders such as DK_BINARY_ARGS end up here if reached directly. They have no text of
    // their own and are taken apart by the expression printers.
    fail(d);
    return;
  }
}

// ---------------------------------------------------------------------
// The pre-pass and the entry points.

static void demangle_count_templates(demangle_printer *d, demangle_node *n) {
  // Sizes the scope table and copy pool before printing, without producing output. A shared node
  // is entered at most twice, which bounds the walk even for cyclic trees or trees with heavy
  // sharing.
  if (!n || n->counting > 1 || d->nesting > NESTING_LIMIT) return;
  ++n->counting;
  demangle_node *a = nullptr, *b = nullptr;
  switch (n->kind) {
  case DK_TEMPLATE:
    d->copy_capacity++;
    a = L(n);
    b = R(n);
    break;
  case DK_REFERENCE: case DK_RVALUE_REFERENCE:
    // Counts references that may call save_scope, using the same child test as print_reference.
    if (L(n) && L(n)->kind == DK_TEMPLATE_PARAM) d->scope_capacity++;
    a = L(n);
    b = R(n);
    break;
  case DK_CTOR: case DK_DTOR:
    a = n->u.xtor.name;
    break;
  case DK_EXTENDED_OPERATOR:
    a = n->u.ext_op.name;
    break;
  case DK_LAMBDA: case DK_DEFAULT_ARG: case DK_UNNAMED_TYPE:
    a = n->u.unary_num.sub;
    break;
  default:
    if (demangle_kind_has_pair(n->kind)) {
      a = L(n);
      b = R(n);
    }
    break;
  }
  d->nesting++;
  demangle_count_templates(d, a);
  demangle_count_templates(d, b);
  d->nesting--;
}

// Small arrays live on the stack; a tree that needs more than this
// falls back to the heap rather than risk the stack.
enum { STACK_SCOPES = 64, STACK_COPIES = 512 };

// Returns 1 on success and 0 on failure. Text goes out while the tree is walked, so the callback
// may have received part of it before a failure is known; a caller has to discard that text when
// the result is 0.
int print_demangle_tree_with_callback(int options, demangle_node *root,
                                      demangle_callback callback, void *opaque) {
  demangle_printer d;
  memset(&d, 0, sizeof d);
  d.callback = callback;
  d.opaque = opaque;
  d.pack_index = -1;
  d.steps = PRINT_STEP_LIMIT;
  demangle_count_templates(&d, root);
  d.nesting = 0;
  // Each saved scope may copy a whole chain, and the template count serves as the estimate of its
  // length: 3 templates and 2 references give 6 entries. The product is formed in 64 bits and
  // capped before it is narrowed to int; save_scope stops recording if the pool runs out.
  long long copies = (long long)d.copy_capacity * d.scope_capacity;
  if (copies > (1LL << 26)) copies = 1LL << 26;
  d.copy_capacity = (int)copies;
  saved_scope stack_scopes[STACK_SCOPES];
  print_template stack_copies[STACK_COPIES];
  saved_scope *heap_scopes = nullptr;
  print_template *heap_copies = nullptr;
  d.scopes = stack_scopes;
  d.copies = stack_copies;
  if (d.scope_capacity > STACK_SCOPES) {
    heap_scopes = (saved_scope *)malloc(sizeof(saved_scope) * (size_t)d.scope_capacity);
    d.scopes = heap_scopes;
  }
  if (d.copy_capacity > STACK_COPIES) {
    heap_copies = (print_template *)malloc(sizeof(print_template) * (size_t)d.copy_capacity);
    d.copies = heap_copies;
  }
  // A failed allocation is turned into an ordinary print failure. The call below then produces no
  // text and does not touch the missing arrays.
  if (!d.scopes || !d.copies) d.failed = 1;
  demangle_print_guarded(&d, options, root);
  // The final flush happens even when the buffer is empty.
  d.buf[d.fill] = '\0';
  callback(d.buf, d.fill, opaque);
  d.flush_count++;
  // These are null when the stack arrays were enough, and free accepts null.
  free(heap_scopes);
  free(heap_copies);
  return !d.failed;
}

// Callback that collects chunks in one terminated string; SINK must point to a growable_string.
// After a failed allocation the flag makes later chunks be ignored, so a gap cannot appear in the
// text.
void append_to_growable_string(const char *text, size_t length, void *sink) {
  growable_string *g = (growable_string *)sink;
  if (g->failed) return;
  // The extra byte is for the terminator, which is not counted in len.
  uint64_t need = g->len + length + 1;
  if (need > g->alloc) {
    // Doubling keeps the number of reallocations low. With 8 bytes allocated, 5 in use and 10
    // arriving, 16 are needed and the size becomes 16. Starting from 2 matters for an empty
    // string, as doubling zero would not end.
    uint64_t size = g->alloc ? g->alloc : 2;
    while (size < need) size *= 2;
    char *buf = (char *)realloc(g->buf, size);
    if (!buf) {
      // realloc leaves the old block in place when it fails, so it has to be released here.
      free(g->buf);
      g->buf = nullptr;
      g->len = 0;
      g->alloc = 0;
      g->failed = 1;
      return;
    }
    g->buf = buf;
    g->alloc = size;
  }
  memcpy(g->buf + g->len, text, length);
  g->len += length;
  // Written for empty chunks too, so the final flush leaves a valid string even if no text was
  // printed.
  g->buf[g->len] = '\0';
}

// Returns a heap string that the caller must release with free. On null, *allocated tells the
// cause: 0 means that the tree could not be printed, 1 that memory ran out.
char *print_demangle_tree(int options, demangle_node *root, int estimate, size_t *allocated) {
  growable_string g = {nullptr, 0, 0, 0};
  // The estimate is rounded up to a power of two, so 100 gives 128. Zero or a negative estimate
  // starts with 2 bytes, and the string grows as needed.
  uint64_t size = 2;
  while (estimate > 0 && size < (uint64_t)estimate) size *= 2;
  g.buf = (char *)malloc(size);
  if (g.buf) g.alloc = size;
  else g.failed = 1;
  if (!print_demangle_tree_with_callback(options, root, append_to_growable_string, &g)) {
    // The buffer may hold the text printed before the failure, or be null after a failed
    // allocation; free handles both.
    free(g.buf);
    *allocated = 0;
    return nullptr;
  }
  *allocated = g.failed ? 1 : (size_t)g.alloc;
  return g.buf;
}
