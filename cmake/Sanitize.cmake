# The sanitizer build's window tests. Mesa's GL driver keeps a few blocks for its whole life and is
# unloaded when the X display closes, before LeakSanitizer looks: its blocks then show as leaks
# whose frames name no module, which no suppression can match. Every program that runs on a display
# of its own therefore runs with the driver preloaded (scripts/with-gl-driver): it stays mapped to
# the end, and what it keeps stays reachable.
find_file(VORN_GL_DRIVER swrast_dri.so
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri /usr/lib/dri NO_DEFAULT_PATH)
if(NOT VORN_GL_DRIVER)
  message(WARNING "Mesa's swrast_dri.so not found: window tests may report the GL driver's blocks as leaks")
  return()
endif()

# The display wrappers are set on each program before its tests are discovered, and the discovery
# takes the wrapper as it is then: the driver is added on the way in.
function(gtest_discover_tests target)
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(emulator MATCHES "with-display")
    # After the display's own wrapper: Xvfb and the session bus run without the preload.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${emulator};${CMAKE_SOURCE_DIR}/scripts/with-gl-driver;${VORN_GL_DRIVER}")
  endif()
  _gtest_discover_tests(${target} ${ARGN})
endfunction()
