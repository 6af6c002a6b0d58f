# Build-time configuration of the shell, compiled in as constants.
string(REGEX REPLACE "/+$" "" LARKSPIRE_PORTAL_ORIGIN_CLEAN "${LARKSPIRE_PORTAL_ORIGIN}")
file(READ "${LARKSPIRE_UPDATER_PUBKEY_FILE}" LARKSPIRE_UPDATER_PUBKEY)
string(STRIP "${LARKSPIRE_UPDATER_PUBKEY}" LARKSPIRE_UPDATER_PUBKEY)
if(LARKSPIRE_UPDATER_INSECURE_TRANSPORT)
  set(LARKSPIRE_UPDATER_INSECURE_TRANSPORT_CXX true)
else()
  set(LARKSPIRE_UPDATER_INSECURE_TRANSPORT_CXX false)
endif()
configure_file(${PROJECT_SOURCE_DIR}/config/build_config.h.in
               ${PROJECT_BINARY_DIR}/generated/larkspire/build_config.h @ONLY)
add_library(larkspire_build_config INTERFACE)
target_include_directories(larkspire_build_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
