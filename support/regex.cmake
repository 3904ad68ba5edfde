# The regular expressions: compiler, matcher and the BSD-style pair.
target_sources(zav_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/regex-compile.cc
  ${CMAKE_CURRENT_LIST_DIR}/regex-match.cc
  ${CMAKE_CURRENT_LIST_DIR}/regex-bsd.cc)
