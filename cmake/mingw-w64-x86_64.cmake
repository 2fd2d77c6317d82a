# Cross-compiles for Windows x64 with Debian's MinGW-w64 (GCC, POSIX threads) against a
# Windows build kit: an install prefix holding Qt, QCoro, OpenSSL, SQLite and libzip built for
# MinGW-w64. The kit's folder comes in VELOMERE_WINDOWS_KIT (scripts/windows-build unpacks it
# outside the repository). Host tools (moc, rcc, qmlcachegen, qmltyperegistrar) are the
# Linux Qt's of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

if(NOT VELOMERE_WINDOWS_KIT AND DEFINED ENV{VELOMERE_WINDOWS_KIT})
    set(VELOMERE_WINDOWS_KIT $ENV{VELOMERE_WINDOWS_KIT})
endif()
if(NOT VELOMERE_WINDOWS_KIT)
    message(FATAL_ERROR "VELOMERE_WINDOWS_KIT names no Windows build kit (scripts/windows-build sets it)")
endif()
# try_compile projects see the toolchain file again, with the kit only in the environment.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELOMERE_WINDOWS_KIT)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${VELOMERE_WINDOWS_KIT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${VELOMERE_WINDOWS_KIT})
set(OPENSSL_ROOT_DIR ${VELOMERE_WINDOWS_KIT})

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

set(ENV{PKG_CONFIG_LIBDIR} "${VELOMERE_WINDOWS_KIT}/lib/pkgconfig:/usr/${triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --define-prefix)
