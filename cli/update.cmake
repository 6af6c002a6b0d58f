# larkspire-update: checks a feed and a package exactly as the shell's update client does.
add_executable(larkspire-update ${CMAKE_CURRENT_LIST_DIR}/larkspire_update.cpp)
target_link_libraries(larkspire-update PRIVATE larkspire_update larkspire_update_desktop_proxy larkspire_build_config)
# A verification needs only libsodium, and its start-up counts against a whole run: the
# C++ runtime is linked in (loading and relocating libstdc++.so was most of that start-up),
# unused sections are dropped and the relative relocations packed. Libraries loaded later
# (libarchive, ICU) bring their own runtime; no C++ object crosses into them. The sanitizer
# runtimes expect the shared one, so those builds keep it.
if(NOT LARKSPIRE_SANITIZE AND NOT LARKSPIRE_FUZZ)
  target_link_options(larkspire-update PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" LARKSPIRE_LINKER_PACKS_RELOCATIONS)
  if(LARKSPIRE_LINKER_PACKS_RELOCATIONS)
    target_link_options(larkspire-update PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endif()
