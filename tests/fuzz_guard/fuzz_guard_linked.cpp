// The supervisor every fuzz target links, linked into this test program as
// into a target: the program runs supervised, and so does the copy of it that
// the tests start as a target that makes things and is then killed.
#include "../../fuzz/fuzz_guard.cpp"
