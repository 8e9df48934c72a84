# The .deb of a Linux program cross-compiled for another processor (arm64,
# from cmake/aarch64-linux-gnu.cmake). CPack would label it with the build
# machine's architecture, and its dpkg-shlibdeps finds no library for the
# program; so the architecture is asked of dpkg-architecture for the
# compiler's triplet, and the dependencies of dpkg-shlibdeps pointed at the
# cross C library, when the package is made (cross-deb-depends.cmake.in).

find_program(RAMHEX_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)  # Debian's dpkg-dev
execute_process(COMMAND ${RAMHEX_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE RAMHEX_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RAMHEX_DEB_ARCHITECTURE})

# Where the cross C library lies, as the compiler says.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                OUTPUT_VARIABLE cross_libc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(REAL_PATH ${cross_libc} cross_libc)
get_filename_component(RAMHEX_CROSS_LIBRARIES ${cross_libc} DIRECTORY)

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# cpack takes one such file: this one reads the one every package has first.
set(RAMHEX_CPACK_COMMON_CONFIG ${CPACK_PROJECT_CONFIG_FILE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/cross-deb-depends.cmake.in cross-deb-depends.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cross-deb-depends.cmake
     INPUT ${CMAKE_BINARY_DIR}/cross-deb-depends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cross-deb-depends.cmake)
