// Demangler entry points: classify the input, parse it into a tree held
// in arrays of the call, and print the tree.
#include <stdlib.h>
#include <string.h>

#include "support/demangle-internal.h"

// Inputs up to this length are parsed in arrays on the stack; longer ones
// are refused unless the limits are lifted, and then use the heap.
enum { DEFAULT_INPUT_LIMIT = 1024 };

enum input_class { INPUT_NONE, INPUT_MANGLED, INPUT_GLOBAL_CTORS, INPUT_GLOBAL_DTORS, INPUT_TYPE };

// Looks at the prefix alone; whether the rest is well formed is left to the parse. "_Z" is tested
// first, so such input is a mangled name even when DEMANGLE_TYPES is set.
static input_class classify(const char *m, int options) {
  if (m[0] == '_' && m[1] == 'Z') return INPUT_MANGLED;
  // The tests run from left to right, so a short string fails at its terminator before a later
  // index is read.
  if (strncmp(m, "_GLOBAL_", 8) == 0 && (m[8] == '.' || m[8] == '_' || m[8] == '$')
      && (m[9] == 'I' || m[9] == 'D') && m[10] == '_')
    return m[9] == 'I' ? INPUT_GLOBAL_CTORS : INPUT_GLOBAL_DTORS;
  if (options & DEMANGLE_TYPES) return INPUT_TYPE;
  return INPUT_NONE;
}

namespace {
// Lives in the caller's frame: with 64-bit pointers 2048 nodes of 32 bytes and 1024 slots take
// about 72 KB, which matters when raising the limit.
struct parse_storage {
  demangle_node nodes[2 * DEFAULT_INPUT_LIMIT];
  demangle_node *subs[DEFAULT_INPUT_LIMIT];
  demangle_node *heap_nodes;
  demangle_node **heap_subs;
};
}  // namespace

static int attach_storage(demangle_parser *p, parse_storage *s) {
  s->heap_nodes = nullptr;
  s->heap_subs = nullptr;
  // Node capacity is twice the input length, so 2048 nodes mean at most 1024 substitutions and
  // both arrays fit.
  if (p->node_capacity <= 2 * DEFAULT_INPUT_LIMIT) {
    p->nodes = s->nodes;
    p->subs = s->subs;
    return 1;
  }
  s->heap_nodes = (demangle_node *)malloc(sizeof(demangle_node) * (size_t)p->node_capacity);
  s->heap_subs = (demangle_node **)malloc(sizeof(demangle_node *) * (size_t)(p->sub_capacity > 0 ? p->sub_capacity : 1));
  p->nodes = s->heap_nodes;
  p->subs = s->heap_subs;
  return s->heap_nodes && s->heap_subs;
}

// The heap pointers stay null when the stack arrays are used, and free ignores null, so one
// release serves both cases.
static void release_storage(parse_storage *s) {
  free(s->heap_nodes);
  free(s->heap_subs);
  s->heap_nodes = nullptr;
  s->heap_subs = nullptr;
}

// Parses MANGLED (already classified as KIND) with P set up and storage
// attached.
static demangle_node *parse_classified(demangle_parser *p, input_class kind) {
  switch (kind) {
  case INPUT_TYPE:
    return demangle_parse_type(p);
  case INPUT_MANGLED:
    return demangle_parse_mangled_name(p, 1);
  case INPUT_GLOBAL_CTORS: case INPUT_GLOBAL_DTORS: {
    // Skips the 11 characters that classify matched: "_GLOBAL__I_foo" leaves "foo", which is kept
    // as a plain name, while a rest starting with "_Z" is parsed as an encoding.
    p->pos += 11;
    demangle_node *name;
    if (p->pos[0] == '_' && p->pos[1] == 'Z') {
      p->pos += 2;
      name = demangle_parse_encoding(p, 0);
    } else {
      name = demangle_make_name(p, p->pos, (int)(p->end - p->pos));
      p->pos = p->end;
    }
    return demangle_make_node(p, kind == INPUT_GLOBAL_CTORS ? DK_GLOBAL_CTORS : DK_GLOBAL_DTORS,
                              name, nullptr);
  }
  default:
    return nullptr;
  }
}

