# The same commit gives the same bytes, wherever and whenever it is built.
#
# Every date that ends up in an artifact is the last commit's time, handed on
# as SOURCE_DATE_EPOCH (the Reproducible Builds convention, which CMake's
# string(TIMESTAMP) and CPack follow) unless the caller already set one. The
# build directories are mapped out of what the compiler writes, and a Windows
# program carries no link time.
#
# The commit's time comes from git in a clone, and from source-date.txt in a
# tree made by git archive, which writes it there (.gitattributes:
# export-subst). A tree with neither (copied by hand, or git missing) takes
# this version's date, never the time of the build.
set(RAMHEX_VERSION_DATE_EPOCH 1797379200)  # 2026-12-16 00:00 UTC: update with the version
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
  endif()
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/source-date.txt exported_time LIMIT_COUNT 1)
    if(exported_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${exported_time})
    else()
      message(STATUS "No git and no exported commit time: every date is this version's")
      set(ENV{SOURCE_DATE_EPOCH} ${RAMHEX_VERSION_DATE_EPOCH})
    endif()
  endif()
endif()

# The dates shown in the man page and the package's changelog.
string(TIMESTAMP RAMHEX_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RAMHEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# CPack runs later, in a process of its own: it is told the same time.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceDateEpoch.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE}
     CONTENT "set(ENV{SOURCE_DATE_EPOCH} \"$ENV{SOURCE_DATE_EPOCH}\")\n")

add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
