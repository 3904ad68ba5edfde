// Demangler parser: builds a tree of demangle_node records from a name
// mangled by the common C++ ABI of x86-64 Linux.  Every node and substitution slot comes
// from arrays the caller sized from the input; nothing is allocated here.
#include <limits.h>
#include <string.h>

#include "support/demangle-internal.h"

// The parse recurses once per nesting level of the input; this bounds the
// stack it can use even when the input-length limit is lifted.
enum { PARSE_DEPTH_LIMIT = 2048, FUNCTION_NESTING_LIMIT = 2048 };

// Plain ASCII ranges, independent of the locale. The '\0' that peek gives at the end fails all
// three tests.
static int is_digit(int c) { return c >= '0' && c <= '9'; }
static int is_lower(int c) { return c >= 'a' && c <= 'z'; }
static int is_upper(int c) { return c >= 'A' && c <= 'Z'; }

// Gives '\0' at the end of the input, so the productions can test the next character without a
// bounds check of their own.
static char peek(demangle_parser *p) { return p->pos < p->end ? *p->pos : '\0'; }
static char peek_next(demangle_parser *p) {
  return p->pos + 1 < p->end ? p->pos[1] : '\0';
}
// Clamps to the end instead of failing. Callers that need N characters to be there must check the
// distance first, as parse_identifier does.
static void advance(demangle_parser *p, long n) {
  p->pos = (p->end - p->pos < n) ? p->end : p->pos + n;
}
// Stays in place at the end, so reading two characters from a one-character rest gives that
// character and then '\0'.
static char next_char(demangle_parser *p) {
  char c = peek(p);
  if (c) p->pos++;
  return c;
}
// Refuses '\0' as the wanted character, so the end of the input cannot be consumed like a letter.
static int check_char(demangle_parser *p, char c) {
  if (peek(p) != c || c == '\0') return 0;
  p->pos++;
  return 1;
}

// A guard for the recursive productions.
struct depth_guard {
  demangle_parser *p;
  int ok;
  // Counts the level even when the limit is passed, because the destructor takes one off in either
  // case. A production that declares a guard must test ok before it recurses.
  explicit depth_guard(demangle_parser *parser) : p(parser) { ok = ++p->depth <= PARSE_DEPTH_LIMIT; }
  ~depth_guard() { --p->depth; }
};

// These kinds wrap what they qualify in their left operand, so callers strip them by following
// pair.left.
int demangle_is_fnqual(int kind) {
  switch (kind) {
  case DK_RESTRICT_THIS: case DK_VOLATILE_THIS: case DK_CONST_THIS:
  case DK_REF_THIS: case DK_RVALUE_REF_THIS: case DK_TRANSACTION_SAFE:
  case DK_NOEXCEPT: case DK_THROW_SPEC:
    return 1;
  default:
    return 0;
  }
}

// A kind that stores something else in the union must be listed here; the default says yes, and
// its payload would then be read as two pointers.
int demangle_kind_has_pair(int kind) {
  switch (kind) {
  case DK_NAME: case DK_TEMPLATE_PARAM: case DK_FUNCTION_PARAM: case DK_CTOR:
  case DK_DTOR: case DK_OPERATOR: case DK_EXTENDED_OPERATOR: case DK_SUB_STD:
  case DK_LAMBDA: case DK_UNNAMED_TYPE: case DK_DEFAULT_ARG: case DK_BUILTIN:
  case DK_EXTENDED_BUILTIN: case DK_NUMBER: case DK_CHARACTER:
    return 0;
  default:
    return 1;
  }
}

// Leaves nodes and subs null; the caller must attach arrays of at least these capacities before
// parsing. Ten characters of input ask for 20 nodes and 10 substitution slots.
void init_demangle_parser(const char *text, int options, size_t length, demangle_parser *p) {
  memset(p, 0, sizeof *p);
  p->start = text;
  p->end = text + length;
  p->pos = text;
  p->options = options;
  // The test keeps the doubled length within int.
  p->node_capacity = (int)(length > INT_MAX / 2 ? INT_MAX : 2 * length);
  p->sub_capacity = (int)(length > INT_MAX ? INT_MAX : length);
  p->unresolved_state = 1;
}

// Hands out the next array slot, or null when the array is full, which makes the production fail.
// The slot is cleared here because the arrays arrive uninitialized and the printer's counters must
// start at 0.
static demangle_node *new_node(demangle_parser *p, int kind) {
  if (p->node_count >= p->node_capacity || !p->nodes) return nullptr;
  demangle_node *n = &p->nodes[p->node_count++];
  memset(n, 0, sizeof *n);
  n->kind = kind;
  return n;
}

// Refuses empty text, so a name of length 0 fails the production that wanted it. The text is not
// copied. A null node is accepted, which lets callers pass on an unchecked new_node result.
int demangle_fill_name(demangle_node *node, const char *text, int len) {
  if (!node || !text || len <= 0) return 0;
  node->kind = DK_NAME;
  node->u.name.text = text;
  node->u.name.len = len;
  return 1;
}

int demangle_fill_extended_operator(demangle_node *node, int args, demangle_node *name) {
  if (!node || args < 0 || !name) return 0;
  node->kind = DK_EXTENDED_OPERATOR;
  node->u.ext_op.args = args;
  node->u.ext_op.name = name;
  return 1;
}

// NAME is the class name to print. It is null when a constructor comes before any name, and the
// parse fails here.
int demangle_fill_constructor(demangle_node *node, int variant, demangle_node *name) {
  if (!node || !name || variant < 1 || variant > 5) return 0;
  node->kind = DK_CTOR;
  node->u.xtor.variant = variant;
  node->u.xtor.name = name;
  return 1;
}

int demangle_fill_destructor(demangle_node *node, int variant, demangle_node *name) {
  if (!node || !name || variant < 1 || variant > 5) return 0;
  node->kind = DK_DTOR;
  node->u.xtor.variant = variant;
  node->u.xtor.name = name;
  return 1;
}

// A refused name still uses up its slot, since the node is taken before the text is checked.
demangle_node *demangle_make_name(demangle_parser *p, const char *text, int len) {
  demangle_node *n = new_node(p, DK_NAME);
  if (!demangle_fill_name(n, text, len)) return nullptr;
  return n;
}

// Builds a pair node, refusing operands that the kind cannot do without.
demangle_node *demangle_make_node(demangle_parser *p, int kind, demangle_node *left, demangle_node *right) {
  // Callers pass the results of nested parses without checking them. A null operand is refused
  // here, so a failure deep in the input travels up through each enclosing node.
  switch (kind) {
  // Both operands.
  case DK_QUAL_NAME: case DK_LOCAL_NAME: case DK_TYPED_NAME: case DK_TAGGED_NAME:
  case DK_TEMPLATE: case DK_CONSTRUCTION_VTABLE: case DK_VENDOR_QUAL: case DK_PTRMEM:
  case DK_UNARY: case DK_BINARY: case DK_BINARY_ARGS: case DK_TRINARY:
  case DK_TRINARY_ARG1: case DK_LITERAL: case DK_LITERAL_NEG: case DK_VENDOR_EXPR:
  case DK_COMPOUND_NAME: case DK_VECTOR: case DK_CLONE: case DK_MODULE_ENTITY:
  case DK_REFTEMP:
    if (!left || !right) return nullptr;
    break;
  // The left operand only.
  case DK_VTABLE: case DK_VTT: case DK_TYPEINFO: case DK_TYPEINFO_NAME:
  case DK_TYPEINFO_FN: case DK_THUNK: case DK_VIRTUAL_THUNK: case DK_COVARIANT_THUNK:
  case DK_JAVA_CLASS: case DK_GUARD: case DK_TLS_INIT: case DK_TLS_WRAPPER:
  case DK_HIDDEN_ALIAS: case DK_TRANSACTION_CLONE: case DK_NONTRANSACTION_CLONE:
  case DK_TPARM_OBJECT: case DK_MODULE_INIT: case DK_GLOBAL_CTORS: case DK_GLOBAL_DTORS:
  case DK_JAVA_RESOURCE: case DK_POINTER: case DK_REFERENCE: case DK_RVALUE_REFERENCE:
  case DK_COMPLEX: case DK_IMAGINARY: case DK_VENDOR_TYPE: case DK_CAST:
  case DK_CONVERSION: case DK_PACK_EXPANSION: case DK_DECLTYPE: case DK_NULLARY:
  case DK_TRINARY_ARG2: case DK_STRUCTURED_BINDING: case DK_TPARM_NONTYPE:
  case DK_TPARM_TEMPLATE: case DK_TPARM_PACK: case DK_TEMPLATE_HEAD:
    if (!left) return nullptr;
    break;
  // The right operand only.
  case DK_ARRAY_TYPE: case DK_INITIALIZER_LIST: case DK_MODULE_NAME: case DK_MODULE_PARTITION:
    if (!right) return nullptr;
    break;
  // Operands optional, or filled in later.
  case DK_FUNCTION_TYPE: case DK_RESTRICT: case DK_VOLATILE: case DK_CONST:
  case DK_RESTRICT_THIS: case DK_VOLATILE_THIS: case DK_CONST_THIS: case DK_REF_THIS:
  case DK_RVALUE_REF_THIS: case DK_TRANSACTION_SAFE: case DK_NOEXCEPT:
  case DK_THROW_SPEC: case DK_ARGLIST: case DK_TEMPLATE_ARGLIST: case DK_TPARM_TYPE:
    // Null has a meaning for these: an argument list cell with a null left operand is an empty
    // list, and qualifiers get their left operand after they are made.
    break;
  // A new pair kind must be added to one of the groups above, or every attempt to build it fails.
  default:
    return nullptr;
  }
  demangle_node *n = new_node(p, kind);
  if (!n) return nullptr;
  n->u.pair.left = left;
  n->u.pair.right = right;
  return n;
}

