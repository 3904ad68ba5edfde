# `cmake --install BUILD --prefix DIR`: the driver in DIR/bin/ and the tree
# it derives from its own place there: the exec prefix DIR/lib/zav/ with
# the target-and-version folder holding its libraries (the debug-mode
# archive and its headers), and DIR/libexec/zav/ with the same folder,
# where sibling programs put by hand are found without -B or
# ZAV_EXEC_PREFIX.  Moving DIR moves all of it, since every path is
# derived from where the driver runs.
set(zav_machine_dir ${ZAV_TARGET}/${ZAV_VERSION})
set(zav_library_dir lib/zav/${zav_machine_dir})

install(TARGETS
  zavdrv
  varn-pp
  RUNTIME DESTINATION bin)

install(DIRECTORY DESTINATION ${zav_library_dir})
install(DIRECTORY DESTINATION libexec/zav/${zav_machine_dir})

if(TARGET debug_archive)
  install(TARGETS debug_archive ARCHIVE DESTINATION ${zav_library_dir})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/libtolk-v3/include/debug
    DESTINATION ${zav_library_dir}/include
    FILES_MATCHING PATTERN "*.h")
endif()
