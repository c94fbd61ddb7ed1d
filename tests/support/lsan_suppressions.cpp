// The leak check's suppressions, built into the test program so that every way of running
// it (ctest, by hand, under a debugger) uses them. libixion 0.17 leaks 32 bytes when IF
// chooses its first branch and the other is a text; its library is stripped, so it is named
// whole.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libixion-0.17.so\n";
}
