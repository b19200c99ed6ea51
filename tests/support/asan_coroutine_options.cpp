// Sanitizer settings of the test binaries that run Asio coroutines: g++ 12
// frees Asio's coroutine frames through the global operator delete, which ASan
// reports as a malloc/delete mismatch although both ends are the same allocator.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
