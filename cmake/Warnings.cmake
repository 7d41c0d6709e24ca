# Warnings for the project's own code only; third-party code is built without them.
add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Wno-missing-field-initializers>)

# GCC 12 at -O3 (and -Os) reports -Wrestrict, -Wstringop-overread and -Wmaybe-uninitialized from
# inside libstdc++'s string and algorithm code where nothing is wrong (GCC bugs 105329, 105651,
# 107919). In those packaging builds they stay warnings; the build types that run the tests
# (RelWithDebInfo, Debug) keep them as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vorn_warnings INTERFACE
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,MinSizeRel>>:-Wno-error=restrict;-Wno-error=stringop-overread;-Wno-error=maybe-uninitialized>")
endif()
