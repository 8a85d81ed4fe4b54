# What `make install` (cmake --install) put in place, for the uninstall target: the files it
# installed and the directories it had to make, in quorvine_installed.txt of the build
# directory. CPack's install into its staging tree (make deb) is no install on this machine and
# leaves the record alone, so that an uninstall after `make deb` removes only what the last
# real install put in place and never the files of an installed package.
#
# quorvine_install_record_start() goes before the first install rule, and
# quorvine_install_record_end() after the last one.

set(quorvine_install_record ${CMAKE_BINARY_DIR}/quorvine_installed.txt)

function(quorvine_install_record_start)
  set(dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBEXECDIR}/quorvine ${CMAKE_INSTALL_MANDIR}/man1
           ${CMAKE_INSTALL_DOCDIR}/examples)
  install(CODE "set(quorvine_install_dirs \"${dirs}\")")
  install(CODE [[
    # Every directory the files go into, and the parents up to the root, that is not there yet.
    set(quorvine_missing_dirs)
    foreach(relative IN LISTS quorvine_install_dirs)
      set(dir "${CMAKE_INSTALL_PREFIX}/${relative}")
      while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
        if(NOT IS_DIRECTORY "$ENV{DESTDIR}${dir}")
          list(APPEND quorvine_missing_dirs "${dir}")
        endif()
        get_filename_component(dir "${dir}" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES quorvine_missing_dirs)
  ]])
endfunction()

function(quorvine_install_record_end)
  install(CODE "set(quorvine_install_record \"${quorvine_install_record}\")")
  install(CODE [[
    if(NOT "$ENV{DESTDIR}" MATCHES "/_CPack_Packages/")
      set(record "")
      foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(APPEND record "file ${installed}\n")
      endforeach()
      foreach(dir IN LISTS quorvine_missing_dirs)
        if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
          string(APPEND record "directory ${dir}\n")
        endif()
      endforeach()
      file(WRITE "${quorvine_install_record}" "${record}")
    endif()
  ]])
endfunction()
