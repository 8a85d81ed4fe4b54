# Removes what the last install recorded in RECORD (under $DESTDIR when that is set, as for a
# staged install): every file it installed, then every directory it had to make, deepest first,
# where that leaves it empty. Directories that were there before the install are never removed.
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "nothing to uninstall: ${RECORD} does not exist (run make install first)")
endif()
file(STRINGS "${RECORD}" entries)
set(made_directories)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^file (.*)$")
    set(path "$ENV{DESTDIR}${CMAKE_MATCH_1}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
    endif()
  elseif(entry MATCHES "^directory (.*)$")
    list(APPEND made_directories "$ENV{DESTDIR}${CMAKE_MATCH_1}")
  endif()
endforeach()
# Deepest first, so examples/ goes before the doc directory that holds it.
list(SORT made_directories ORDER DESCENDING)
foreach(dir IN LISTS made_directories)
  file(GLOB left "${dir}/*" "${dir}/.*")
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}" AND NOT left)
    message(STATUS "Removing ${dir}")
    file(REMOVE_RECURSE "${dir}")  # empty, as just seen
  endif()
endforeach()
