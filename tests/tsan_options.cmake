# Read by ctest before it lists the tests of a thread-sanitizer build: every test, the programs it
# starts and the test discovery itself inherit the race checker's list of what the libraries we
# use do on their own threads. Options given outside are kept; the list is added after them.
set(ENV{TSAN_OPTIONS} "$ENV{TSAN_OPTIONS}:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
