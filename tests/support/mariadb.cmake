# A real MariaDB server for the tests (mariadb-install-db, mariadbd, mariadb, mariadb-admin).
add_library(zu_mariadbfixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mariadbfixture.h ${CMAKE_CURRENT_LIST_DIR}/mariadbfixture.cpp)
target_link_libraries(zu_mariadbfixture PUBLIC zelto_options zu_core zu_db Qt6::Core)
