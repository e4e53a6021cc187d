# HTTP download benchmark against aria2c on nginx, over HTTP and HTTPS, and
# through the executable's bridge (see bench/http_bench.cpp).
# Not a test: run it by hand, e.g.
#   scripts/loopback.sh build/norvane_http_bench --size-mib 256 --reps 3
add_executable(norvane_http_bench bench/http_bench.cpp)
target_include_directories(norvane_http_bench PRIVATE tests)
target_link_libraries(norvane_http_bench PRIVATE norvane_protocol_http PkgConfig::HTTPLIB
                                                 nlohmann_json::nlohmann_json)
target_compile_definitions(norvane_http_bench PRIVATE CORVEL_BINARY="$<TARGET_FILE:corvel>")
add_dependencies(norvane_http_bench corvel)
target_compile_features(norvane_http_bench PRIVATE cxx_std_23)

# Speed-limit benchmark (see bench/limit_bench.cpp): build/norvane_limit_bench
add_executable(norvane_limit_bench bench/limit_bench.cpp)
target_include_directories(norvane_limit_bench PRIVATE tests)
target_link_libraries(norvane_limit_bench PRIVATE norvane_protocol_http)
target_compile_features(norvane_limit_bench PRIVATE cxx_std_23)
