# The compiler driver (root sources zav*, cp/, common/config/i386/cpuinfo)
# and the deliverable zavdrv.
add_library(zav_driver STATIC
  zav.cc
  zav-stand-ins.cc)
target_link_libraries(zav_driver PUBLIC zav_config zav_support)
foreach(lib zav_diagnostics zav_options zav_preprocessor zav_backtrace)
  if(TARGET ${lib})
    target_link_libraries(zav_driver PUBLIC ${lib})
  endif()
endforeach()

add_executable(zavdrv zav-main.cc)
target_link_libraries(zavdrv PRIVATE zav_driver)
