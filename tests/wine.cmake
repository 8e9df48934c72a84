# Runs the Windows test programs under wine, in a prefix of this build tree's
# own. The prefix is made while building (its first start takes seconds), and
# one wine server stays up for the whole test run instead of one per test.
find_program(RAMHEX_WINE wine REQUIRED)
find_program(RAMHEX_WINESERVER wineserver REQUIRED)
set(RAMHEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(wine_run ${CMAKE_BINARY_DIR}/wine-run)
set(wineserver_command "WINEPREFIX='${RAMHEX_WINEPREFIX}' '${RAMHEX_WINESERVER}'")

add_custom_command(OUTPUT ${RAMHEX_WINEPREFIX}/system.reg
                   COMMAND ${wine_run} wineboot --init
                   COMMAND sh -c "${wineserver_command} --wait"
                   COMMENT "Creating the wine prefix")
add_custom_target(wine_prefix DEPENDS ${RAMHEX_WINEPREFIX}/system.reg)

# Test discovery runs the programs too, while building.
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run})

# A persistent server, and wine's own background programs started once with
# their output closed: a background program started by a test would hold the
# test's output open, and ctest would wait for it to go.
add_test(NAME wine_server_start
         COMMAND sh -c "{ ${wineserver_command} --kill; ${wineserver_command} --persistent && '${wine_run}' wineboot; } </dev/null >/dev/null 2>&1")
# Wine cannot list a folder whose name ends in a blank or a dot, so the
# tests cannot always remove the scratch folders that hold one (on C:, and
# the hostile names' sandbox on Z:, the Linux root): removed from here.
add_test(NAME wine_server_stop
         COMMAND sh -c "${wineserver_command} --kill; rm -rf '${RAMHEX_WINEPREFIX}'/drive_c/users/*/Temp/ramhex-* /tmp/ramhex-names-*")
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