int demangle_with_callback_core(const char *mangled, int options,
                                demangle_callback callback, void *opaque) {
  input_class kind = classify(mangled, options);
  if (kind == INPUT_NONE) return 0;
  size_t len = strlen(mangled);
  int state = 1;
  for (;;) {
    demangle_parser p;
    init_demangle_parser(mangled, options, len, &p);
    p.unresolved_state = state;
    if (!(options & DEMANGLE_NO_RECURSE_LIMIT) && len > DEFAULT_INPUT_LIMIT) return 0;
    parse_storage storage;
    if (!attach_storage(&p, &storage)) {
      release_storage(&storage);
      return 0;
    }
    demangle_node *root = parse_classified(&p, kind);
    // With parameters wanted, the parse must use up the whole input. Without them "_Z3fooi"
    // rightly stops before "i".
    if ((options & DEMANGLE_PARAMS) && p.pos != p.end) root = nullptr;
    if (!root && p.unresolved_state == -1) {
      // Read every ambiguous "sr" qualifier the older way and try again.
      release_storage(&storage);
      // State 0 keeps parse_unresolved_name from setting -1 again, so the loop runs at most twice.
      // The parser is set up afresh, which drops the nodes and substitutions of the first pass.
      state = 0;
      continue;
    }
    int status = root ? print_demangle_tree_with_callback(options, root, callback, opaque) : 0;
    release_storage(&storage);
    return status;
  }
}

// The result is the growable buffer itself, which the caller must free. Output already collected
// is dropped when the demangling fails.
char *demangle_symbol_name(const char *mangled, int options) {
  if (!mangled) return nullptr;
  growable_string g = {nullptr, 0, 0, 0};
  if (!demangle_with_callback_core(mangled, options, append_to_growable_string, &g)) {
    free(g.buf);
    return nullptr;
  }
  if (g.failed) return nullptr;
  return g.buf;
}

int demangle_with_callback(const char *mangled, int options,
                           demangle_callback callback, void *opaque) {
  if (!mangled || !callback) return 0;
  return demangle_with_callback_core(mangled, options, callback, opaque);
}

enum { JAVA_OPTIONS = DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX };

char *demangle_java_name(const char *mangled) {
  return demangle_symbol_name(mangled, JAVA_OPTIONS);
}

int demangle_java_name_with_callback(const char *mangled, demangle_callback callback, void *opaque) {
  return demangle_with_callback(mangled, JAVA_OPTIONS, callback, opaque);
}

// Parses the name, then walks from the root to its last component. For "_ZN1AC1Ev" the qualified
// name leads right to a constructor with variant 1.
int demangle_find_ctor_or_dtor(const char *mangled, int *ctor_variant, int *dtor_variant) {
  *ctor_variant = 0;
  *dtor_variant = 0;
  if (!mangled) return 0;
  size_t len = strlen(mangled);
  demangle_parser p;
  init_demangle_parser(mangled, DEMANGLE_SCHEME, len, &p);
  parse_storage storage;
  if (!attach_storage(&p, &storage)) return 0;
  int found = 0;
  const demangle_node *n = demangle_parse_mangled_name(&p, 1);
  while (n) {
    switch (n->kind) {
    // The name is the left operand here; the right one holds the function type or the template
    // arguments.
    case DK_TYPED_NAME: case DK_TEMPLATE:
      n = n->u.pair.left;
      continue;
    case DK_QUAL_NAME: case DK_LOCAL_NAME:
      n = n->u.pair.right;
      continue;
    case DK_CTOR:
      *ctor_variant = n->u.xtor.variant;
      found = 1;
      break;
    case DK_DTOR:
      *dtor_variant = n->u.xtor.variant;
      found = 1;
      break;
    default:
      break;
    }
    break;
  }
  release_storage(&storage);
  return found;
}

int is_mangled_constructor(const char *mangled) {
  int ctor, dtor;
  return demangle_find_ctor_or_dtor(mangled, &ctor, &dtor) ? ctor : 0;
}

// Gives the parser's variant, not the digit in the name: "_ZN1AD1Ev" returns 2, since D0, D1 and
// D2 become 1, 2 and 3.
int is_mangled_destructor(const char *mangled) {
  int ctor, dtor;
  return demangle_find_ctor_or_dtor(mangled, &ctor, &dtor) ? dtor : 0;
}
