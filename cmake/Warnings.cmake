# Warnings for the project's own code only; third-party code is built without them.
add_library(vorn_warnings INTERFACE)
target_compile_options(vorn_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Wno-missing-field-initializers>)
