/* A stand-in SQLite library that lacks one entry point (named by OMIT_ENTRY, 0 to 5 in the
   order open, exec, get_table, free_table, close, get_autocommit), for the binding tests.
   None of its functions is ever called. */

#ifndef OMIT_ENTRY
#define OMIT_ENTRY -1
#endif

#define STUB_EXPORT __attribute__((visibility("default")))

#if OMIT_ENTRY != 0
STUB_EXPORT int sqlite3_open(void) {
    return 1;
}
#endif
#if OMIT_ENTRY != 1
STUB_EXPORT int sqlite3_exec(void) {
    return 1;
}
#endif
#if OMIT_ENTRY != 2
STUB_EXPORT int sqlite3_get_table(void) {
    return 1;
}
#endif
#if OMIT_ENTRY != 3
STUB_EXPORT void sqlite3_free_table(void) {}
#endif
#if OMIT_ENTRY != 4
STUB_EXPORT int sqlite3_close(void) {
    return 1;
}
#endif
#if OMIT_ENTRY != 5
STUB_EXPORT int sqlite3_get_autocommit(void) {
    return 1;
}
#endif
