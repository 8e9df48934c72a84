# A Linux program that runs anywhere: ramhex linked statically as a
# position-independent executable (-static-pie: no interpreter, no shared
# library, and ASLR kept), with the same hardening as the dynamic one, packed
# with its man page, the licence and a readme into
#   ramhex-VERSION-PROCESSOR-linux.tar.gz   (x86_64, or aarch64 cross-built)
# for systems that cannot take the .deb. Neither is built by default: the
# package and arm64 build presets ask for the target `tarball`, and the
# static preset for `ramhex_static`, to test it.
#
# The tarball is reproducible: sorted members, owned by root, every time the
# last commit's, and gzip without a name or a time.

# The processor in the readme's words, and the oldest kernel that the C
# library supports on it, as it stands in every program's .note.ABI-tag
# (tests/install_test.sh holds the readme to the note).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  set(RAMHEX_PROCESSOR_IN_WORDS x86-64)
  set(RAMHEX_OLDEST_KERNEL 3.2)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
  set(RAMHEX_PROCESSOR_IN_WORDS "64-bit ARM (aarch64)")
  set(RAMHEX_OLDEST_KERNEL 3.7)
else()
  message(STATUS "No static tarball for ${CMAKE_SYSTEM_PROCESSOR}: its readme would not be known to be true")
  return()
endif()

add_executable(ramhex_static EXCLUDE_FROM_ALL src/main.cpp)
target_link_libraries(ramhex_static PRIVATE ${ramhex_program_libraries})
# CMake's own flags for position-independent code would link it as -pie,
# dynamically: they are left out, and the compiler told directly.
set_property(TARGET ramhex_static PROPERTY POSITION_INDEPENDENT_CODE)
target_compile_options(ramhex_static PRIVATE -fPIE)
target_link_options(ramhex_static PRIVATE -static-pie)
set_target_properties(ramhex_static PROPERTIES OUTPUT_NAME ramhex RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)

# Every member's time: the last commit's, or the configure time without git.
set(tarball_time $ENV{SOURCE_DATE_EPOCH})
if(NOT tarball_time)
  string(TIMESTAMP tarball_time "%s" UTC)
endif()
set(tarball_name ramhex-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
set(tarball ${CMAKE_BINARY_DIR}/${tarball_name}.tar.gz)
set(tarball_stage ${CMAKE_BINARY_DIR}/static/stage)
set(tarball_folder ${tarball_stage}/ramhex-${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/doc/readme-linux.txt.in ${CMAKE_BINARY_DIR}/static/README @ONLY)
add_custom_command(
  OUTPUT ${tarball}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarball_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tarball_folder}
  COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment --remove-section=.note
          $<TARGET_FILE:ramhex_static> ${tarball_folder}/ramhex
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/ramhex.1 ${CMAKE_BINARY_DIR}/static/README
          ${PROJECT_SOURCE_DIR}/LICENSE ${tarball_folder}
  COMMAND sh -c "tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go=rX --format=gnu \
--mtime=@${tarball_time} -C '${tarball_stage}' -cf - 'ramhex-${PROJECT_VERSION}' | gzip -9n > '${tarball}'"
  DEPENDS ramhex_static ${CMAKE_BINARY_DIR}/ramhex.1 ${CMAKE_BINARY_DIR}/static/README ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Packing ${tarball_name}.tar.gz"
  VERBATIM)
add_custom_target(tarball DEPENDS ${tarball})
