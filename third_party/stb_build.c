// The stb picture reader and writer compiled with the tree, for the sanitizer and fuzz builds:
// Debian's libstb is built without instrumentation, so ASan and the fuzzer could not see inside it.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
