// Forced into every C++ file a clang older than 19 compiles: libstdc++ 12 offers std::expected only
// when __cpp_concepts reports C++20 concepts, which these clangs implement but report as 201907L.
#pragma once
#undef __cpp_concepts
#define __cpp_concepts 202002L
