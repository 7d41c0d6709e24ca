# The official BLAKE3 C implementation, built from the sources that Debian's
# librust-blake3-dev ships, with its x86-64 assembly back ends.
file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_dirs 0 BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/deps)")
endif()
message(STATUS "BLAKE3 from ${BLAKE3_C_DIR}")

# The assembly comes in one flavour per object format and calling convention.
if(WIN32)
  set(_blake3_asm_flavour windows_gnu)
else()
  set(_blake3_asm_flavour unix)
endif()
add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_${_blake3_asm_flavour}.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_${_blake3_asm_flavour}.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_${_blake3_asm_flavour}.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_${_blake3_asm_flavour}.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
if(NOT WIN32)
  set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The assembly needs no executable stack.
  target_compile_options(blake3 PRIVATE $<$<COMPILE_LANGUAGE:ASM>:-Wa,--noexecstack>)
endif()
