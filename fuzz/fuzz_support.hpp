// Shared pieces of the fuzz targets: a private scratch folder per process, file writing, and the
// property check that turns a broken round trip into a finding libFuzzer keeps.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace tarnwickfell::fuzz {

// A folder of its own for this process (parallel fuzzing jobs share nothing), removed at exit.
const std::filesystem::path& scratch_folder();

// Replaces `path` with exactly these bytes; aborts when the file system fails, since a target
// that cannot set up its input would report nothing.
void write_file(const std::filesystem::path& path, base::ByteView bytes);

// Sends standard output to /dev/null (decoders that print on a failure would flood the log).
void silence_stdout();

// The record normal form: `normal` equals `original` but for ASCII capitals written in lower
// case (vanity names are read case-blind and written in lower case).
bool same_up_to_lowercase(base::ByteView original, base::ByteView normal);

[[noreturn]] void property_failed(const char* expression, const char* file, int line);

}  // namespace tarnwickfell::fuzz

// A property of the decoder that must hold for every input.
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::tarnwickfell::fuzz::property_failed(#cond, __FILE__, __LINE__); \
  } while (0)
