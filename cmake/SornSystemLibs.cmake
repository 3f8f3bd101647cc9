# System libraries the program's own code calls directly (not through JUCE).
# Each subsystem that needs one adds its pkg-config module here.
add_library(sorn_system_libs INTERFACE)

# FFmpeg reads the containers JUCE has no Linux reader for (MPEG-4, ADTS, CAF, Opus).
pkg_check_modules(SORN_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
target_link_libraries(sorn_system_libs INTERFACE PkgConfig::SORN_FFMPEG)

# The desktop's Secret Service for the store's client secret and access token.
pkg_check_modules(SORN_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(sorn_system_libs INTERFACE PkgConfig::SORN_LIBSECRET)

# pugixml reads "collection.xml": JUCE's parser takes seconds over a large library.
pkg_check_modules(SORN_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
target_link_libraries(sorn_system_libs INTERFACE PkgConfig::SORN_PUGIXML)

# FFTW (single precision) for the offline analysis's transforms.
pkg_check_modules(SORN_FFTW REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(sorn_system_libs INTERFACE PkgConfig::SORN_FFTW)
