# Sources compiled on their own rather than in their target's unity batch
# (CORVANE_UNITY): each names, in its unnamed namespace or through a header
# of its own, something that another source of the same target names too.
# A new clash is mended by renaming one side, or by a line here.
# corvane_unity_alone(FOLDER SOURCES...)
function(corvane_unity_alone folder)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

corvane_unity_alone(console/pages domain_pages.cpp service_pages.cpp system_pages.cpp
                    info_server_sheet_test.cpp list_sheet_test.cpp relay_pages_test.cpp robot_sheet_test.cpp
                    shortcut_sheet_test.cpp)
corvane_unity_alone(processing auto_reply.cpp list_engine.cpp list_server.cpp mail_router.cpp
                    mail_router_kinds.cpp message_pickup.cpp message_text_reader.cpp system_messages.cpp
                    virus_scan_test.cpp spam_word_list.cpp virus_scan.cpp)
corvane_unity_alone(protocols dns_cache.cpp dos_detector.cpp dos_detector_test.cpp dsn.cpp pop3_test_env.cpp
                    smtp_get_client.cpp)
corvane_unity_alone(console/shell first_time_wizard_test.cpp list_wizard_test.cpp list_wizard.cpp main_frame.cpp
                    server_commands.cpp setup_commands.cpp status_view.cpp support_report.cpp transport_commands.cpp)
