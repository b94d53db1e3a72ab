# The vendor's guide followed literally (guide.sh): the commands of docs/vendor.md run in order on a
# fresh world, up to a site that installs what they published.
if(TARGET zeltoupdate AND TARGET zeltoupdate-publish AND TARGET zeltoupdate-scramble AND TARGET zelto-mkrar)
  add_test(NAME e2e_vendor_guide COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/guide.sh)
  set_tests_properties(e2e_vendor_guide PROPERTIES
    LABELS e2e
    TIMEOUT 900
    ENVIRONMENT "ZELTOUPDATE=$<TARGET_FILE:zeltoupdate>;ZELTO_SCRAMBLE=$<TARGET_FILE:zeltoupdate-scramble>;ZELTO_MKRAR=$<TARGET_FILE:zelto-mkrar>;ZELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZELTO_BINARY_DIR=${CMAKE_BINARY_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8;ZELTO_E2E_DIR=${CMAKE_CURRENT_BINARY_DIR}/guide-run")
endif()
