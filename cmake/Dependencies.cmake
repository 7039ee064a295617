# Third-party code comes from the system's packages only.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(CMAKE_CROSSCOMPILING)
    # The host's nlohmann package would put /usr/include on the cross build's path; use a copy of
    # its headers alone.
    set(FENWIX_JSON_INCLUDE ${CMAKE_BINARY_DIR}/_deps/json/include)
    file(COPY /usr/include/nlohmann DESTINATION ${FENWIX_JSON_INCLUDE})
    add_library(FenwixJson INTERFACE)
    target_include_directories(FenwixJson SYSTEM INTERFACE ${FENWIX_JSON_INCLUDE})
    add_library(Fenwix::Json ALIAS FenwixJson)
else()
    find_package(nlohmann_json 3.10 REQUIRED)
    add_library(Fenwix::Json ALIAS nlohmann_json::nlohmann_json)
endif()

if(FENWIX_BUILD_TESTS)
    if(EXISTS /usr/src/googletest/CMakeLists.txt)
        set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
        set(FENWIX_GTEST_LIBRARIES gmock gtest gtest_main)
    else()
        find_package(GTest REQUIRED)
        set(FENWIX_GTEST_LIBRARIES GTest::gmock GTest::gtest GTest::gtest_main)
    endif()
endif()
