# Run by cpack after it writes a package, so that the package does not
# depend on who builds it, how, or where. CPack writes the builder's umask
# into the .deb's ar headers and sums the sizes of the staged directories,
# which differ from one file system to another, into its Installed-Size:
# the .deb is made again by dpkg-deb, owned by root, its members in name
# order, its times those of SOURCE_DATE_EPOCH, its Installed-Size counted as
# dpkg-gencontrol counts it (each file's size in KiB, rounded up, and one
# for everything else). CPack writes the builder's uid and gid into the
# .zip's entries, in the file system's order of directory entries:
# strip-nondeterminism sets them to root, modes 0644 or 0755, the time of
# SOURCE_DATE_EPOCH, and name order.
cmake_policy(VERSION 3.25)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    find_program(DPKG_DEB dpkg-deb REQUIRED)
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/normalised)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^DEBIAN(/|$)")
        continue()
      elseif(IS_DIRECTORY ${tree}/${entry} OR IS_SYMLINK ${tree}/${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${tree}/${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
      # The top directory, DEBIAN and its control file are of this moment.
      execute_process(COMMAND find ${tree} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
  else()
    find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
    set(time)
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
      set(time --timestamp $ENV{SOURCE_DATE_EPOCH})
    endif()
    execute_process(COMMAND ${STRIP_NONDETERMINISM} --type zip ${time} ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
