# Run by CPack on the staged files before it makes the .deb: compresses the
# manual pages and adds the changelog, each with gzip -9n (no name, no time
# stamp, so the package is reproducible).
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/share/man/man1")
  message(FATAL_ERROR "no manual pages staged under ${root}")
endif()
file(GLOB pages "${root}/share/man/man1/*.1")
file(COPY_FILE "${CPACK_D10_CHANGELOG}" "${root}/${CPACK_D10_DOCDIR}/changelog")
foreach(file ${pages} "${root}/${CPACK_D10_DOCDIR}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endforeach()

# The collection's name search uses FTS5's trigram tokenizer, new in SQLite
# 3.34, but dpkg-shlibdeps sees only the older version of the symbols the
# programs call: this names the version it writes in Depends, so that SQLite
# is named once there.  CPack removes the debian folder after dpkg-shlibdeps.
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local" "libsqlite3 0 libsqlite3-0 (>= 3.34)\n")
