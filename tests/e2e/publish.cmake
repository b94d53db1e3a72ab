# The vendor's publication end to end (publish.sh): zeltoupdate-publish against the FTP server and
# the MariaDB catalogue, the real updater installing what it published, and the publisher killed.
if(TARGET zeltoupdate AND TARGET zeltoupdate-publish AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar)
  add_test(NAME e2e_publish COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/publish.sh)
  set_tests_properties(e2e_publish PROPERTIES
    LABELS e2e
    # Each run derives the protected key with scrypt (seconds of CPU), a dozen runs in all.
    TIMEOUT 1500
    ENVIRONMENT "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTO_PUBLISH=$<TARGET_FILE:zeltoupdate-publish>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8;ZELTO_E2E_DIR=${CMAKE_CURRENT_BINARY_DIR}/publish-run")
endif()
