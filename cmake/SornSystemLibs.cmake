# System libraries the program's own code calls directly (not through JUCE).
# Each subsystem that needs one adds its pkg-config module here.
add_library(sorn_system_libs INTERFACE)
