#pragma once

/** SORN_NONBLOCKING marks a function that runs on the audio thread and must never
    allocate, lock, or make a blocking system call.

    With clang's RealtimeSanitizer (the SORN_RTSAN build) every such call made
    while the function runs, however deep, aborts the test with a stack trace;
    elsewhere the mark compiles to nothing. Put it after the parameter list, before
    `override`:  void processBlock (...) SORN_NONBLOCKING override; */
#if defined(__clang__) && defined(__has_cpp_attribute)
 #if __has_cpp_attribute(clang::nonblocking)
  #define SORN_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif

#ifndef SORN_NONBLOCKING
 #define SORN_NONBLOCKING
#endif
