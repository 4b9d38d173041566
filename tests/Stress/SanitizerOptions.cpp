// Options of the address sanitizer for this program, read before the environment's.
//
// At exit the leak checker walks the dynamic TLS of every live thread. Our dispatch pool threads
// render with Mesa, whose dynamic TLS the checker of this toolchain misreads (it takes stale
// bounds and crashes); without intercepting __tls_get_addr it leaves dynamic TLS alone and the
// leak check itself stays on. Builds without the sanitizer never call this.

extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
