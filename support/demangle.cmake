# The C++ symbol demangler, built into the support library.
target_sources(zav_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/demangle-entry.cc
  ${CMAKE_CURRENT_LIST_DIR}/demangle-parse.cc
  ${CMAKE_CURRENT_LIST_DIR}/demangle-print.cc
  ${CMAKE_CURRENT_LIST_DIR}/demangle-tables.cc)
