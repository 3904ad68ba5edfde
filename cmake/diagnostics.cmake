# The diagnostics: the engine, the reporting entry points, colours, the
# pretty printer, the text layout, source quoting, location expansion and
# the source file cache, report metadata and event paths, and the catalogs.
add_library(zav_diagnostics STATIC
  diagnostic.cc
  diagnostic-color.cc
  diagnostic-format.cc
  diagnostic-format-json.cc
  diagnostic-format-sarif.cc
  diagnostic-metadata.cc
  diagnostic-path.cc
  diagnostic-show-locus.cc
  diagnostic-text.cc
  edit-context.cc
  input.cc
  intl.cc
  json.cc
  pretty-print.cc)
target_link_libraries(zav_diagnostics PUBLIC zav_config zav_support)
foreach(lib zav_preprocessor zav_backtrace)
  if(TARGET ${lib})
    target_link_libraries(zav_diagnostics PUBLIC ${lib})
  endif()
endforeach()
