# larkspire-update: checks a feed and a package exactly as the shell's update client does.
add_executable(larkspire-update ${CMAKE_CURRENT_LIST_DIR}/larkspire_update.cpp)
target_link_libraries(larkspire-update PRIVATE larkspire_update larkspire_build_config)
# The C++ runtime linked in: loading and relocating libstdc++.so is most of the start-up of
# a verification, which otherwise needs only libsodium. Libraries loaded later (libarchive,
# ICU) bring their own copy; no C++ object crosses into them. The sanitizer runtimes expect
# the shared runtime, so those builds keep it.
if(NOT LARKSPIRE_SANITIZE AND NOT LARKSPIRE_FUZZ)
  target_link_options(larkspire-update PRIVATE -static-libstdc++ -static-libgcc)
endif()
