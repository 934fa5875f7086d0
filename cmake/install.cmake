# The installed library: libganto.a and libganto_kernels.a (which it links), the public headers, and the
# package that find_package(ganto) reads, with the targets ganto::ganto and ganto::ganto_kernels.
include(CMakePackageConfigHelpers)

set(GANTO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ganto)

install(TARGETS ganto ganto_kernels EXPORT gantoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ganto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT gantoTargets NAMESPACE ganto:: DESTINATION ${GANTO_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/gantoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/gantoConfig.cmake INSTALL_DESTINATION ${GANTO_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gantoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gantoConfig.cmake ${PROJECT_BINARY_DIR}/gantoConfigVersion.cmake
        DESTINATION ${GANTO_PACKAGE_DIR})
