// Stand-in for macro expansion until it is built: the expanded token
// stream is the lexer's, and nothing is ever expanded.
#include "libvarn/internal.h"

const preprocessor_token *get_expanded_token(preprocessor_instance *instance)
{
  return _cpp_lex_token(instance);
}

const preprocessor_token *get_expanded_token_with_location(preprocessor_instance *instance,
                                                           location_t *location)
{
  const preprocessor_token *token = _cpp_lex_token(instance);
  if (location)
    *location = token->location;
  return token;
}

void _cpp_backup_tokens(preprocessor_instance *instance, unsigned count)
{
  backup_tokens_direct(instance, count);
}

bool _cpp_notify_macro_use(preprocessor_instance *, identifier_node *node, location_t)
{
  node->node_flags |= NODE_USED;
  return true;
}
