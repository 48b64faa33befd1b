# Cross-compiles for 64-bit Windows with Debian's mingw-w64:
#   cmake -S <source> -B <build> -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# (package g++-mingw-w64-x86-64-posix; scripts/build-windows.sh installs it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vandrel_mingw x86_64-w64-mingw32)
# The -posix compilers by name: the plain ones are the win32 thread model, whose libstdc++ has
# no std::thread or std::mutex in GCC 12.
set(CMAKE_C_COMPILER ${_vandrel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vandrel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vandrel_mingw}-windres)
set(CMAKE_AR ${_vandrel_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vandrel_mingw}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the cross environment only; programs (code generators,
# wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_vandrel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static executables: they import only Windows' own DLLs, so one .exe runs as it is, without
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs under Wine (scripts/wine-env.sh prepares a prefix for it).
find_program(VANDREL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANDREL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VANDREL_WINE})
endif()
unset(_vandrel_mingw)
