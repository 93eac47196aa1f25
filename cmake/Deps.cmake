# Third-party libraries, all from Debian 12 packages (scripts/setup.sh installs them).
# Targets to link: CURL::libcurl, OpenSSL::Crypto, OpenSSL::SSL, nlohmann_json::nlohmann_json,
# msgpackc-cxx, pugixml::pugixml, ICU::uc, ICU::i18n, LibArchive::LibArchive, PkgConfig::RE2,
# Threads::Threads; tests and benchmarks also PkgConfig::HTTPLIB (fakes only), benchmark::benchmark.
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(msgpack REQUIRED CONFIG)
find_package(pugixml REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

if(MIG_TESTS OR MIG_BENCH)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(MIG_BENCH)
  find_package(benchmark REQUIRED)
endif()
