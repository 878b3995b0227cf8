/* Linked into every sanitized program. */

/* GCC 12's runtime guesses that a dynamic TLS block carries an old glibc
   header when its address happens to land on a certain page offset, and
   LeakSanitizer's exit check then reads garbage and dies ("Tracer caught
   signal 11") with no leak found. Mesa's threads make such blocks; the
   guess is only needed for glibc < 2.25. */
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }

/* Fontconfig copies overlapping bytes with memcpy while it reads the names
   of some damaged font files (inside FcFreeTypeQuery); a fault of the
   library, not of the font handling that calls it. */
const char* __asan_default_suppressions(void) { return "interceptor_via_lib:libfontconfig.so.1\n"; }
