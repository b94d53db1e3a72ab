# An embedded Firebird database per test (zu::test::FirebirdFixture), on the real client library.
add_library(zu_fbfixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/firebirdfixture.h
  ${CMAKE_CURRENT_LIST_DIR}/firebirdfixture.cpp)
target_link_libraries(zu_fbfixture PUBLIC zelto_options zu_db Qt6::Core)
