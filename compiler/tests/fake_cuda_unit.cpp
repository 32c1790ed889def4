// The library the fake nvcc hands back as the build of a unit.
extern "C" __attribute__((visibility("default"))) int answer(void) { return 42; }
