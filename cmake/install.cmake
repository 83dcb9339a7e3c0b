# cmake --install: the library, the public headers (in include/quendra), the
# tools, a pkg-config file and a CMake package, so that a consumer writes
#   find_package(Quendra REQUIRED)  target_link_libraries(app Quendra::quendra)
# or builds with `pkg-config --cflags --libs quendra`.
include(CMakePackageConfigHelpers)

set(QUENDRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quendra)

install(TARGETS quendra EXPORT QuendraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kivane_quendra.h include/kivane_hdrchecker.h include/kivane_imagedata.h
              include/zul_plix_config.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quendra)
if(TARGET quendra-merge)
  install(TARGETS quendra-merge quendra-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT QuendraTargets NAMESPACE Quendra:: DESTINATION ${QUENDRA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuendraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuendraConfig.cmake INSTALL_DESTINATION ${QUENDRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuendraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuendraConfig.cmake ${PROJECT_BINARY_DIR}/QuendraConfigVersion.cmake
        DESTINATION ${QUENDRA_CMAKE_DIR})

# The pkg-config file names its directories relative to its own place, so
# that an installed tree can be moved.
file(RELATIVE_PATH QUENDRA_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quendra.pc.in ${PROJECT_BINARY_DIR}/quendra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