static demangle_node *make_number_node(demangle_parser *p, int kind, int num, demangle_node *sub) {
  demangle_node *n = new_node(p, kind);
  if (!n) return nullptr;
  n->u.unary_num.num = num;
  n->u.unary_num.sub = sub;
  return n;
}

// Serves DK_TEMPLATE_PARAM and DK_FUNCTION_PARAM, which both keep just a number. "T_" arrives as 0
// and "T0_" as 1.
static demangle_node *make_template_param(demangle_parser *p, int kind, int64_t num) {
  demangle_node *n = new_node(p, kind);
  if (!n) return nullptr;
  n->u.number.value = num;
  return n;
}

// Some letters have a table entry without a name; they stand for no type and fail here.
static demangle_node *make_builtin(demangle_parser *p, const demangle_builtin_type *t) {
  if (!t->name) return nullptr;
  demangle_node *n = new_node(p, DK_BUILTIN);
  if (!n) return nullptr;
  n->u.builtin.type = t;
  p->expansion += t->len;
  return n;
}

static demangle_node *make_character(demangle_parser *p, int c) {
  demangle_node *n = new_node(p, DK_CHARACTER);
  if (!n) return nullptr;
  n->u.character.ch = c;
  return n;
}

// The order of the calls is the numbering: the first entry is "S_", the next "S0_", then "S1_".
// One candidate too many or too few shifts the meaning of all later references. A null node is
// refused, so callers can record an unchecked result.
static int add_substitution(demangle_parser *p, demangle_node *n) {
  if (!n || p->sub_count >= p->sub_capacity || !p->subs) return 0;
  p->subs[p->sub_count++] = n;
  return 1;
}

// ---------------------------------------------------------------------
// Numbers and names.

