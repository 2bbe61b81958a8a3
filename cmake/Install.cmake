# What `cmake --install` puts where (GNUInstallDirs), the manual pages built
# from docs/man/*.md, and the Debian package (`cpack -G DEB`) of it all.
include(GNUInstallDirs)

install(TARGETS hopkor hopqz hopgate-attach bbsrec hopgate-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Each page is docs/man/NAME.md through docs/man/manpage.awk; a program's
# options come from its own --help, so the page lists what the program takes.
find_program(HOPGATE_AWK NAMES awk mawk gawk REQUIRED)
string(TIMESTAMP hopgate_man_date "%Y-%m-%d" UTC)
set(man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})
set(man_pages)
# hop_man_page(NAME [PROGRAM]): PROGRAM is the target whose --help it reads.
function(hop_man_page name)
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${name}.md)
  set(help "")
  set(help_command)
  set(deps ${src} ${PROJECT_SOURCE_DIR}/docs/man/manpage.awk)
  if(ARGC GREATER 1)
    set(help ${man_dir}/${name}.help)
    set(help_command COMMAND $<TARGET_FILE:${ARGV1}> --help > ${help})
    list(APPEND deps ${ARGV1})
  endif()
  add_custom_command(
    OUTPUT ${man_dir}/${name}.1
    ${help_command}
    COMMAND ${HOPGATE_AWK} -v help=${help} -v version=${PROJECT_VERSION} -v date=${hopgate_man_date}
            -f ${PROJECT_SOURCE_DIR}/docs/man/manpage.awk ${src} > ${man_dir}/${name}.1
    DEPENDS ${deps}
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  set(man_pages ${man_pages} ${man_dir}/${name}.1 PARENT_SCOPE)
endfunction()
hop_man_page(hopkor hopkor)
hop_man_page(hopqz hopqz)
hop_man_page(hopgate-attach hopgate-attach)
hop_man_page(bbsrec)
add_custom_target(man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hopgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Hopgate")
set(CPACK_PACKAGE_CONTACT "Hopgate <hopgate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast-logon BBS doors HOPKOR and HOPQZ for Linux")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "HOPKOR (Korven BBS) and HOPQZ (Quarry/Z BBS) offer a caller a fast logon\n"
       "by hiding one file of the logon sequence, running natively over a small\n"
       "model of the PC. With hopgate-attach for headless nodes, bbsrec for the\n"
       "BBS records and hopgate-demo, a sample BBS.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's programs without their debug information (a tenth of the size).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs are linked static unless HOPGATE_STATIC is off; then the
# package names the libraries they need.
if(NOT HOPGATE_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
