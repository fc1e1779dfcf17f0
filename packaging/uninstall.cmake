# Removes what the last `cmake --install` of this build put in place, as its
# install_manifest.txt lists it, then the program's own directories (named quorvex) once they
# are empty. Shared directories such as share/applications stay. A configuration file the
# administrator changed stays too, as a package's conffile does when it is removed.
# Run through the uninstall target:
#   cmake -DMANIFEST=<build>/install_manifest.txt -DCONFIGURATION=<path>=<shipped file>|...
#         -P uninstall.cmake
# where each <path> is a configuration file's path under etc/, and <shipped file> what the
# install put there.
if(NOT MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No ${MANIFEST}: nothing was installed from this build directory.")
endif()

string(REPLACE "|" ";" configuration "${CONFIGURATION}")
find_program(DPKG_QUERY dpkg-query)
file(STRINGS "${MANIFEST}" files)
set(own_dirs "")
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  # A file a Debian package owns (the quorvex package puts the same files under /usr) is the
  # package manager's to remove, whatever the manifest says.
  if(DPKG_QUERY)
    execute_process(COMMAND ${DPKG_QUERY} -S "${file}" RESULT_VARIABLE query_result
                    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(query_result EQUAL 0)
      message(STATUS "Kept ${file}: it belongs to ${owner}")
      continue()
    endif()
  endif()
  set(changed FALSE)
  foreach(entry IN LISTS configuration)
    string(REGEX MATCH "^([^=]+)=(.+)$" _ "${entry}")
    set(relative "${CMAKE_MATCH_1}")
    set(shipped "${CMAKE_MATCH_2}")
    if(file MATCHES "/etc/${relative}$" AND EXISTS "${file}")
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${shipped}" "${file}"
                      RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
      if(NOT differs EQUAL 0)
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    message(STATUS "Kept ${file}: it was changed after the install")
  elseif(IS_SYMLINK "${file}" OR EXISTS "${file}")
    file(REMOVE "${file}")
    message(STATUS "Removed ${file}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  cmake_path(GET file PARENT_PATH dir)
  cmake_path(GET dir FILENAME dir_name)
  if(dir_name STREQUAL "quorvex")
    list(APPEND own_dirs "${dir}")
  endif()
endforeach()

list(REMOVE_DUPLICATES own_dirs)
foreach(dir IN LISTS own_dirs)
  file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    file(REMOVE_RECURSE "${dir}")
    message(STATUS "Removed ${dir}/")
  endif()
endforeach()
