# What `cmake --install BUILD --prefix PREFIX` puts on a server.
#
# Decision: the programs, the shared libraries, the IMAP plug-in, the
# notice and digest templates and the console's data files go together into
# PREFIX/lib/corvane/, the program folder (the server reads its templates
# and starts renwick from the folder of its own program file); the programs an administrator types are linked into
# PREFIX/bin/. The collation tables go to PREFIX/share/corvane/collation
# (tables/CMakeLists.txt), where the table engine looks for them.
set(CORVANE_PROGRAM_DIR lib/corvane)
set(corvane_programs pelmora renwick pelmora-settings vaultry-store vaultry-cdxcheck ardentix-call)
set_target_properties(${corvane_programs} vaultry ardentix imap PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${corvane_programs} RUNTIME DESTINATION ${CORVANE_PROGRAM_DIR})
install(TARGETS vaultry ardentix LIBRARY DESTINATION ${CORVANE_PROGRAM_DIR})
install(TARGETS imap LIBRARY DESTINATION ${CORVANE_PROGRAM_DIR})
install(FILES ${CORVANE_NOTICE_TEMPLATES} ${CORVANE_DIGEST_TEMPLATES} DESTINATION ${CORVANE_PROGRAM_DIR})
install(FILES ${CORVANE_CONSOLE_DATA} DESTINATION ${CORVANE_PROGRAM_DIR})
foreach(program IN LISTS corvane_programs)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK \"../${CORVANE_PROGRAM_DIR}/${program}\" \"\${bin}/${program}\" SYMBOLIC)
    message(STATUS \"Linking: \${bin}/${program}\")")
endforeach()
# The window modules and the help their Help opens, beside the programs.
foreach(module pelmora-console renwick-window)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${CORVANE_PROGRAM_DIR})
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/console/help/ DESTINATION ${CORVANE_PROGRAM_DIR}/console-help)
install(FILES ${CMAKE_SOURCE_DIR}/upgrade/README.md DESTINATION ${CORVANE_PROGRAM_DIR} RENAME renwick-README.md)
