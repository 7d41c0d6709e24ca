# nanosvg (nanosvg.h + nanosvgrast.h), the SVG parser and rasteriser that Debian 12's SDL2_image
# source package carries in its top folder. scripts/debian-source fetches and unpacks that source
# into a cache outside the clone; nothing of it is committed. Set NANOSVG_DIR to use another copy.
set(NANOSVG_DIR "" CACHE PATH "Folder holding nanosvg.h and nanosvgrast.h (empty: fetched by scripts/debian-source)")
if(NOT NANOSVG_DIR OR NOT EXISTS "${NANOSVG_DIR}/nanosvgrast.h")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/debian-source libsdl2-image
                  OUTPUT_VARIABLE _nanosvg_src OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _nanosvg_rc)
  if(NOT _nanosvg_rc EQUAL 0 OR NOT EXISTS "${_nanosvg_src}/nanosvgrast.h")
    message(FATAL_ERROR "nanosvg not found: scripts/debian-source libsdl2-image failed (${_nanosvg_rc})")
  endif()
  set(NANOSVG_DIR "${_nanosvg_src}" CACHE PATH "Folder holding nanosvg.h and nanosvgrast.h" FORCE)
endif()
message(STATUS "nanosvg from ${NANOSVG_DIR}")

add_library(nanosvg INTERFACE)
target_include_directories(nanosvg SYSTEM INTERFACE ${NANOSVG_DIR})
