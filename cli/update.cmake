# larkspire-update: checks a feed and a package exactly as the shell's update client does.
add_executable(larkspire-update ${CMAKE_CURRENT_LIST_DIR}/larkspire_update.cpp)
target_link_libraries(larkspire-update PRIVATE larkspire_update larkspire_build_config)
