// Options of the address sanitizer for the programs that render on several threads (tessel and the
// test programs of threaded folders; each gets this file as a source of its own, since from a
// library nothing would pull it in), read before the environment's.
//
// At exit the leak checker walks the dynamic TLS of every live thread. Threads that have rendered
// with Mesa (our dispatch pool's, the driver's own) hold dynamic TLS that the checker of this
// toolchain misreads (it takes stale bounds and crashes); without intercepting __tls_get_addr it
// leaves dynamic TLS alone and the leak check itself stays on. Builds without the sanitizer never
// call this.

extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
