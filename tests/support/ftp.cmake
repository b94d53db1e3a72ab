# The FTP test server (pyftpdlib) and its fixture, shared by the FTP client's tests, the update run's
# tests and the benchmarks. Written with CMAKE_CURRENT_LIST_DIR so bench/ can include it as well.
add_library(zu_ftpfixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ftpserver.h
  ${CMAKE_CURRENT_LIST_DIR}/ftpserver.cpp)
target_link_libraries(zu_ftpfixture PUBLIC zelto_options Qt6::Core)
target_compile_definitions(zu_ftpfixture PRIVATE
  ZELTO_FTPSERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ftpserver.py")
