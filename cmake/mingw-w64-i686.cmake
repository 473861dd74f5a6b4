# Cross-compiles for 32-bit Windows with mingw-w64's posix-thread compilers.
# The dependency prefix (static libraries built by .ci/cross-deps.sh) comes
# from AK_CROSS_PREFIX, as a cache variable or from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(AK_CROSS_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${AK_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AK_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AK_CROSS_TRIPLE}-windres)
set(CMAKE_AR ${AK_CROSS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${AK_CROSS_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT AK_CROSS_PREFIX AND DEFINED ENV{AK_CROSS_PREFIX})
  set(AK_CROSS_PREFIX $ENV{AK_CROSS_PREFIX})
endif()
set(AK_CROSS_PREFIX "${AK_CROSS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AK_CROSS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${AK_CROSS_TRIPLE} ${AK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${AK_CROSS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# The prefix's headers and libraries are found like the system's on Linux.
# Its libFLAC is static (FLAC__NO_DLL) and built with stack protection (ssp,
# linked by ak_platform). <math.h> gives M_PI and friends, as glibc's does.
set(AK_CROSS_FLAGS "-isystem ${AK_CROSS_PREFIX}/include -DFLAC__NO_DLL -D_USE_MATH_DEFINES")
set(CMAKE_C_FLAGS_INIT "${AK_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${AK_CROSS_FLAGS}")

# The C and C++ runtimes are linked in, so the binaries import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L${AK_CROSS_PREFIX}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -L${AK_CROSS_PREFIX}/lib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -L${AK_CROSS_PREFIX}/lib")

