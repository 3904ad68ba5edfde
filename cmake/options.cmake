# The option machinery (root sources opts*, options*).  Its tables are
# generated from options.def by optgen, a host tool built first; optgen
# also checks the definitions, so a faulty row stops the build.
add_executable(optgen optgen/optgen.cc)
# A build tool: none of the instrumentation the targets may ask for.  Every
# other library waits for its tables, and it writes the same ones unoptimised
# (in a tenth of a second), so it is compiled at -O0 to shorten the build.
set_target_properties(optgen PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-O0" LINK_OPTIONS "")

set(zav_options_generated
  ${PROJECT_BINARY_DIR}/options-index.h
  ${PROJECT_BINARY_DIR}/options-values.h
  ${PROJECT_BINARY_DIR}/options-tables.cc)
add_custom_command(
  OUTPUT ${zav_options_generated}
  COMMAND optgen ${PROJECT_SOURCE_DIR}/options.def ${PROJECT_BINARY_DIR}
  DEPENDS optgen ${PROJECT_SOURCE_DIR}/options.def
  COMMENT "Generating the option tables from options.def"
  VERBATIM)

add_library(zav_options STATIC
  ${zav_options_generated}
  opts-common.cc
  opts.cc)
target_link_libraries(zav_options PUBLIC zav_config zav_support)
if(TARGET zav_diagnostics)
  target_link_libraries(zav_options PUBLIC zav_diagnostics)
endif()
