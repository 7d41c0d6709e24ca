cmake_minimum_required(VERSION 3.25)
# Fails unless every DLL the program imports is one of the system's.
#   cmake -DOBJDUMP=... -DPROGRAM=... -P imports_check.cmake
set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 dinput8 dwmapi gdi32 imm32 iphlpapi kernel32
    msvcrt ncrypt normaliz ole32 oleaut32 opengl32 secur32 setupapi shell32 shlwapi user32 userenv uuid
    version winmm wldap32 ws2_32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
set(foreign)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  # The C runtime's API sets are part of the system too.
  if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(foreign)
  message(FATAL_ERROR "not system DLLs: ${foreign}")
endif()
