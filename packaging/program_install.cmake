# The last step of `cmake --install` (and of cpack's staged install), once the files are in
# place: the installed program's RUNPATH for where it went, then the raw-socket capability.
#
#   RUNPATH     at the configured prefix: beside the module as seen from the program, then the
#               configured module directory; anywhere else only the first (the configured
#               directory is no business of an install elsewhere)
#   capability  granted only where all of these hold, else the install says which does not:
#                 not a staged install (the package's postinst decides on the target machine)
#                 ICMP datagram sockets are closed to ordinary users (else Quorvex needs none)
#                 holding it, the program finds its libraries (secure-execution mode)
#                 only root can change the program, its libraries and its window module, and
#                 every directory above them (manager/PathTrust.h)
#
# packaging/CMakeLists.txt sets QUORVEX_CONFIGURED_PREFIX, QUORVEX_BINDIR, QUORVEX_MODULEDIR,
# QUORVEX_MODULEDIR_FROM_BINDIR, QUORVEX_PROGRAM_RPATH, QUORVEX_MODULE_FILES (the names of the
# files in the module directory), QUORVEX_TRUST_CHECK (packaging/TrustCheck.cpp) and
# QUORVEX_OBJCOPY before it includes this file.

cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
cmake_path(SET configured_prefix NORMALIZE "${QUORVEX_CONFIGURED_PREFIX}/")
cmake_path(SET program NORMALIZE "${CMAKE_INSTALL_PREFIX}/${QUORVEX_BINDIR}/quorvex")
cmake_path(SET module_dir NORMALIZE "${CMAKE_INSTALL_PREFIX}/${QUORVEX_MODULEDIR}")

if(NOT prefix STREQUAL configured_prefix)
  file(RPATH_CHANGE FILE "$ENV{DESTDIR}${program}" OLD_RPATH "${QUORVEX_PROGRAM_RPATH}"
       NEW_RPATH "$ORIGIN/${QUORVEX_MODULEDIR_FROM_BINDIR}")
endif()

# A stripped install (cpack's) drops the compiler's .comment section too, as Debian's dh_strip
# does.
if(CMAKE_INSTALL_DO_STRIP AND QUORVEX_OBJCOPY)
  foreach(file "${program}" ${QUORVEX_MODULE_FILES})
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${module_dir}/${file}")
    endif()
    execute_process(COMMAND "${QUORVEX_OBJCOPY}" --remove-section=.comment "$ENV{DESTDIR}${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

function(quorvex_grant_capability)
  if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Staged install into $ENV{DESTDIR}: cap_net_raw is for the package to grant")
    return()
  endif()
  set(not_granted "cap_net_raw not granted to ${program}")

  # The kernel lets a process open an ICMP datagram socket when one of its groups lies in
  # net.ipv4.ping_group_range: from 1 (or 0) up to 2147483647 holds every user's groups.
  set(range "")
  if(EXISTS /proc/sys/net/ipv4/ping_group_range)
    file(READ /proc/sys/net/ipv4/ping_group_range range)
  endif()
  if(range MATCHES "^([0-9]+)[ \t]+([0-9]+)")
    set(range "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 LESS_EQUAL 1 AND CMAKE_MATCH_2 GREATER_EQUAL 2147483647)
      message(STATUS "${not_granted}: every user may open ICMP datagram sockets here "
                     "(net.ipv4.ping_group_range = ${range}), and Quorvex uses them, "
                     "without any privilege")
      return()
    endif()
  else()
    set(range "unknown")
  endif()

  # Holding a file capability, the program runs in secure-execution mode, where ld.so takes
  # $ORIGIN only when it expands into a trusted directory (/lib, /usr/lib and below), so the
  # program finds its libraries only there or in the configured module directory.
  if(NOT prefix STREQUAL configured_prefix AND NOT module_dir MATCHES "^/(usr/)?lib/")
    message(WARNING "${not_granted}: holding it, the program would not find its libraries in "
                    "${module_dir}: ld.so then follows $ORIGIN only into /lib and /usr/lib, and "
                    "this build looks in ${QUORVEX_CONFIGURED_PREFIX}/${QUORVEX_MODULEDIR} "
                    "besides. To install here with the capability, configure the build with "
                    "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}.")
    return()
  endif()

  # Whoever may change the program's code, or a directory above it, would run code of theirs
  # holding the capability, or beside the raw sockets it opens.
  set(files "${program}")
  foreach(name IN LISTS QUORVEX_MODULE_FILES)
    list(APPEND files "${module_dir}/${name}")
  endforeach()
  execute_process(COMMAND "${QUORVEX_TRUST_CHECK}" ${files} RESULT_VARIABLE result
                  OUTPUT_VARIABLE why ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(WARNING "${not_granted}: ${why}. A program holding it must lie, with its libraries "
                    "and window module, where no one but root can change them or any directory "
                    "above them (such as /usr/local); Quorvex installed here runs "
                    "where this system lets users open ICMP datagram sockets, or as root.")
    return()
  endif()

  find_program(SETCAP setcap PATHS /usr/sbin /sbin)
  if(NOT SETCAP)
    message(WARNING "setcap not found (package libcap2-bin): ${program} cannot open raw "
                    "sockets unless run as root. Grant it with: sudo setcap cap_net_raw=ep ${program}")
    return()
  endif()
  execute_process(COMMAND ${SETCAP} cap_net_raw=ep ${program}
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(result EQUAL 0)
    message(STATUS "Granted cap_net_raw to ${program}: ICMP datagram sockets are closed to "
                   "ordinary users here (net.ipv4.ping_group_range = ${range}), so it uses raw "
                   "ones, and gives the capability up as soon as they are open")
  else()
    string(STRIP "${error}" error)
    message(WARNING "Could not grant cap_net_raw to ${program} (${error}): it needs root, "
                    "and a file system with capabilities. Without it Quorvex must run as "
                    "root. Grant it later with: sudo setcap cap_net_raw=ep ${program}")
  endif()
endfunction()

quorvex_grant_capability()
