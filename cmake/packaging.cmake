# The Debian package of both programs.
#
# `cmake --install build` puts kvantometrika and lumo in bin/ (their own
# directories install them), kvantometrika(1) and lumo(1) in share/man/man1
# (doc/ installs them) and the licence and the changelog below in
# share/doc/kvantometrika; `cpack --config build/CPackConfig.cmake` (or
# `cpack` in the build directory) makes the Debian package from the same
# install rules.

# The licence in the machine-readable Debian copyright format and the Debian
# changelog (compressed the same way), in share/doc/kvantometrika.
set(debian_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
if(GZIP_PROGRAM)
	set(changelog_file ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
	add_custom_command(OUTPUT ${changelog_file}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
		COMMAND ${GZIP_PROGRAM} -9 -n -c ${debian_changelog} > ${changelog_file}
		DEPENDS ${debian_changelog}
		COMMENT "Compressing the Debian changelog"
		VERBATIM)
	add_custom_target(debian_changelog ALL DEPENDS ${changelog_file})
	install(FILES ${changelog_file} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
	install(FILES ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog.Debian)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: both programs and their manual pages under /usr.
set(KVANTOMETRIKA_PACKAGE_MAINTAINER "Kvantometrika maintainers <maintainers@kvantometrika.invalid>"
	CACHE STRING "The Maintainer field of the Debian package: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvantometrika)
set(CPACK_PACKAGE_VENDOR "Kvantometrika")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVANTOMETRIKA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode computer speed test and system report")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/out/" "[.]swp$")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KVANTOMETRIKA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's long description; its first line is the summary above.
set(CPACK_PACKAGE_DESCRIPTION "Two small programs for a text terminal, in the manner of DOS-era PC tools.
kvantometrika times a fixed floating-point workload of 7500 steps with the
18.2 Hz tick clock, shows the result against a table of nine reference
machines, writes it to the file KVMTR31.KVM and plays its tunes on the PC
speaker or the sound card. lumo shows a banner and three facts about the
machine: the system version, the conventional memory and the machine type.")

# The libraries the programs link are found by dpkg-shlibdeps where it is
# installed (package dpkg-dev); otherwise they are declared by hand.
# ALSA's library is loaded at run time, which dpkg-shlibdeps cannot see: it
# is declared by hand in both cases, by the name of the package that holds
# it here (libasound2, or libasound2t64 on Debian 13).
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
set(alsa_dependency "")
if(WITH_ALSA)
	set(alsa_package libasound2)
	find_program(DPKG_QUERY_PROGRAM dpkg-query)
	find_library(ALSA_LIBRARY_FILE NAMES libasound.so.2 asound HINTS ${ALSA_LIBRARY_DIRS})
	if(DPKG_QUERY_PROGRAM AND ALSA_LIBRARY_FILE)
		get_filename_component(alsa_library_real ${ALSA_LIBRARY_FILE} REALPATH)
		get_filename_component(alsa_library_directory ${alsa_library_real} DIRECTORY)
		execute_process(COMMAND ${DPKG_QUERY_PROGRAM} -S ${alsa_library_directory}/libasound.so.2
			OUTPUT_VARIABLE alsa_owner ERROR_QUIET RESULT_VARIABLE alsa_query_status)
		if(alsa_query_status EQUAL 0 AND alsa_owner MATCHES "^(libasound2[a-z0-9]*)[:,]")
			set(alsa_package ${CMAKE_MATCH_1})
		endif()
	endif()
	set(alsa_dependency "${alsa_package} (>= 1.0.16)")
endif()
if(DPKG_SHLIBDEPS_PROGRAM)
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
	set(CPACK_DEBIAN_PACKAGE_DEPENDS "${alsa_dependency}")
else()
	set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6, libc6, libstdc++6")
	if(alsa_dependency)
		string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS "${alsa_dependency}, ")
	endif()
endif()

include(CPack)