// Optional "n", then the digits a grammar number requires.
static int demangle_parse_number(demangle_parser *p, int *out) {
  // The sign is taken even where a negative value makes no sense; such callers test the result.
  int negative = check_char(p, 'n');
  if (!is_digit(peek(p))) return 0;
  int value = 0;
  while (is_digit(peek(p))) {
    int d = next_char(p) - '0';
    // Tested before the multiplication so it cannot overflow. For "2147483647" the last step
    // compares 214748364 with 214748364 and passes; with a final 8 the bound is 214748363 and the
    // number is refused.
    if (value > (INT_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  *out = negative ? -value : value;
  return 1;
}

// "_" is 0, NUMBER "_" is NUMBER + 1.
static int parse_compact_number(demangle_parser *p) {
  // "4_" gives 5. Returns -1 on failure, so callers test for a negative result; INT_MAX is refused
  // because the increment would overflow.
  int num = 0;
  if (peek(p) != '_') {
    if (peek(p) == 'n' || !demangle_parse_number(p, &num) || num == INT_MAX) return -1;
    num++;
  }
  if (!check_char(p, '_')) return -1;
  return num;
}

// "_" is 0; base-36 digits and "_" are their value + 1.
static int parse_seq_id(demangle_parser *p) {
  // "A_" gives 10 + 1 = 11 and "10_" gives 36 + 1 = 37. The digits are 0-9 and A-Z; a lower-case
  // letter or the end of the input fails.
  unsigned id = 0;
  if (!check_char(p, '_')) {
    char c;
    while ((c = next_char(p)) != '_') {
      unsigned d;
      if (is_digit(c)) d = (unsigned)(c - '0');
      else if (is_upper(c)) d = (unsigned)(c - 'A' + 10);
      else return -1;
      // The largest digit is 35, so this bound keeps id * 36 + d within INT_MAX.
      if (id > (unsigned)(INT_MAX - 35) / 36) return -1;
      id = id * 36 + d;
    }
    ++id;
  }
  return (int)id;
}

static demangle_node *parse_identifier(demangle_parser *p, int len) {
  const char *name = p->pos;
  // Checked here because advance would clamp, and a name that runs over the end would pass as a
  // shorter one.
  if (p->end - p->pos < len) return nullptr;
  advance(p, len);
  // In Java mode a "$" right after the identifier is a separator and does not become part of the
  // name.
  if ((p->options & DEMANGLE_JAVA) && peek(p) == '$') advance(p, 1);
  // The anonymous namespace carries a file-specific name.
  if (len >= 10 && memcmp(name, "_GLOBAL_", 8) == 0
      && (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N') {
    static const char anon[] = "(anonymous namespace)";
    // The 21 characters shown replace the LEN characters read: for "_GLOBAL__N_1", of length 12,
    // the estimate grows by 9.
    p->expansion -= len - (int)(sizeof anon - 1);
    return demangle_make_name(p, anon, (int)sizeof anon - 1);
  }
  return demangle_make_name(p, name, len);
}

static demangle_node *demangle_parse_source_name(demangle_parser *p) {
  int len;
  // "3foo" reads the length 3 and then that many characters. The number parser accepts a leading
  // "n", so lengths below 1 are refused here.
  if (!demangle_parse_number(p, &len) || len <= 0) return nullptr;
  demangle_node *n = parse_identifier(p, len);
  // A constructor or destructor that follows takes its class name from here.
  p->last_name = n;
  return n;
}

// Accepts "_3" as well as "__12_", and returns 1 when there is no discriminator. The value is
// checked but not kept, since nothing of it is shown. After "__", a number of 10 or more needs the
// closing "_".
static int demangle_parse_discriminator(demangle_parser *p) {
  // "_" + digit, or "__": a lone "_" after a name belongs to what follows
  // (the sequence number of a reference temporary).
  if (peek(p) != '_' || !(is_digit(peek_next(p)) || peek_next(p) == '_')) return 1;
  advance(p, 1);
  int num, twice = 0;
  if (peek(p) == '_') {
    advance(p, 1);
    twice = 1;
  }
  if (!demangle_parse_number(p, &num) || num < 0) return 0;
  if (num >= 10 && twice && !check_char(p, '_')) return 0;
  return 1;
}

static demangle_node *demangle_parse_template_args(demangle_parser *p);
static demangle_node *demangle_parse_expression(demangle_parser *p);
static demangle_node *parse_expression_1(demangle_parser *p);
static demangle_node *parse_name(demangle_parser *p);
static demangle_node *demangle_parse_prefix(demangle_parser *p, int record);
static demangle_node *parse_template_arg(demangle_parser *p);
static demangle_node *parse_bare_function_type(demangle_parser *p, int has_return);
static demangle_node *demangle_parse_function_type(demangle_parser *p);

// Each "B" plus source name wraps the name once more, so in "3fooB5cxx11" the name foo gets the
// tag cxx11.
static demangle_node *parse_abi_tags(demangle_parser *p, demangle_node *n) {
  demangle_node *hold = p->last_name;
  while (n && peek(p) == 'B') {
    advance(p, 1);
    n = demangle_make_node(p, DK_TAGGED_NAME, n, demangle_parse_source_name(p));
  }
  // The tags went through demangle_parse_source_name, which set last_name; without the restore a
  // following constructor would be named after the tag.
  p->last_name = hold;
  return n;
}

static demangle_node *demangle_parse_operator_name(demangle_parser *p) {
  char c1 = next_char(p);
  char c2 = next_char(p);
  // The digit after "v" is the operand count, and the operator's name follows as a source name.
  if (c1 == 'v' && is_digit(c2)) {
    demangle_node *n = new_node(p, DK_EXTENDED_OPERATOR);
    if (!demangle_fill_extended_operator(n, c2 - '0', demangle_parse_source_name(p))) return nullptr;
    return n;
  }
  if (c1 == 'c' && c2 == 'v') {
    int was_conversion = p->in_conversion;
    // Inside an expression "cv" is a cast, elsewhere the name of a conversion operator. The flag
    // also tells demangle_parse_type that template arguments after the type may belong to the
    // operator. The old value comes back below because the type can contain further operators.
    p->in_conversion = !p->in_expression;
    demangle_node *type = demangle_parse_type(p);
    demangle_node *n = demangle_make_node(p, p->in_conversion ? DK_CONVERSION : DK_CAST, type, nullptr);
    p->in_conversion = was_conversion;
    return n;
  }
  // Halving search over a table sorted by the two code characters. hi is exclusive and starts at
  // the last index, so the last entry is never compared and cannot be matched.
  int lo = 0, hi = (int)(sizeof demangle_operator_table / sizeof demangle_operator_table[0]) - 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    const demangle_operator *op = &demangle_operator_table[mid];
    if (c1 == op->code[0] && c2 == op->code[1]) {
      demangle_node *n = new_node(p, DK_OPERATOR);
      if (!n) return nullptr;
      n->u.oper.op = op;
      return n;
    }
    if (c1 < op->code[0] || (c1 == op->code[0] && c2 < op->code[1]))
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

static demangle_node *parse_ctor_dtor_name(demangle_parser *p) {
  // The class name is whatever source name, standard abbreviation, closure or unnamed type was
  // read last. That is why the list and tag parsers put last_name back.
  demangle_node *last = p->last_name;
  if (last) {
    if (last->kind == DK_NAME) p->expansion += last->u.name.len;
    else if (last->kind == DK_SUB_STD) p->expansion += last->u.name.len;
  }
  char c = peek(p);
  if (c == 'C') {
    int inheriting = peek_next(p) == 'I';
    advance(p, inheriting ? 2 : 1);
    char v = next_char(p);
    if (v < '1' || v > '5' || (inheriting && v > '2')) return nullptr;
    // "CI1" and "CI2" are followed by a base class type. It is parsed to get past it and to record
    // its substitutions, which later references count, but it is not kept in the node.
    if (inheriting && !demangle_parse_type(p)) return nullptr;
    demangle_node *n = new_node(p, DK_CTOR);
    if (!demangle_fill_constructor(n, v - '0', last)) return nullptr;
    return n;
  }
  if (c == 'D') {
    advance(p, 1);
    // The digits 0, 1 and 2 become variants 1, 2 and 3, while 4 and 5 keep their value; 3 is
    // refused. Callers of is_mangled_destructor thus get a nonzero result for "D0".
    int variant;
    switch (next_char(p)) {
    case '0': variant = 1; break;
    case '1': variant = 2; break;
    case '2': variant = 3; break;
    case '4': variant = 4; break;
    case '5': variant = 5; break;
    default: return nullptr;
    }
    demangle_node *n = new_node(p, DK_DTOR);
    if (!demangle_fill_destructor(n, variant, last)) return nullptr;
    return n;
  }
  return nullptr;
}

// A parameter list: types up to "E", "." or the end.
static demangle_node *parse_parmlist(demangle_parser *p) {
  // tail points at the slot where the next cell goes, first the list head and then the right
  // operand of the last cell. This appends in order without walking the list.
  demangle_node *list = nullptr, **tail = &list;
  for (;;) {
    char c = peek(p);
    if (c == '\0' || c == 'E' || c == '.') break;
    if ((c == 'R' || c == 'O') && peek_next(p) == 'E') break;  // a ref-qualifier ends it
    demangle_node *type = demangle_parse_type(p);
    if (!type) return nullptr;
    *tail = demangle_make_node(p, DK_ARGLIST, type, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.pair.right;
  }
  // A function without parameters must say "v", so an empty list here is an error and not an empty
  // parameter list.
  if (!list) return nullptr;
  // A lone "v" is the empty list.
  demangle_node *first = list->u.pair.left;
  if (!list->u.pair.right && first->kind == DK_BUILTIN
      && first->u.builtin.type->literal_class == DL_VOID) {
    // make_builtin counted the type's name, which is not going to be printed. The cell stays with
    // a null left operand, so callers can tell an empty list from a failure.
    p->expansion -= first->u.builtin.type->len;
    list->u.pair.left = nullptr;
  }
  return list;
}

// Lambda template heads: Ty, Tn type, Tt head E, Tp param.
static demangle_node *parse_template_head_parm(demangle_parser *p);

// The parameters are chained through their own right operands, without list cells around them.
// Null means either no parameter or a failure, and the callers treat both as failure.
static demangle_node *demangle_parse_template_head(demangle_parser *p) {
  demangle_node *head = nullptr, **tail = &head;
  // The second letter matters: "T_" or "T0_" here would be an ordinary template parameter that
  // starts the function's parameter list.
  while (peek(p) == 'T' && (peek_next(p) == 'y' || peek_next(p) == 'n'
                            || peek_next(p) == 't' || peek_next(p) == 'p')) {
    demangle_node *parm = parse_template_head_parm(p);
    if (!parm) return nullptr;
    *tail = parm;
    tail = &parm->u.pair.right;
  }
  return head;
}

static demangle_node *parse_template_head_parm(demangle_parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  // The caller has seen the "T"; the letter after it selects the kind of parameter.
  advance(p, 1);
  switch (next_char(p)) {
  case 'y':
    return demangle_make_node(p, DK_TPARM_TYPE, nullptr, nullptr);
  case 'n':
    return demangle_make_node(p, DK_TPARM_NONTYPE, demangle_parse_type(p), nullptr);
  case 't': {
    // A template template parameter carries a head of its own that "E" closes, so heads can nest;
    // the depth guard bounds that.
    demangle_node *head = demangle_parse_template_head(p);
    if (!head || !check_char(p, 'E')) return nullptr;
    return demangle_make_node(p, DK_TPARM_TEMPLATE,
                              demangle_make_node(p, DK_TEMPLATE_HEAD, head, nullptr), nullptr);
  }
  case 'p': {
    if (peek(p) != 'T') return nullptr;
    // "TpTy" is a pack of types. The parameter after "Tp" is read by this same function, and a
    // pack directly inside a pack is refused.
    demangle_node *parm = parse_template_head_parm(p);
    if (!parm || parm->kind == DK_TPARM_PACK) return nullptr;
    return demangle_make_node(p, DK_TPARM_PACK, parm, nullptr);
  }
  default:
    return nullptr;
  }
}

static demangle_node *parse_lambda(demangle_parser *p) {
  advance(p, 2);  // "Ul"
  demangle_node *head = nullptr;
  // Tells a generic lambda's template head from a first parameter type that is a template
  // parameter such as "T_".
  char n = peek_next(p);
  if (peek(p) == 'T' && (n == 'y' || n == 'n' || n == 't' || n == 'p')) {
    head = demangle_parse_template_head(p);
    if (!head) return nullptr;
  }
  demangle_node *parms = parse_parmlist(p);
  if (!parms || !check_char(p, 'E')) return nullptr;
  if (head) {
    // A generic lambda gets one operand that joins head and parameters, so the node's sub is
    // either a DK_TEMPLATE_HEAD or a plain argument list.
    parms = demangle_make_node(p, DK_TEMPLATE_HEAD, head, parms);
    if (!parms) return nullptr;
  }
  // "UlvE_" is number 0 and "UlvE0_" number 1.
  int num = parse_compact_number(p);
  if (num < 0) return nullptr;
  // Not a substitution candidate of its own: the prefix or type that it
  // ends is.
  return make_number_node(p, DK_LAMBDA, num, parms);
}

static demangle_node *parse_unnamed_type(demangle_parser *p) {
  advance(p, 2);  // "Ut"
  int num = parse_compact_number(p);
  if (num < 0) return nullptr;
  return make_number_node(p, DK_UNNAMED_TYPE, num, nullptr);
}

static int parse_module_name(demangle_parser *p, demangle_node **module) {
  // Each component takes the earlier ones as its left operand, so "W3fooW3bar" becomes bar inside
  // foo. Each level is a substitution candidate on its own. Without a "W" the result is success
  // and *MODULE stays as it was.
  while (peek(p) == 'W') {
    advance(p, 1);
    int kind = DK_MODULE_NAME;
    if (peek(p) == 'P') {
      kind = DK_MODULE_PARTITION;
      advance(p, 1);
    }
    demangle_node *name = demangle_parse_source_name(p);
    if (!name) return 0;
    *module = demangle_make_node(p, kind, *module, name);
    if (!add_substitution(p, *module)) return 0;
  }
  return 1;
}

// The first letter picks the production; a letter that fits none leaves n null and so fails.
// Module components come first in the input, but the node joining them to the name is built after
// the name.
static demangle_node *demangle_parse_unqualified_name(demangle_parser *p) {
  demangle_node *module = nullptr;
  if (!parse_module_name(p, &module)) return nullptr;
  demangle_node *n = nullptr;
  char c = peek(p);
  if (is_digit(c)) {
    n = demangle_parse_source_name(p);
  } else if (is_lower(c)) {
    // Saved because the "on" form clears the flag, while the surrounding expression must go on
    // reading "cv" as a cast.
    int was_expression = p->in_expression;
    if (c == 'o' && peek_next(p) == 'n') {
      advance(p, 2);
      p->in_expression = 0;  // "on" cv names a conversion operator
    }
    n = demangle_parse_operator_name(p);
    p->in_expression = was_expression;
    if (n && n->kind == DK_OPERATOR) {
      p->expansion += n->u.oper.op->len + 9;
      // After "li" comes a source name that belongs to the operator, so the two are joined in a
      // unary node.
      if (strcmp(n->u.oper.op->code, "li") == 0)
        n = demangle_make_node(p, DK_UNARY, n, demangle_parse_source_name(p));
    }
  } else if (c == 'D' && peek_next(p) == 'C') {
    advance(p, 2);
    demangle_node *list = nullptr, **tail = &list;
    // Reads at least one name: "DC1a1bE" gives a list of a and b. An input that ends before "E"
    // fails at the next source name.
    do {
      *tail = demangle_make_node(p, DK_ARGLIST, demangle_parse_source_name(p), nullptr);
      if (!*tail) return nullptr;
      tail = &(*tail)->u.pair.right;
    } while (!check_char(p, 'E'));
    n = demangle_make_node(p, DK_STRUCTURED_BINDING, list, nullptr);
  } else if (c == 'C' || c == 'D') {
    n = parse_ctor_dtor_name(p);
  } else if (c == 'L') {
    // The "L" is dropped without a trace in the tree. Such a name may carry a discriminator, which
    // is read past here.
    advance(p, 1);
    n = demangle_parse_source_name(p);
    if (n && !demangle_parse_discriminator(p)) return nullptr;
  } else if (c == 'U') {
    if (peek_next(p) == 't') n = parse_unnamed_type(p);
    else if (peek_next(p) == 'l') n = parse_lambda(p);
    // The class a constructor or destructor after it belongs to.
    if (n) p->last_name = n;
  }
  if (n && module) n = demangle_make_node(p, DK_MODULE_ENTITY, n, module);
  if (n && peek(p) == 'B') n = parse_abi_tags(p, n);
  return n;
}

// "S_", "S" seq-id "_", or one of the standard abbreviations.
static demangle_node *demangle_parse_substitution(demangle_parser *p, int prefix) {
  if (!check_char(p, 'S')) return nullptr;
  char c = next_char(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // Steps back so that parse_seq_id sees the whole number, including the lone "_" of the first
    // entry.
    p->pos--;
    int id = parse_seq_id(p);
    // Only entries recorded so far can be named: with two candidates, "S_" and "S0_" are valid and
    // "S1_" fails.
    if (id < 0 || id >= p->sub_count) return nullptr;
    return p->subs[id];
  }
  int verbose = (p->options & DEMANGLE_VERBOSE) != 0;
  if (!verbose && prefix) {
    char n = peek(p);
    // Before a constructor or destructor the full class name is used, as the member is named after
    // the class template and not after its abbreviation.
    if (n == 'C' || n == 'D') verbose = 1;
  }
  for (const demangle_standard_sub &s : demangle_standard_substitutions) {
    if (s.code != c) continue;
    // The text of an abbreviation is no source name, so the class name for a following constructor
    // has to come from the table.
    if (s.ctor_name) p->last_name = demangle_make_name(p, s.ctor_name, s.ctor_len);
    demangle_node *n = new_node(p, DK_SUB_STD);
    if (!n) return nullptr;
    n->u.name.text = verbose ? s.full_text : s.short_text;
    n->u.name.len = verbose ? s.full_len : s.short_len;
    p->expansion += n->u.name.len;
    if (peek(p) == 'B') {
      n = parse_abi_tags(p, n);
      // An abbreviation alone is no candidate, but with a tag it is a new entity and takes the
      // next number.
      if (!add_substitution(p, n)) return nullptr;
    }
    return n;
  }
  return nullptr;
}

static demangle_node *parse_template_param(demangle_parser *p) {
  if (!check_char(p, 'T')) return nullptr;
  // The first parameter is "T_" and the second "T0_", stored as 0 and 1.
  int num = parse_compact_number(p);
  if (num < 0) return nullptr;
  return make_template_param(p, DK_TEMPLATE_PARAM, num);
}

// Qualifiers ahead of a type, or of a nested name (MEMBER_FN).  Returns
// where the qualified thing goes.
static demangle_node **parse_cv_qualifiers(demangle_parser *p, demangle_node **pret, int member_fn) {
  // The chain is built from the outside in: each new node goes into the left operand of the one
  // before. For "VKi" the result is volatile around const, and the returned slot is const's left
  // operand, which the caller must fill with the type.
  demangle_node **start = pret;
  for (;;) {
    char c = peek(p);
    if (!(c == 'r' || c == 'V' || c == 'K'
          || (c == 'D' && (peek_next(p) == 'x' || peek_next(p) == 'o'
                           || peek_next(p) == 'O' || peek_next(p) == 'w'))))
      break;
    advance(p, 1);
    int kind;
    demangle_node *right = nullptr;
    if (c == 'r') {
      kind = member_fn ? DK_RESTRICT_THIS : DK_RESTRICT;
      p->expansion += 10;
    } else if (c == 'V') {
      kind = member_fn ? DK_VOLATILE_THIS : DK_VOLATILE;
      p->expansion += 9;
    } else if (c == 'K') {
      kind = member_fn ? DK_CONST_THIS : DK_CONST;
      p->expansion += 6;
    } else {
      c = next_char(p);
      if (c == 'x') {
        kind = DK_TRANSACTION_SAFE;
        p->expansion += 17;
      } else if (c == 'o' || c == 'O') {
        kind = DK_NOEXCEPT;
        p->expansion += 9;
        if (c == 'O') {
          // "DO" carries an expression that "E" closes, while "Do" stands alone and keeps a null
          // right operand.
          right = demangle_parse_expression(p);
          if (!right || !check_char(p, 'E')) return nullptr;
        }
      } else {
        kind = DK_THROW_SPEC;
        p->expansion += 6;
        // "Dw" lists the thrown types up to "E"; parse_parmlist refuses an empty list.
        right = parse_parmlist(p);
        if (!right || !check_char(p, 'E')) return nullptr;
      }
    }
    *pret = demangle_make_node(p, kind, nullptr, right);
    if (!*pret) return nullptr;
    pret = &(*pret)->u.pair.left;
  }
  // Just the letter after the whole run tells that a function type follows, so the kinds are
  // changed afterwards. The nodes were made in the loop above and are not recorded yet, so no
  // other part of the tree sees the change.
  if (!member_fn && peek(p) == 'F') {
    // Qualifiers of a function type apply to its "this".
    for (demangle_node **q = start; q != pret; q = &(*q)->u.pair.left) {
      switch ((*q)->kind) {
      case DK_RESTRICT: (*q)->kind = DK_RESTRICT_THIS; break;
      case DK_VOLATILE: (*q)->kind = DK_VOLATILE_THIS; break;
      case DK_CONST: (*q)->kind = DK_CONST_THIS; break;
      default: break;
      }
    }
  }
  return pret;
}

// Wraps SUB when "R" or "O" follows and otherwise returns it as it is. The caller must be at the
// end of the parameter list, where these letters no longer start a reference type.
static demangle_node *parse_ref_qualifier(demangle_parser *p, demangle_node *sub) {
  char c = peek(p);
  if (c == 'R' || c == 'O') {
    advance(p, 1);
    p->expansion += c == 'R' ? 2 : 3;
    return demangle_make_node(p, c == 'R' ? DK_REF_THIS : DK_RVALUE_REF_THIS, sub, nullptr);
  }
  return sub;
}

static demangle_node *demangle_parse_function_type(demangle_parser *p) {
  // DEMANGLE_NO_RECURSE_LIMIT lifts this limit, but the depth guard in demangle_parse_type still
  // applies.
  if (!(p->options & DEMANGLE_NO_RECURSE_LIMIT) && p->function_nesting > FUNCTION_NESTING_LIMIT)
    return nullptr;
  if (!check_char(p, 'F')) return nullptr;
  p->function_nesting++;
  if (peek(p) == 'Y') advance(p, 1);  // extern "C" is not shown
  // A function type spells out its return type: "FivE" returns int and takes nothing.
  demangle_node *ret = parse_bare_function_type(p, 1);
  ret = parse_ref_qualifier(p, ret);
  // A missing "E" clears the result instead of returning at once, so that function_nesting is
  // still counted down.
  if (!check_char(p, 'E')) ret = nullptr;
  p->function_nesting--;
  return ret;
}

static demangle_node *parse_bare_function_type(demangle_parser *p, int has_return) {
  // "J" states that a return type is present, whatever the caller worked out from the name.
  if (peek(p) == 'J') {  // the first type is the return type
    advance(p, 1);
    has_return = 1;
  }
  demangle_node *ret = nullptr;
  if (has_return) {
    ret = demangle_parse_type(p);
    if (!ret) return nullptr;
  }
  demangle_node *parms = parse_parmlist(p);
  if (!parms) return nullptr;
  return demangle_make_node(p, DK_FUNCTION_TYPE, ret, parms);
}

static demangle_node *parse_array_type(demangle_parser *p) {
  if (!check_char(p, 'A')) return nullptr;
  demangle_node *dim = nullptr;
  // "A5_i" has the bound 5 and "A_i" none, which leaves the left operand null. Digits are kept as
  // text, so the size of the number does not matter; anything else is read as an expression.
  if (peek(p) != '_') {
    if (is_digit(peek(p))) {
      const char *s = p->pos;
      while (is_digit(peek(p))) advance(p, 1);
      dim = demangle_make_name(p, s, (int)(p->pos - s));
    } else {
      dim = demangle_parse_expression(p);
    }
    if (!dim) return nullptr;
  }
  if (!check_char(p, '_')) return nullptr;
  return demangle_make_node(p, DK_ARRAY_TYPE, dim, demangle_parse_type(p));
}

static demangle_node *parse_vector_type(demangle_parser *p) {
  demangle_node *dim;
  // "Dv4_f" has a plain count, while a "_" right after "Dv" announces an expression. The caller
  // has already read "Dv".
  if (peek(p) == '_') {
    advance(p, 1);
    dim = demangle_parse_expression(p);
  } else {
    const char *s = p->pos;
    int n;
    // The value in n is not used: the call checks the digits and moves past them, and the name
    // keeps their text.
    if (!demangle_parse_number(p, &n)) return nullptr;
    dim = demangle_make_name(p, s, (int)(p->pos - s));
  }
  if (!dim || !check_char(p, '_')) return nullptr;
  return demangle_make_node(p, DK_VECTOR, dim, demangle_parse_type(p));
}

static demangle_node *parse_extended_float(demangle_parser *p) {
  // "DF16b" has a table entry of its own and must be tested first: below, "16" would be read as
  // the width and "b" refused as a suffix.
  if (peek(p) == '1' && peek_next(p) == '6' && p->pos + 2 < p->end && p->pos[2] == 'b') {
    advance(p, 3);
    return make_builtin(p, &demangle_builtin_types[35]);
  }
  int bits;
  // The width is stored in 16 bits, so larger values are refused. "DF32x" gives width 32 and
  // suffix x; after "_" the suffix stays '\0'.
  if (!demangle_parse_number(p, &bits) || bits <= 0 || bits > INT16_MAX) return nullptr;
  char suffix = next_char(p);
  if (suffix != '_' && suffix != 'x') return nullptr;
  demangle_node *n = new_node(p, DK_EXTENDED_BUILTIN);
  if (!n) return nullptr;
  n->u.ext_builtin.type = &demangle_builtin_types[34];
  n->u.ext_builtin.bits = (int16_t)bits;
  n->u.ext_builtin.suffix = suffix == 'x' ? 'x' : '\0';
  p->expansion += demangle_builtin_types[34].len + 3;
  return n;
}

// Reads one type and records it as a substitution candidate unless it is a builtin or already one.
// In "PKc" the char is not recorded, const char becomes "S_" and the pointer "S0_". Inner types
// are recorded before outer ones because the recursion finishes first.
demangle_node *demangle_parse_type(demangle_parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'r' || c == 'V' || c == 'K'
      || (c == 'D' && (peek_next(p) == 'x' || peek_next(p) == 'o'
                       || peek_next(p) == 'O' || peek_next(p) == 'w'))) {
    demangle_node *ret = nullptr;
    // A function type after the qualifiers is parsed directly and not through this function, so
    // just its qualified form becomes a candidate. Another type behind them records itself as
    // usual.
    demangle_node **pret = parse_cv_qualifiers(p, &ret, 0);
    if (!pret) return nullptr;
    *pret = peek(p) == 'F' ? demangle_parse_function_type(p) : demangle_parse_type(p);
    if (!*pret) return nullptr;
    if ((*pret)->kind == DK_REF_THIS || (*pret)->kind == DK_RVALUE_REF_THIS) {
      // The ref-qualifier goes outside the cv-qualifiers.
      demangle_node *fn = *pret;
      *pret = fn->u.pair.left;
      fn->u.pair.left = ret;
      ret = fn;
    }
    // The whole run of qualifiers counts as one candidate: "VKi" adds a single entry and none for
    // the "Ki" inside it.
    if (!add_substitution(p, ret)) return nullptr;
    return ret;
  }

  // Cleared below for the forms that must not take a number, since a wrong entry would shift every
  // later reference.
  int can_subst = 1;
  demangle_node *ret = nullptr;
  switch (c) {
  case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g':
  case 'h': case 'i': case 'j': case 'l': case 'm': case 'n': case 'o':
  case 's': case 't': case 'v': case 'w': case 'x': case 'y': case 'z':
    advance(p, 1);
    // The table is indexed by letter, with "z" at 25; the two-letter "D" types use the entries
    // from 26 on.
    ret = make_builtin(p, &demangle_builtin_types[c - 'a']);
    can_subst = 0;
    break;
  case 'u':
    advance(p, 1);
    ret = demangle_make_node(p, DK_VENDOR_TYPE, demangle_parse_source_name(p), nullptr);
    break;
  case 'F':
    ret = demangle_parse_function_type(p);
    break;
  case '0': case '1': case '2': case '3': case '4': case '5': case '6':
  case '7': case '8': case '9': case 'N': case 'Z':
    ret = parse_name(p);
    break;
  case 'A':
    ret = parse_array_type(p);
    break;
  case 'M': {
    advance(p, 1);
    // The class is parsed in a statement of its own because C++ does not fix the order in which
    // two arguments are evaluated, and the input has the class first.
    demangle_node *cls = demangle_parse_type(p);
    if (!cls) return nullptr;
    ret = demangle_make_node(p, DK_PTRMEM, cls, demangle_parse_type(p));
    break;
  }
  case 'T':
    ret = parse_template_param(p);
    if (ret && peek(p) == 'I') {
      if (!p->in_conversion) {
        // The template parameter is a candidate by itself and must be recorded before its
        // arguments are parsed. The combination with the arguments is recorded at the end.
        if (!add_substitution(p, ret)) return nullptr;
        ret = demangle_make_node(p, DK_TEMPLATE, ret, demangle_parse_template_args(p));
      } else {
        // In a conversion operator's type, T_ I... may instead be the
        // operator's own template arguments: take it only when a second
        // argument list follows.
        const char *hold_pos = p->pos;
        // Saves the position, both counters and last_name. Setting the counters back frees the
        // nodes and substitutions of the trial parse, so the same text can be parsed again as the
        // operator's arguments.
        int hold_nodes = p->node_count, hold_subs = p->sub_count;
        demangle_node *hold_last = p->last_name;
        demangle_node *args = demangle_parse_template_args(p);
        // In "cvT_IiE" the one list belongs to the operator and is given back; in "cvT_IiEIcE" the
        // first list belongs to the type.
        if (peek(p) != 'I') {
          p->pos = hold_pos;
          p->node_count = hold_nodes;
          p->sub_count = hold_subs;
          p->last_name = hold_last;
        } else {
          if (!add_substitution(p, ret)) return nullptr;
          ret = demangle_make_node(p, DK_TEMPLATE, ret, args);
        }
      }
    }
    break;
  case 'S': {
    char n = peek_next(p);
    // A numbered reference is already in the table and is not recorded again, but with template
    // arguments, as in "S0_IiE", it forms a new type. Lower-case letters are left to parse_name,
    // which also handles "St" names.
    if (is_digit(n) || n == '_' || is_upper(n)) {
      ret = demangle_parse_substitution(p, 0);
      if (ret && peek(p) == 'I')
        ret = demangle_make_node(p, DK_TEMPLATE, ret, demangle_parse_template_args(p));
      else
        can_subst = 0;
    } else {
      ret = parse_name(p);
      // A standard abbreviation is a complete type, not a new candidate.
      if (ret && ret->kind == DK_SUB_STD) can_subst = 0;
    }
    break;
  }
  case 'O': case 'P': case 'R': case 'C': case 'G': {
    advance(p, 1);
    int kind = c == 'O' ? DK_RVALUE_REFERENCE : c == 'P' ? DK_POINTER
             : c == 'R' ? DK_REFERENCE : c == 'C' ? DK_COMPLEX : DK_IMAGINARY;
    // The letter applies to the whole type after it, so "PRi" is a pointer around a reference; a
    // failure inside gives null and is refused by demangle_make_node.
    ret = demangle_make_node(p, kind, demangle_parse_type(p), nullptr);
    break;
  }
  case 'U': {
    if (peek_next(p) == 'l' || peek_next(p) == 't') {  // a closure or unnamed type
      ret = parse_name(p);
      break;
    }
    advance(p, 1);
    // The qualifier comes first in the input and has to be parsed before the type, although the
    // node holds the type on the left.
    demangle_node *qual = demangle_parse_source_name(p);
    if (qual && peek(p) == 'I') qual = demangle_make_node(p, DK_TEMPLATE, qual, demangle_parse_template_args(p));
    if (!qual) return nullptr;
    ret = demangle_make_node(p, DK_VENDOR_QUAL, demangle_parse_type(p), qual);
    break;
  }
  case 'D':
    // Most two-letter types behave like builtins and take no number; decltype, pack expansions and
    // vectors set this back to 1.
    can_subst = 0;
    advance(p, 1);
    c = next_char(p);
    switch (c) {
    case 'T': case 't':
      ret = demangle_make_node(p, DK_DECLTYPE, demangle_parse_expression(p), nullptr);
      if (ret && !check_char(p, 'E')) ret = nullptr;
      can_subst = 1;
      break;
    case 'p':
      ret = demangle_make_node(p, DK_PACK_EXPANSION, demangle_parse_type(p), nullptr);
      can_subst = 1;
      break;
    case 'a':
      ret = demangle_make_name(p, "auto", 4);
      break;
    case 'c':
      ret = demangle_make_name(p, "decltype(auto)", 14);
      break;
    case 'd': ret = make_builtin(p, &demangle_builtin_types[26]); break;
    case 'e': ret = make_builtin(p, &demangle_builtin_types[27]); break;
    case 'f': ret = make_builtin(p, &demangle_builtin_types[28]); break;
    case 'h': ret = make_builtin(p, &demangle_builtin_types[29]); break;
    case 'u': ret = make_builtin(p, &demangle_builtin_types[30]); break;
    case 's': ret = make_builtin(p, &demangle_builtin_types[31]); break;
    case 'i': ret = make_builtin(p, &demangle_builtin_types[32]); break;
    case 'n': ret = make_builtin(p, &demangle_builtin_types[33]); break;
    case 'F': ret = parse_extended_float(p); break;
    case 'v':
      ret = parse_vector_type(p);
      can_subst = 1;
      break;
    default:
      return nullptr;
    }
    break;
  default:
    return nullptr;
  }
  // A full substitution array fails the parse, since going on without the entry would make later
  // references point at the wrong type.
  if (ret && can_subst && !add_substitution(p, ret)) return nullptr;
  return ret;
}

static demangle_node *demangle_parse_template_args(demangle_parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  // An argument can contain source names. In "N1AI1BEC1Ev" the constructor must be named A, and
  // without the restore below it would be named B.
  demangle_node *hold_last = p->last_name;
  if (peek(p) != 'I' && peek(p) != 'J') return nullptr;
  advance(p, 1);
  // "IE" is a valid empty list, returned as a cell with a null left operand because null itself
  // means failure.
  if (check_char(p, 'E')) return demangle_make_node(p, DK_TEMPLATE_ARGLIST, nullptr, nullptr);
  demangle_node *list = nullptr, **tail = &list;
  do {
    demangle_node *a = parse_template_arg(p);
    if (!a) return nullptr;
    *tail = demangle_make_node(p, DK_TEMPLATE_ARGLIST, a, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.pair.right;
  } while (!check_char(p, 'E'));
  p->last_name = hold_last;
  return list;
}

static demangle_node *demangle_parse_literal(demangle_parser *p);

// The argument is not recorded here as such; a type argument records itself in
// demangle_parse_type. A nested "I" or "J" is an argument pack and comes back as a list inside the
// list.
static demangle_node *parse_template_arg(demangle_parser *p) {
  switch (peek(p)) {
  case 'X': {
    advance(p, 1);
    demangle_node *e = demangle_parse_expression(p);
    if (!e || !check_char(p, 'E')) return nullptr;
    return e;
  }
  case 'L':
    return demangle_parse_literal(p);
  case 'I': case 'J':
    return demangle_parse_template_args(p);
  default:
    return demangle_parse_type(p);
  }
}

// "Li5E" becomes a literal of type int with the text "5", and "Lin5E" the negative kind with the
// same text.
static demangle_node *demangle_parse_literal(demangle_parser *p) {
  if (!check_char(p, 'L')) return nullptr;
  demangle_node *ret;
  // An external name such as "L_Z3foovE". With top_level 0 the "_" may be missing, which is why
  // "Z" is accepted too.
  if (peek(p) == '_' || peek(p) == 'Z') {
    ret = demangle_parse_mangled_name(p, 0);
  } else {
    demangle_node *type = demangle_parse_type(p);
    if (!type) return nullptr;
    // Takes back the length that make_builtin added for the type's name.
    if (type->kind == DK_BUILTIN && type->u.builtin.type->literal_class != DL_DEFAULT)
      p->expansion -= type->u.builtin.type->len;
    if (type->kind == DK_BUILTIN && type->u.builtin.type == &demangle_builtin_types[33]
        && peek(p) == 'E') {
      advance(p, 1);
      return type;  // nullptr has no value
    }
    int kind = DK_LITERAL;
    if (peek(p) == 'n') {
      kind = DK_LITERAL_NEG;
      advance(p, 1);
    }
    const char *s = p->pos;
    // The value is kept as the text up to "E" and not interpreted. An empty value is refused when
    // the name is made, and an input that ends before "E" fails.
    while (peek(p) != 'E') {
      if (peek(p) == '\0') return nullptr;
      advance(p, 1);
    }
    ret = demangle_make_node(p, kind, type, demangle_make_name(p, s, (int)(p->pos - s)));
  }
  if (!ret || !check_char(p, 'E')) return nullptr;
  return ret;
}

// Expressions up to TERMINATOR, as an argument list.
static demangle_node *parse_exprlist(demangle_parser *p, char terminator) {
  // An empty list is a cell without an operand, not null, so a call without arguments differs from
  // a failed parse.
  if (check_char(p, terminator)) return demangle_make_node(p, DK_ARGLIST, nullptr, nullptr);
  demangle_node *list = nullptr, **tail = &list;
  do {
    demangle_node *e = parse_expression_1(p);
    if (!e) return nullptr;
    *tail = demangle_make_node(p, DK_ARGLIST, e, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.pair.right;
  } while (!check_char(p, terminator));
  return list;
}

// Same list as in demangle_parse_template_args, but the caller has already read what comes before
// the arguments. last_name is kept for the same reason as there.
static demangle_node *parse_template_args_to_e(demangle_parser *p) {
  // Vendor expressions and sizeof... carry "args E" without the "I".
  demangle_node *hold_last = p->last_name;
  if (check_char(p, 'E')) return demangle_make_node(p, DK_TEMPLATE_ARGLIST, nullptr, nullptr);
  demangle_node *list = nullptr, **tail = &list;
  do {
    demangle_node *a = parse_template_arg(p);
    if (!a) return nullptr;
    *tail = demangle_make_node(p, DK_TEMPLATE_ARGLIST, a, nullptr);
    if (!*tail) return nullptr;
    tail = &(*tail)->u.pair.right;
  } while (!check_char(p, 'E'));
  p->last_name = hold_last;
  return list;
}

static demangle_node *parse_unresolved_name(demangle_parser *p) {
  advance(p, 2);  // "sr"
  char c = peek(p);
  demangle_node *type;
  // The qualifier levels after an unresolved type are plain names, no
  // substitution candidates; some compilers record them all the same, so a
  // demangling that fails is retried with "srN" read as a nested type.
  if (c == 'N' && p->unresolved_state) {
    // Tells demangle_with_callback_core that an ambiguous form was met, so that a failed parse is
    // worth a second pass. -1 still counts as true, so later "sr" forms of this pass are read the
    // newer way too.
    p->unresolved_state = -1;
    advance(p, 1);
    c = peek(p);
    if (c != 'T' && c != 'D' && c != 'S') return nullptr;
    type = demangle_parse_type(p);
    if (!type) return nullptr;
    // The 0 keeps the levels out of the substitution table; they would otherwise shift the numbers
    // of later references.
    demangle_node *levels = demangle_parse_prefix(p, 0);
    if (!levels || !check_char(p, 'E')) return nullptr;
    type = demangle_make_node(p, DK_QUAL_NAME, type, levels);
  } else if (p->unresolved_state && (is_digit(c) || is_lower(c) || c == 'C' || c == 'U' || c == 'L')) {
    // The newer form A::x = sr1AE1x clashes with the older sr1A1x; try
    // the newer first and let the caller retry with the older one.
    p->unresolved_state = -1;
    // The prefix takes every component up to an "E": A from "sr1AE1x". In the older spelling
    // "sr1A1x" it takes x as well, and if the parse then fails it is run again.
    type = demangle_parse_prefix(p, 0);
    if (peek(p) == 'E') advance(p, 1);
  } else {
    type = demangle_parse_type(p);
  }
  demangle_node *name = demangle_parse_unqualified_name(p);
  if (name && peek(p) == 'I') name = demangle_make_node(p, DK_TEMPLATE, name, demangle_parse_template_args(p));
  // A null type from any branch above is refused here, as is a missing name.
  return demangle_make_node(p, DK_QUAL_NAME, type, name);
}

static int op_code_is(const demangle_node *op, const char *code) {
  return op->kind == DK_OPERATOR && strcmp(op->u.oper.op->code, code) == 0;
}

// Forms with a syntax of their own are tried before the operator table. Operators precede their
// operands: "plLi1ELi2E" gives a binary node of "pl" and a pair of the literals 1 and 2.
static demangle_node *parse_expression_1(demangle_parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  char c2 = peek_next(p);
  if (c == 'L') return demangle_parse_literal(p);
  if (c == 'T') return parse_template_param(p);
  if (c == 's' && c2 == 'r') return parse_unresolved_name(p);
  if (c == 's' && c2 == 'p') {
    advance(p, 2);
    return demangle_make_node(p, DK_PACK_EXPANSION, parse_expression_1(p), nullptr);
  }
  // "fL" + digit is a parameter of an enclosing function; "fL" + operator
  // a binary fold.
  if (c == 'f' && (c2 == 'p' || (c2 == 'L' && p->pos + 2 < p->end && is_digit(p->pos[2])))) {
    // The index is 0 for "fpT", 1 for "fp_" and 2 for "fp0_": the compact number is shifted by one
    // to leave 0 free for the first form.
    advance(p, 2);
    int index;
    if (c2 == 'p' && peek(p) == 'T') {
      advance(p, 1);
      index = 0;
    } else {
      // A parameter of an enclosing function (fL level p) and the
      // parameter's cv-qualifiers do not show.
      int level;
      if (c2 == 'L' && (!demangle_parse_number(p, &level) || level < 0 || !check_char(p, 'p')))
        return nullptr;
      while (peek(p) == 'r' || peek(p) == 'V' || peek(p) == 'K') advance(p, 1);
      index = parse_compact_number(p);
      // Both a failed number and one that the increment would overflow end here.
      if (index < 0 || index == INT_MAX) return nullptr;
      index++;
    }
    return make_template_param(p, DK_FUNCTION_PARAM, index);
  }
  if (is_digit(c) || (c == 'o' && c2 == 'n')) {
    if (c == 'o') advance(p, 2);
    demangle_node *name = demangle_parse_unqualified_name(p);
    if (name && peek(p) == 'I') return demangle_make_node(p, DK_TEMPLATE, name, demangle_parse_template_args(p));
    return name;
  }
  if ((c == 'i' || c == 't') && c2 == 'l') {
    advance(p, 2);
    demangle_node *type = nullptr;
    if (c == 't') {
      // Parsed before the call below because the argument order in C++ is not fixed; "il" has no
      // type and leaves the left operand null.
      type = demangle_parse_type(p);
      if (!type) return nullptr;
    }
    return demangle_make_node(p, DK_INITIALIZER_LIST, type, parse_exprlist(p, 'E'));
  }
  if (c == 'u') {
    advance(p, 1);
    demangle_node *name = demangle_parse_source_name(p);
    if (!name) return nullptr;
    return demangle_make_node(p, DK_VENDOR_EXPR, name, parse_template_args_to_e(p));
  }

  demangle_node *op = demangle_parse_operator_name(p);
  if (!op) return nullptr;
  const char *code = nullptr;
  int args;
  if (op->kind == DK_OPERATOR) {
    code = op->u.oper.op->code;
    // The estimate grows by the length of the operator's text less the two characters of its code.
    p->expansion += op->u.oper.op->len - 2;
    // "st" takes a type, while the other operators with one operand go on to the expression
    // parser.
    if (strcmp(code, "st") == 0) return demangle_make_node(p, DK_UNARY, op, demangle_parse_type(p));
    args = op->u.oper.op->args;
  } else if (op->kind == DK_EXTENDED_OPERATOR) {
    args = op->u.ext_op.args;
    // A vendor operator has no table code, and the cases for two and three operands below need
    // one.
    if (args > 1) return nullptr;
  } else if (op->kind == DK_CAST) {
    args = 1;
  } else {
    return nullptr;
  }

  switch (args) {
  case 0:
    return demangle_make_node(p, DK_NULLARY, op, nullptr);
  case 1: {
    int postfix = 0;
    // Without the "_" the doubled operator is a postfix one. It is marked by an operand pair that
    // holds the same node twice, so the printer must expect the pair under a unary node.
    if (code && (code[0] == 'p' || code[0] == 'm') && code[1] == code[0])
      postfix = !check_char(p, '_');  // "pp_" is the prefix form
    demangle_node *operand;
    // "cvi_Li1ELi2EE" casts a list of expressions that "E" closes; without the "_" exactly one
    // expression follows.
    if (op->kind == DK_CAST && check_char(p, '_'))
      operand = parse_exprlist(p, 'E');
    else if (code && strcmp(code, "sP") == 0)
      operand = parse_template_args_to_e(p);
    else
      operand = parse_expression_1(p);
    if (postfix) operand = demangle_make_node(p, DK_BINARY_ARGS, operand, operand);
    return demangle_make_node(p, DK_UNARY, op, operand);
  }
  case 2: {
    if (!code) return nullptr;
    demangle_node *left, *right;
    // These four codes take a type as first operand; for those starting with "f" it is the
    // operator that is folded.
    if (op_code_is(op, "cc") || op_code_is(op, "dc") || op_code_is(op, "rc") || op_code_is(op, "sc"))
      left = demangle_parse_type(p);
    else if (code[0] == 'f')
      left = demangle_parse_operator_name(p);
    else if (strcmp(code, "di") == 0)
      left = demangle_parse_unqualified_name(p);
    else
      left = parse_expression_1(p);
    if (strcmp(code, "cl") == 0) {
      // In "cl1fLi1EE" the callee is f and the list holds the literal 1. The final "E" closes the
      // list.
      right = parse_exprlist(p, 'E');
    } else if (strcmp(code, "dt") == 0 || strcmp(code, "pt") == 0) {
      char n = peek(p), n2 = peek_next(p);
      // A member named by an external name (L_Z...E) is an expression too.
      if ((n == 'g' && n2 == 's') || (n == 's' && n2 == 'r') || n == 'L') {
        right = parse_expression_1(p);
      } else {
        // After "dt" or "pt" the right side is usually a member name, not an expression, and may
        // carry template arguments.
        right = demangle_parse_unqualified_name(p);
        if (right && peek(p) == 'I')
          right = demangle_make_node(p, DK_TEMPLATE, right, demangle_parse_template_args(p));
      }
    } else {
      right = parse_expression_1(p);
    }
    // Neither operand was checked above: the inner pair refuses a null one, and the outer node
    // refuses a null pair.
    return demangle_make_node(p, DK_BINARY, op, demangle_make_node(p, DK_BINARY_ARGS, left, right));
  }
  case 3: {
    if (!code) return nullptr;
    demangle_node *first, *second, *third;
    if (strcmp(code, "qu") == 0 || strcmp(code, "dX") == 0) {
      // Separate statements keep the operands in input order.
      first = parse_expression_1(p);
      second = parse_expression_1(p);
      third = parse_expression_1(p);
      // Needs its own test, because DK_TRINARY_ARG2 accepts a null right operand to express a
      // missing initializer.
      if (!third) return nullptr;
    } else if (code[0] == 'f') {
      first = demangle_parse_operator_name(p);
      second = parse_expression_1(p);
      third = parse_expression_1(p);
      if (!third) return nullptr;
    } else if (code[0] == 'n') {
      // In "nw_iE" the placement list ends at once at "_", the type is int and the "E" says that
      // there is no initializer.
      first = parse_exprlist(p, '_');
      second = demangle_parse_type(p);
      if (check_char(p, 'E')) {
        third = nullptr;
      } else if (peek(p) == 'p' && peek_next(p) == 'i') {
        advance(p, 2);
        third = parse_exprlist(p, 'E');
        if (!third) return nullptr;
      } else if (peek(p) == 'i' && peek_next(p) == 'l') {
        // The "il" is not skipped, since parse_expression_1 needs it, and that list ends with its
        // own "E".
        third = parse_expression_1(p);
        if (!third) return nullptr;
      } else {
        return nullptr;
      }
    } else {
      return nullptr;
    }
    // Three operands are stored as nested pairs, first with (second, third), because a node has
    // just two operands.
    return demangle_make_node(p, DK_TRINARY, op,
                              demangle_make_node(p, DK_TRINARY_ARG1, first,
                                                 demangle_make_node(p, DK_TRINARY_ARG2, second, third)));
  }
  default:
    return nullptr;
  }
}

// Entry from outside an expression: sets the flag that makes "cv" a cast and restores it, so a
// type parsed afterwards reads "cv" as before. The recursion inside expressions goes straight to
// parse_expression_1.
static demangle_node *demangle_parse_expression(demangle_parser *p) {
  int was_expression = p->in_expression;
  p->in_expression = 1;
  demangle_node *n = parse_expression_1(p);
  p->in_expression = was_expression;
  return n;
}

// The components of a nested name, up to (not over) its "E"; with RECORD,
// every prefix but the whole is a substitution candidate.
static demangle_node *demangle_parse_prefix(demangle_parser *p, int record) {
  demangle_node *ret = nullptr;
  for (;;) {
    char c = peek(p);
    // A prefix ends at "E" and nowhere else, so running out of input is a failure even when
    // components were read.
    if (c == '\0') return nullptr;
    int comb = DK_QUAL_NAME;
    demangle_node *dc;
    // Tested before the general "D", which would be taken for a destructor.
    if (c == 'D' && (peek_next(p) == 'T' || peek_next(p) == 't')) {
      dc = demangle_parse_type(p);
    } else if (c == 'I') {
      // Template arguments need a name in front of them, so a prefix cannot begin with "I".
      if (!ret) return nullptr;
      comb = DK_TEMPLATE;
      dc = demangle_parse_template_args(p);
    } else if (c == 'T') {
      dc = parse_template_param(p);
    } else if (c == 'E') {
      return ret;
    } else if (c == 'M') {
      // A lambda's initializer scope: nothing to show.
      if (!ret) return nullptr;
      advance(p, 1);
      continue;
    } else if (c == 'S') {
      // The 1 asks for the full class name when a constructor or destructor follows the
      // abbreviation.
      dc = demangle_parse_substitution(p, 1);
    } else if (is_digit(c) || is_lower(c) || c == 'C' || c == 'D' || c == 'U'
               || c == 'L' || c == 'W') {
      dc = demangle_parse_unqualified_name(p);
    } else {
      return nullptr;
    }
    if (!dc) return nullptr;
    // The tree leans left: "1A1BIiE1x" gives x qualified by a template node whose left operand is
    // B qualified by A.
    ret = ret ? demangle_make_node(p, comb, ret, dc) : dc;
    if (!ret) return nullptr;
    // In "N1A1B1xE" the names A and A::B become "S_" and "S0_". The whole name is left out here,
    // as demangle_parse_type records it if it is a type. A component starting with "S" is not
    // recorded at this step.
    if (record && c != 'S' && peek(p) != 'E' && !add_substitution(p, ret)) return nullptr;
  }
}

static demangle_node *parse_nested_name(demangle_parser *p) {
  if (!check_char(p, 'N')) return nullptr;
  demangle_node *ret = nullptr;
  // The qualifiers are read first and end up outside the name: "NK1A1fE" gives a const wrapper
  // around A::f.
  demangle_node **pret = parse_cv_qualifiers(p, &ret, 1);
  if (!pret) return nullptr;
  demangle_node *rqual = nullptr;
  if (peek(p) == 'R' || peek(p) == 'O') {
    char c = next_char(p);
    // The ref-qualifier comes before the name in the input, so it is made now with an empty
    // operand and put around everything else at the end.
    rqual = demangle_make_node(p, c == 'R' ? DK_REF_THIS : DK_RVALUE_REF_THIS, nullptr, nullptr);
    if (!rqual) return nullptr;
    p->expansion += c == 'R' ? 2 : 3;
  }
  *pret = demangle_parse_prefix(p, 1);
  if (!*pret) return nullptr;
  if (rqual) {
    rqual->u.pair.left = ret;
    ret = rqual;
  }
  if (!check_char(p, 'E')) return nullptr;
  return ret;
}

static demangle_node *parse_local_name(demangle_parser *p) {
  if (!check_char(p, 'Z')) return nullptr;
  // Parsed with top_level 0, so the enclosing function includes its parameters even when the
  // caller did not ask for them.
  demangle_node *function = demangle_parse_encoding(p, 0);
  if (!function || !check_char(p, 'E')) return nullptr;
  demangle_node *name;
  // "s" stands for a string literal, which has no name; its discriminator is read past and a fixed
  // text used.
  if (peek(p) == 's') {
    advance(p, 1);
    if (!demangle_parse_discriminator(p)) return nullptr;
    name = demangle_make_name(p, "string literal", 14);
  } else {
    int num = -1;
    // "d_" gives 0 and "d0_" 1 for an entity inside a default argument. -1 means there was no such
    // marker, which decides below whether the name is wrapped.
    if (peek(p) == 'd') {
      advance(p, 1);
      num = parse_compact_number(p);
      if (num < 0) return nullptr;
    }
    name = parse_name(p);
    // Closures and unnamed types carry a number of their own, so what follows them is not read as
    // a discriminator.
    if (name && name->kind != DK_LAMBDA && name->kind != DK_UNNAMED_TYPE
        && !demangle_parse_discriminator(p))
      return nullptr;
    if (name && num >= 0) name = make_number_node(p, DK_DEFAULT_ARG, num, name);
  }
  // The enclosing function's return type would read as the local
  // entity's own.
  if (function->kind == DK_TYPED_NAME && function->u.pair.right->kind == DK_FUNCTION_TYPE)
    function->u.pair.right->u.pair.left = nullptr;
  return demangle_make_node(p, DK_LOCAL_NAME, function, name);
}

// Reads a name without its function type. A template name is a candidate before its arguments, so
// "3fooIiE" makes foo "S_"; the name with arguments is recorded by demangle_parse_type if it is a
// type.
static demangle_node *parse_name(demangle_parser *p) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  switch (c) {
  case 'N':
    return parse_nested_name(p);
  case 'Z':
    return parse_local_name(p);
  case 'U':
    return demangle_parse_unqualified_name(p);
  case 'S': {
    demangle_node *dc;
    int subst = 0;
    // "St" is the std namespace followed by a name, while other "S" forms refer to something
    // complete.
    if (peek_next(p) != 't') {
      dc = demangle_parse_substitution(p, 0);
      subst = 1;
    } else {
      advance(p, 2);
      dc = demangle_make_node(p, DK_QUAL_NAME, demangle_make_name(p, "std", 3), demangle_parse_unqualified_name(p));
      p->expansion += 3;
    }
    if (dc && peek(p) == 'I') {
      // A name that came from a substitution must not be numbered a second time; one built from
      // "St" is new and has to be.
      if (!subst && !add_substitution(p, dc)) return nullptr;
      dc = demangle_make_node(p, DK_TEMPLATE, dc, demangle_parse_template_args(p));
    }
    return dc;
  }
  default: {
    demangle_node *dc = demangle_parse_unqualified_name(p);
    if (dc && peek(p) == 'I') {
      if (!add_substitution(p, dc)) return nullptr;
      dc = demangle_make_node(p, DK_TEMPLATE, dc, demangle_parse_template_args(p));
    }
    return dc;
  }
  }
}

// Follows the right operands to the last component, since that one decides what a qualified name
// is.
static int is_ctor_dtor_or_conversion(const demangle_node *n) {
  while (n) {
    switch (n->kind) {
    case DK_QUAL_NAME: case DK_LOCAL_NAME:
      n = n->u.pair.right;
      break;
    case DK_CTOR: case DK_DTOR: case DK_CONVERSION:
      return 1;
    default:
      return 0;
    }
  }
  return 0;
}

// Template functions spell their return type before the parameters, other functions do not:
// "_Z1fIiEvi" returns void and takes an int, while in "_Z1fi" the "i" is a parameter. Templates of
// constructors, destructors and conversion operators have none either.
static int has_return_type(const demangle_node *n) {
  while (n) {
    if (n->kind == DK_LOCAL_NAME) n = n->u.pair.right;
    else if (demangle_is_fnqual(n->kind)) n = n->u.pair.left;
    else if (n->kind == DK_TEMPLATE) return !is_ctor_dtor_or_conversion(n->u.pair.left);
    else return 0;
  }
  return 0;
}

// "h" number "_" or "v" number "_" number "_"; the offsets are not shown.
static int parse_call_offset(demangle_parser *p, char c) {
  // A '\0' means that the letter is still in the input, as for the two offsets of "Tc"; for "Th"
  // and "Tv" the caller has read it already.
  if (c == '\0') c = next_char(p);
  int n;
  if (c == 'h') {
    if (!demangle_parse_number(p, &n)) return 0;
  } else if (c == 'v') {
    if (!demangle_parse_number(p, &n) || !check_char(p, '_') || !demangle_parse_number(p, &n)) return 0;
  } else {
    return 0;
  }
  return check_char(p, '_');
}

static demangle_node *parse_java_resource(demangle_parser *p) {
  int len;
  if (!demangle_parse_number(p, &len) || len <= 1 || !check_char(p, '_')) return nullptr;
  // The length includes the "_" just read, so one is taken off before the rest is compared with
  // the input.
  len--;
  if (p->end - p->pos < len) return nullptr;
  const char *s = p->pos;
  const char *e = s + len;
  advance(p, len);
  demangle_node *list = nullptr;
  while (s < e) {
    demangle_node *chunk;
    if (*s == '$') {
      ++s;
      if (s >= e) return nullptr;
      int ch;
      // "$S" stands for "/", "$_" for "." and "$$" for "$". The text "a$_b" thus becomes the three
      // pieces a, "." and b.
      switch (*s++) {
      case 'S': ch = '/'; break;
      case '_': ch = '.'; break;
      case '$': ch = '$'; break;
      default: return nullptr;
      }
      chunk = make_character(p, ch);
    } else {
      const char *t = s;
      while (t < e && *t != '$') ++t;
      chunk = demangle_make_name(p, s, (int)(t - s));
      s = t;
    }
    if (!chunk) return nullptr;
    // Pieces are joined leaning left, in reading order; a single piece is used without a compound
    // node.
    list = list ? demangle_make_node(p, DK_COMPOUND_NAME, list, chunk) : chunk;
    if (!list) return nullptr;
  }
  return demangle_make_node(p, DK_JAVA_RESOURCE, list, nullptr);
}

static demangle_node *demangle_parse_special_name(demangle_parser *p) {
  p->expansion += 20;
  if (check_char(p, 'T')) {
    switch (next_char(p)) {
    case 'V':
      p->expansion -= 5;
      return demangle_make_node(p, DK_VTABLE, demangle_parse_type(p), nullptr);
    case 'T':
      p->expansion -= 10;
      return demangle_make_node(p, DK_VTT, demangle_parse_type(p), nullptr);
    case 'I': return demangle_make_node(p, DK_TYPEINFO, demangle_parse_type(p), nullptr);
    case 'S': return demangle_make_node(p, DK_TYPEINFO_NAME, demangle_parse_type(p), nullptr);
    case 'F': return demangle_make_node(p, DK_TYPEINFO_FN, demangle_parse_type(p), nullptr);
    case 'J': return demangle_make_node(p, DK_JAVA_CLASS, demangle_parse_type(p), nullptr);
    // "TH" and "TW" are followed by a name, while the type-related forms above take a type.
    case 'H': return demangle_make_node(p, DK_TLS_INIT, parse_name(p), nullptr);
    case 'W': return demangle_make_node(p, DK_TLS_WRAPPER, parse_name(p), nullptr);
    case 'A': return demangle_make_node(p, DK_TPARM_OBJECT, parse_template_arg(p), nullptr);
    case 'h':
      if (!parse_call_offset(p, 'h')) return nullptr;
      return demangle_make_node(p, DK_THUNK, demangle_parse_encoding(p, 0), nullptr);
    case 'v':
      if (!parse_call_offset(p, 'v')) return nullptr;
      return demangle_make_node(p, DK_VIRTUAL_THUNK, demangle_parse_encoding(p, 0), nullptr);
    case 'c':
      // Two offsets in a row, one after the other thanks to the || operator; the encoding comes
      // after both.
      if (!parse_call_offset(p, '\0') || !parse_call_offset(p, '\0')) return nullptr;
      return demangle_make_node(p, DK_COVARIANT_THUNK, demangle_parse_encoding(p, 0), nullptr);
    case 'C': {
      demangle_node *derived = demangle_parse_type(p);
      int offset;
      if (!derived || !demangle_parse_number(p, &offset) || offset < 0 || !check_char(p, '_')) return nullptr;
      demangle_node *base = demangle_parse_type(p);
      p->expansion += 5;
      // The input has the derived type first, but the node holds the base on the left.
      return demangle_make_node(p, DK_CONSTRUCTION_VTABLE, base, derived);
    }
    default:
      return nullptr;
    }
  }
  if (check_char(p, 'G')) {
    switch (next_char(p)) {
    case 'V': return demangle_make_node(p, DK_GUARD, parse_name(p), nullptr);
    case 'R': {
      demangle_node *name = parse_name(p);
      if (!name) return nullptr;
      // The temporaries of one name are numbered by a seq-id: "_" for the
      // first, then "0_", "1_"...; an old-style name may end without one.
      int num = 0;
      // "_" gives 0 and "0_" gives 1; with nothing left the number stays 0.
      if (peek(p) != '\0') {
        num = parse_seq_id(p);
        if (num < 0) return nullptr;
      }
      demangle_node *n = new_node(p, DK_NUMBER);
      if (!n) return nullptr;
      n->u.number.value = num;
      return demangle_make_node(p, DK_REFTEMP, name, n);
    }
    case 'A': return demangle_make_node(p, DK_HIDDEN_ALIAS, demangle_parse_encoding(p, 0), nullptr);
    case 'T': {
      char c = next_char(p);
      if (c == 'n')
        return demangle_make_node(p, DK_NONTRANSACTION_CLONE, demangle_parse_encoding(p, 0), nullptr);
      if (c == 't')
        return demangle_make_node(p, DK_TRANSACTION_CLONE, demangle_parse_encoding(p, 0), nullptr);
      return nullptr;
    }
    case 'I': {
      demangle_node *module = nullptr;
      // A module initializer needs at least one "W" component: parse_module_name succeeds without
      // one, hence the test of module.
      if (!parse_module_name(p, &module) || !module) return nullptr;
      return demangle_make_node(p, DK_MODULE_INIT, module, nullptr);
    }
    case 'r':
      return parse_java_resource(p);
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// Reads a name and, if present, its parameter list. "1fi" gives a typed name of f and a function
// type with one int parameter.
demangle_node *demangle_parse_encoding(demangle_parser *p, int top_level) {
  depth_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'G' || c == 'T') return demangle_parse_special_name(p);
  demangle_node *dc = parse_name(p);
  if (!dc) return nullptr;
  // The parameter list stays unread here, so p->pos stops before the end of the input. Callers can
  // demand the end only when they asked for parameters.
  if (top_level && !(p->options & DEMANGLE_PARAMS)) {
    // Without parameters, the qualifiers of "this" are not shown either.
    while (demangle_is_fnqual(dc->kind)) dc = dc->u.pair.left;
    if (dc->kind == DK_LOCAL_NAME) {
      // The entity on the right of a local name can have qualifiers of its own, which are dropped
      // in the same way.
      demangle_node *r = dc->u.pair.right;
      while (r && demangle_is_fnqual(r->kind)) r = r->u.pair.left;
      dc->u.pair.right = r;
    }
    return dc;
  }
  c = peek(p);
  // At top level a "." ends a name without parameter list (a clone suffix
  // of a variable follows).
  if (c == '\0' || c == 'E' || (top_level && c == '.')) return dc;
  // Whether the first type is the return type or a parameter follows from the name, so the name
  // has to be parsed first.
  demangle_node *type = parse_bare_function_type(p, has_return_type(dc));
  if (!type) return nullptr;
  return demangle_make_node(p, DK_TYPED_NAME, dc, type);
}

static demangle_node *parse_clone_suffix(demangle_parser *p, demangle_node *encoding) {
  const char *s = p->pos;
  const char *e = s;
  // Lookahead beyond the next character, with '\0' past the end just as peek gives it.
  auto at = [&](const char *q) { return q < p->end ? *q : '\0'; };
  if (at(e) == '.' && (is_lower(at(e + 1)) || is_digit(at(e + 1)) || at(e + 1) == '_')) {
    e += 2;
    while (is_lower(at(e)) || is_digit(at(e)) || at(e) == '_') ++e;
  }
  // Numbers after the word belong to the same suffix: ".part.1.isra.2" gives two clone nodes,
  // ".part.1" and then ".isra.2" around it.
  while (at(e) == '.' && is_digit(at(e + 1))) {
    e += 2;
    while (is_digit(at(e))) ++e;
  }
  advance(p, e - s);
  return demangle_make_node(p, DK_CLONE, encoding, demangle_make_name(p, s, (int)(e - s)));
}

demangle_node *demangle_parse_mangled_name(demangle_parser *p, int top_level) {
  // The "_" may be missing when the name is nested in a literal, while the "Z" is required in both
  // cases.
  if (!check_char(p, '_') && top_level) return nullptr;
  if (!check_char(p, 'Z')) return nullptr;
  demangle_node *n = demangle_parse_encoding(p, top_level);
  if (top_level && (p->options & DEMANGLE_PARAMS)) {
    // Suffixes are read when parameters are wanted. Each pass uses up at least the "." and one
    // character, so the loop ends; other text after a "." is left for the caller's end-of-input
    // test.
    while (n && peek(p) == '.'
           && (is_lower(peek_next(p)) || peek_next(p) == '_' || is_digit(peek_next(p))))
      n = parse_clone_suffix(p, n);
  }
  return n;
}
