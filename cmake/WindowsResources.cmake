# The Windows program's resources: the icon (one group of PNG entries assembled at build time from
# the hicolor PNGs), the application manifest and the version information.
#
#   vorn_windows_resources(<target>)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(vorn_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(icons)
  foreach(n 16 24 32 48 64 128 256)
    list(APPEND icons ${CMAKE_SOURCE_DIR}/assets/linux/icons/${n}x${n}/com.tarvo.vorn.launcher.png)
  endforeach()
  set(VORN_ICO ${dir}/vorn-launcher.ico)
  add_custom_command(OUTPUT ${VORN_ICO}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/make_ico.py ${VORN_ICO} ${icons}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_ico.py ${icons}
    COMMENT "Assembling the program's icon")
  # Four numbers for the version resource: the version text's three and the release sequence.
  string(REGEX MATCHALL "[0-9]+" parts "${VORN_VERSION}")
  list(APPEND parts 0 0 0)
  list(SUBLIST parts 0 3 parts)
  list(APPEND parts ${VORN_SEQUENCE})
  list(JOIN parts "," VORN_RC_VERSION_COMMAS)
  list(JOIN parts "." VORN_RC_VERSION)
  set(VORN_MANIFEST ${dir}/vorn-launcher.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/src/windows/vorn-launcher.manifest ${VORN_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/windows/vorn-launcher.rc.in ${dir}/vorn-launcher.rc @ONLY)
  # windres reads the icon and the manifest; the .rc names them, so they are its dependencies.
  set_source_files_properties(${dir}/vorn-launcher.rc PROPERTIES OBJECT_DEPENDS "${VORN_ICO};${VORN_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/vorn-launcher.rc ${VORN_ICO})
endfunction()
