#pragma once

// Which sanitizer the test program is built with, for GCC and clang alike:
// GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang answers
// through __has_feature. VORABAY_TEST_ASAN and VORABAY_TEST_TSAN are 1 or 0.

#if defined(__SANITIZE_ADDRESS__)
#define VORABAY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORABAY_TEST_ASAN 1
#endif
#endif
#ifndef VORABAY_TEST_ASAN
#define VORABAY_TEST_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define VORABAY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORABAY_TEST_TSAN 1
#endif
#endif
#ifndef VORABAY_TEST_TSAN
#define VORABAY_TEST_TSAN 0
#endif
