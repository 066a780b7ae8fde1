// Linked into every executable of the sanitizer build in place of the C library's dlclose: no
// library is unloaded before the leak check at exit, so each leaked allocation keeps the name of the
// module that made it. Mesa unloads its driver when the display closes, and a driver's leaks would
// otherwise reach the check with no module a suppression could match.
int dlclose(void *handle) {
    (void)handle;
    return 0;
}
