# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread works).
# The launcher's libraries come from one static prefix that scripts/windows-deps builds; pass it
# as -DVORN_WINDOWS_PREFIX=... or in the environment variable of that name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorn_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vorn_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vorn_host}-g++-posix)
set(CMAKE_ASM_COMPILER ${_vorn_host}-gcc-posix)
set(CMAKE_RC_COMPILER ${_vorn_host}-windres)
set(CMAKE_AR ${_vorn_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vorn_host}-ranlib CACHE FILEPATH "")

if(NOT VORN_WINDOWS_PREFIX AND DEFINED ENV{VORN_WINDOWS_PREFIX})
  set(VORN_WINDOWS_PREFIX "$ENV{VORN_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_vorn_host})
if(VORN_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${VORN_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${VORN_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries. The prefix's .pc files already list everything a
# static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_vorn_host}/lib/pkgconfig")
if(VORN_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${VORN_WINDOWS_PREFIX}/lib/pkgconfig:${VORN_WINDOWS_PREFIX}/share/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
