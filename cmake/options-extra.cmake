# The option machinery's handlers: the common handler, the x86 target
# hooks and the spelling suggester, added to the zav_options library.
target_sources(zav_options PRIVATE
  opts-handle-common.cc
  opts-help.cc
  opts-finalize.cc
  opt-suggestions.cc
  spellcheck.cc
  common/config/i386/i386-common.cc)
