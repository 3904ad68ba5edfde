# The diagnostics: the engine, the reporting entry points, colours, the
# pretty printer, the text layout, location expansion and the catalogs.
add_library(zav_diagnostics STATIC
  diagnostic.cc
  diagnostic-color.cc
  diagnostic-format.cc
  diagnostic-format-json.cc
  diagnostic-format-sarif.cc
  diagnostic-format-source.cc
  diagnostic-stand-ins.cc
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
