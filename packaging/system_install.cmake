# Part of `cmake --install` (and of cpack's staged install): the system service's files, which
# name absolute paths and so are made for the prefix of this install.
#
#   prefix /usr    configuration in /etc (the package's, and Debian's place for it)
#   other prefix   configuration in PREFIX/etc (/usr/local/etc for /usr/local)
#   unit           PREFIX/lib/systemd/system/quorvex.service, naming this prefix's program and
#                  that configuration; systemd reads /usr/lib and /usr/local/lib/systemd/system
#   configuration  config.ini and the defaults file are the administrator's once in place: an
#                  install never replaces one that differs from the shipped file
#
# packaging/CMakeLists.txt sets QUORVEX_BINDIR, QUORVEX_SYSTEM_SOURCE (packaging/systemd) and
# QUORVEX_SYSTEM_FILES (each "<path under the configuration directory>=<shipped file>") before it
# includes this file.

cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
if(prefix STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir "${prefix}/etc")
endif()

set(QUORVEX_UNIT_PROGRAM "${prefix}/${QUORVEX_BINDIR}/quorvex")
set(QUORVEX_UNIT_CONFIG "${sysconfdir}/quorvex/config.ini")
set(QUORVEX_UNIT_DEFAULTS "${sysconfdir}/default/quorvex")
string(RANDOM LENGTH 12 scratch_name)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(scratch "$ENV{TMPDIR}/quorvex-unit-${scratch_name}")
else()
  set(scratch "/tmp/quorvex-unit-${scratch_name}")
endif()
configure_file("${QUORVEX_SYSTEM_SOURCE}/quorvex.service.in" "${scratch}/quorvex.service" @ONLY)
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${scratch}/quorvex.service")
file(REMOVE_RECURSE "${scratch}")

foreach(entry IN LISTS QUORVEX_SYSTEM_FILES)
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${entry}")
  set(relative "${CMAKE_MATCH_1}")
  set(shipped "${CMAKE_MATCH_2}")
  cmake_path(GET relative FILENAME name)
  cmake_path(GET relative PARENT_PATH subdir)
  set(destination "$ENV{DESTDIR}${sysconfdir}/${relative}")
  if(EXISTS "${destination}" OR IS_SYMLINK "${destination}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${shipped}" "${destination}"
                    RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
    if(NOT differs EQUAL 0)
      message(STATUS "Kept ${destination}: it differs from the shipped file, so it is yours")
      continue()
    endif()
  endif()
  file(INSTALL DESTINATION "${sysconfdir}/${subdir}" TYPE FILE RENAME "${name}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${shipped}")
endforeach()
