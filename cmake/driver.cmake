# The compiler driver (root sources zav*, cp/, common/config/i386/cpuinfo)
# and the deliverable zavdrv.
add_library(zav_driver STATIC
  zav.cc
  zav-braces.cc
  zav-children.cc
  zav-command.cc
  zav-compile.cc
  zav-crash.cc
  zav-driver-options.cc
  cp/kiv++spec.cc
  common/config/i386/cpuinfo.cc
  common/config/i386/driver-i386.cc
  zav-env.cc
  zav-execute.cc
  zav-jobserver.cc
  zav-multilib.cc
  zav-output.cc
  zav-prefixes.cc
  zav-queries.cc
  zav-relocate.cc
  zav-spec-functions.cc
  zav-spec-texts.cc
  zav-spec.cc
  zav-specs.cc
  zav-stand-ins.cc
  zav-state.cc
  zav-switches.cc
  zav-temps.cc)
target_link_libraries(zav_driver PUBLIC zav_config zav_support)
foreach(lib zav_diagnostics zav_options zav_preprocessor zav_backtrace)
  if(TARGET ${lib})
    target_link_libraries(zav_driver PUBLIC ${lib})
  endif()
endforeach()

add_executable(zavdrv zav-main.cc)
target_link_libraries(zavdrv PRIVATE zav_driver)
# Every run is a short process, so start-up is much of its cost: linked as a
# static position-independent program there is no loader work at all (no
# shared objects to map or relocate) and addresses stay randomised. The
# sanitizers need their shared runtimes, and their builds are not measured
# for speed, so they link the usual way.
if(NOT ZAV_SANITIZE)
  target_link_options(zavdrv PRIVATE -static-pie)
endif()
