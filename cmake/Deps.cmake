# Third-party libraries, all from Debian 12 packages (scripts/setup.sh installs them).
# Targets to link: CURL::libcurl, OpenSSL::Crypto, OpenSSL::SSL, nlohmann_json::nlohmann_json,
# msgpackc-cxx, pugixml::pugixml, ICU::uc, ICU::i18n, LibArchive::LibArchive, PkgConfig::RE2,
# Threads::Threads, PkgConfig::TCMALLOC (the agent outside sanitizer builds); tests and
# benchmarks also PkgConfig::HTTPLIB (fakes only), benchmark::benchmark.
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
# The agent's allocator outside sanitizer builds (whose runtime brings its own): per-thread
# caches without glibc's consolidation passes, which cost a migration of small objects about
# a tenth of its CPU.
if(NOT MIG_SANITIZE)
  pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc_minimal)
endif()
