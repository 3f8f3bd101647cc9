# JUCE's modules are INTERFACE libraries whose sources compile into whatever links
# them. Compiling them into every executable would cost minutes per link, so they
# are compiled exactly once into sorn_juce, which re-exports the module headers
# (as SYSTEM includes, to keep JUCE's own warnings out of ours) and the settings
# every translation unit must agree on.

set(SORN_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
    juce_audio_utils juce_dsp)

set(SORN_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Tests pump the message loop with runDispatchLoopUntil; the program itself
    # never runs a modal loop.
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
foreach(module IN LISTS SORN_JUCE_MODULES)
    list(APPEND SORN_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(sorn_juce STATIC)
set_target_properties(sorn_juce PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
foreach(module IN LISTS SORN_JUCE_MODULES)
    target_link_libraries(sorn_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(sorn_juce PRIVATE juce::juce_recommended_config_flags)
target_compile_definitions(sorn_juce PUBLIC ${SORN_JUCE_DEFINITIONS}
    # JUCE checks at link time that every unit agrees on debug or release.
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)

get_target_property(sorn_juce_module_path juce::juce_core INTERFACE_JUCE_MODULE_PATH)
target_include_directories(sorn_juce SYSTEM INTERFACE "${sorn_juce_module_path}")

# JUCE on Linux: the system codec libraries (Debian strips JUCE's bundled copies),
# curl for HTTPS, and the X11/ALSA/JACK/font libraries the modules need.
pkg_check_modules(SORN_JUCE_DEPS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg libcurl
    alsa freetype2 fontconfig)
target_link_libraries(sorn_juce PUBLIC PkgConfig::SORN_JUCE_DEPS ${CMAKE_DL_LIBS} pthread rt)
