# larkspire-url: how the shell reads a URL, as JSON; also the parser's benchmark.
find_package(nlohmann_json 3 REQUIRED)
add_executable(larkspire-url ${CMAKE_CURRENT_LIST_DIR}/larkspire_url.cpp)
target_link_libraries(larkspire-url PRIVATE larkspire_url nlohmann_json::nlohmann_json)
