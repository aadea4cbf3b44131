# Installation and the Debian package: the four programs, the help text and
# the guides, the desktop entry with its icon in every size, the AppStream
# metainfo and a manual page per program; CPack builds qovrim_VERSION_ARCH.deb
# with its library dependencies found by dpkg-shlibdeps. The checks of the
# desktop entry, the metainfo and the manual pages run as CTest tests.

include(GNUInstallDirs)

set(QOVRIM_APP_ID "io.github.qovrim.Qovrim")
set(QOVRIM_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(QOVRIM_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qovrim)

foreach(program qovrim qovrim-cli qovrim-lha qovrim-sample)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The desktop entry, the metainfo and the icon: only with the window program.
if(TARGET qovrim)
  install(FILES ${QOVRIM_DATA_DIR}/${QOVRIM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${QOVRIM_DATA_DIR}/${QOVRIM_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES ${QOVRIM_DATA_DIR}/icons/qovrim.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps RENAME ${QOVRIM_APP_ID}.svg)

  # The PNG sizes are drawn from the SVG at build time.
  find_program(QOVRIM_RSVG rsvg-convert)
  if(QOVRIM_RSVG)
    set(icon_pngs)
    foreach(size 16 22 24 32 48 64 128 256)
      set(png ${CMAKE_BINARY_DIR}/icons/${size}/${QOVRIM_APP_ID}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
        COMMAND ${QOVRIM_RSVG} -w ${size} -h ${size} ${QOVRIM_DATA_DIR}/icons/qovrim.svg -o ${png}
        DEPENDS ${QOVRIM_DATA_DIR}/icons/qovrim.svg
        COMMENT "Drawing the ${size} px icon" VERBATIM)
      list(APPEND icon_pngs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(qovrim_icons ALL DEPENDS ${icon_pngs})
  else()
    message(WARNING "rsvg-convert (librsvg2-bin) not found: the package gets the SVG icon only")
  endif()
endif()

# Manual pages, compressed as Debian keeps them.
find_program(QOVRIM_GZIP gzip)
set(man_gz)
foreach(program qovrim qovrim-cli qovrim-lha qovrim-sample)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${QOVRIM_DATA_DIR}/man/${program}.1)
  if(QOVRIM_GZIP)
    set(gz ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QOVRIM_GZIP} -9nc ${page} > ${gz}
      DEPENDS ${page} VERBATIM)
    list(APPEND man_gz ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(man_gz)
  add_custom_target(qovrim_man ALL DEPENDS ${man_gz})
endif()

# The help text the help menu shows, the guides and their screenshots.
install(FILES ${CMAKE_SOURCE_DIR}/src/shell/ui/help/qovrim_help.txt ${CMAKE_SOURCE_DIR}/README.md
        ${QOVRIM_DATA_DIR}/copyright DESTINATION ${QOVRIM_DOC_DIR})
foreach(guide guide.md guide-ja.md)
  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/${guide})
    install(FILES ${CMAKE_SOURCE_DIR}/docs/${guide} DESTINATION ${QOVRIM_DOC_DIR})
  endif()
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/screenshots)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/screenshots DESTINATION ${QOVRIM_DOC_DIR} FILES_MATCHING PATTERN "*.png")
endif()

# The checks of what a desktop expects.
if(QOVRIM_BUILD_TESTS AND TARGET qovrim)
  find_program(QOVRIM_DESKTOP_VALIDATE desktop-file-validate)
  find_program(QOVRIM_APPSTREAMCLI appstreamcli)
  find_program(QOVRIM_MAN man)
  if(QOVRIM_DESKTOP_VALIDATE)
    add_test(NAME package.desktop_entry COMMAND ${QOVRIM_DESKTOP_VALIDATE} ${QOVRIM_DATA_DIR}/${QOVRIM_APP_ID}.desktop)
    set_tests_properties(package.desktop_entry PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning")
  endif()
  if(QOVRIM_APPSTREAMCLI)
    add_test(NAME package.metainfo
             COMMAND ${QOVRIM_APPSTREAMCLI} validate --no-net ${QOVRIM_DATA_DIR}/${QOVRIM_APP_ID}.metainfo.xml)
  endif()
  if(QOVRIM_MAN)
    # man prints a warning for every roff mistake; any output there fails.
    foreach(program qovrim qovrim-cli qovrim-lha qovrim-sample)
      add_test(NAME package.man.${program}
               COMMAND sh -c "out=$(LC_ALL=C.UTF-8 MANWIDTH=80 ${QOVRIM_MAN} --warnings -E UTF-8 -l \"$1\" 2>&1 >/dev/null); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                       sh ${QOVRIM_DATA_DIR}/man/${program}.1)
    endforeach()
  endif()
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qovrim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QOVRIM developers")
set(CPACK_PACKAGE_CONTACT "The QOVRIM developers <qovrim@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "log organizer for NifTerm capture logs")
# The long description: CPack puts the summary above it and indents it.
set(CPACK_PACKAGE_DESCRIPTION
    "QOVRIM surveys the NifTerm terminal's log folder, archives the logs you
mark into LZH archives under dated names, deletes what was archived, and
lets you browse the archives in a viewer with a title list, a reply tree
and search. It files mail away and turns mail into a forum-style log.

The package holds the window program qovrim, the command-line face
qovrim-cli, the LZH archiver qovrim-lha and the sample writer qovrim-sample.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Japanese text needs a Japanese font and Qt's Japanese translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-vlgothic | fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lhasa")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
